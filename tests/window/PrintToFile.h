#pragma once
// Print to File in the open print dialog, as a person does: "Print to File" chosen among the
// printers, the file named, Print pressed, and the dialog's own question about replacing an
// existing file answered Yes.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QTimer>

// False when the dialog lacks the choice.
inline bool printToFile(QPrintDialog *dialog, const QString &path)
{
    auto *printers = dialog->findChild<QComboBox *>("printers");
    auto *name = dialog->findChild<QLineEdit *>("filename");
    if (!printers || !name)
        return false;
    int toFile = -1;
    for (int i = 0; i < printers->count(); ++i)
        if (printers->itemText(i).contains("File"))
            toFile = i;
    if (toFile < 0)
        return false;
    printers->setCurrentIndex(toFile);
    name->setText(path);
    auto *answer = new QTimer;
    QObject::connect(answer, &QTimer::timeout, answer, [answer] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *question = qobject_cast<QMessageBox *>(top); question && question->isVisible())
                if (QAbstractButton *yes = question->button(QMessageBox::Yes)) {
                    answer->deleteLater();
                    yes->click();
                    return;
                }
    });
    answer->start(20);
    dialog->accept();
    // No question came (a new file): the timer goes once the dialog has answered.
    QTimer::singleShot(0, answer, [answer] { answer->deleteLater(); });
    return true;
}
