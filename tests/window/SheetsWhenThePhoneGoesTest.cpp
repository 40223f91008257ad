// A phone that leaves while a sheet of the window asks a question of its own (a file panel's
// "… already exists. Do you want to replace it?", "Directory not found", the print dialog's
// question about overwriting a file): the question gets its cancelling answer, the sheet ends,
// the program goes on, the window shows no device, and the file the question offered to replace
// is left as it was.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "Screenshot.h"
#include "window/FRTableView.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A folder of the person's beside their file, with a file in it.
const QString kTheirFolder = QStringLiteral("photos");

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The question `sheet` shows over itself now (null when none).
QMessageBox *questionOver(QDialog *sheet)
{
    for (QMessageBox *box : sheet->findChildren<QMessageBox *>())
        if (box->isVisible())
            return box;
    return nullptr;
}

// The panel's choice of `name` in `folder`, accepted as the click on its button does
// (LiveQuillon's chooseInPanel, run from the event loop: the question holds the accept).
void chooseName(QDialog *panel, const QString &folder, const QString &name)
{
    auto *fileDialog = static_cast<QFileDialog *>(panel);
    fileDialog->setDirectory(folder);
    fileDialog->selectFile(folder + QLatin1Char('/') + name);
}

void pressAccept(QDialog *panel) { QMetaObject::invokeMethod(panel, "accept"); }

struct Asked
{
    const char *name;
    // The list the command works on, and its row chosen first.
    const char *mode;
    const char *table;
    // The command that brings the sheet up; the sheet.
    std::function<QDialog *(FRWindow &)> open;
    // What the person does in the sheet before the question comes (`folder` holds `file`, a
    // file of theirs); then `ask` asks the question (run from the event loop: the question
    // holds it until answered).
    std::function<void(QDialog *sheet, const QString &folder, const QString &file)> fill;
    std::function<void(QDialog *sheet)> ask;
    // Words of the question.
    const char *question;
};

QDialog *shownPanel(FRWindow &window) { return shownFilePanel(window); }

QDialog *copyFrom(FRWindow &window)
{
    window.download();
    return shownPanel(window);
}

} // namespace

TEST(SheetsWhenThePhoneGoes, AQuestionOfTheSheetIsAnsweredNoAndTheWindowShowsNoDevice)
{
    const Asked cases[] = {
        {"the save panel's replace question", "LOG", "callTable", copyFrom,
         [](QDialog *panel, const QString &folder, const QString &file) { chooseName(panel, folder, file); },
         pressAccept, "already exists"},
        {"the folder panel's directory not found", "WEB", "bookmarkTable", copyFrom,
         [](QDialog *panel, const QString &folder, const QString &) { chooseName(panel, folder, "gone"); },
         pressAccept, "Directory not found"},
        {"the Save as PDF panel's replace question", "LOG", "callTable",
         [](FRWindow &window) -> QDialog * {
             window.savePDFAction();
             return shownPanel(window);
         },
         [](QDialog *panel, const QString &folder, const QString &file) { chooseName(panel, folder, file); },
         pressAccept, "already exists"},
        {"the print dialog's overwrite question", "LOG", "callTable",
         [](FRWindow &window) -> QDialog * {
             window.printAction();
             QPrintDialog *dialog = nullptr;
             waitUntil([&] { return (dialog = window.findChild<QPrintDialog *>("printDialog")) && dialog->isVisible(); });
             return dialog;
         },
         [](QDialog *dialog, const QString &folder, const QString &file) {
             auto *printers = dialog->findChild<QComboBox *>("printers");
             auto *name = dialog->findChild<QLineEdit *>("filename");
             ASSERT_TRUE(printers && name);
             for (int i = 0; i < printers->count(); ++i)
                 if (printers->itemText(i).contains("File"))
                     printers->setCurrentIndex(i);
             name->setText(folder + "/" + file);
         },
         [](QDialog *dialog) {
             // The dialog's Print button.
             for (auto *buttons : dialog->findChildren<QDialogButtonBox *>())
                 for (QAbstractButton *button : buttons->buttons())
                     if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole && button->isVisible()) {
                         QTest::mouseClick(button, Qt::LeftButton);
                         return;
                     }
             FAIL() << "no Print button";
         },
         "already exists"},
    };

    for (const Asked &c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        SimDevices sim;
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        ASSERT_TRUE(PhoneWithLists::attach(sim, "a") && q.shown() && PhoneWithLists::dontArchive(window));
        ASSERT_TRUE(window.selectSourceListMode(c.mode));
        auto *table = window.findChild<QAbstractItemView *>(c.table);
        ASSERT_TRUE(table);
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() > 0 && window.attachedSheets().isEmpty(); },
                              3 * kLiveDeviceWaitMs));
        table->selectionModel()->select(table->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

        // A file of the person's own in the folder the sheet writes to.
        const QString folder = home.path() + "/Documents/kept";
        const QString file = QString(c.name).contains("PDF") ? QStringLiteral("mine.pdf") : QStringLiteral("mine.txt");
        const QByteArray mine("the person's own words\n");
        ASSERT_TRUE(QDir().mkpath(folder + "/" + kTheirFolder) && writeFile(folder + "/" + file, mine)
                    && writeFile(folder + "/" + kTheirFolder + "/a.jpg", mine));

        QPointer<QDialog> sheet = c.open(window);
        ASSERT_TRUE(sheet);
        c.fill(sheet, folder, file);
        if (testing::Test::HasFatalFailure())
            return;

        // The phone leaves while the question is up.
        bool asked = false, gone = false;
        QTimer unplug;
        QObject::connect(&unplug, &QTimer::timeout, [&] {
            if (gone || !sheet)
                return;
            if (QMessageBox *question = questionOver(sheet)) {
                asked = question->text().contains(QLatin1String(c.question));
                EXPECT_TRUE(asked) << qPrintable(question->text());
                screenshot(question, QStringLiteral("phone-goes-%1").arg(QString(c.name).replace(' ', '-')));
                gone = sim.detach("a");
            }
        });
        unplug.start(10);
        QTimer::singleShot(0, sheet, [&c, sheet] {
            if (sheet)
                c.ask(sheet);
        });
        ASSERT_TRUE(waitUntil([&] { return gone; }, kLiveDeviceWaitMs)) << "the question never came";
        EXPECT_TRUE(asked);
        EXPECT_TRUE(waitUntil(
            [&] { return !window.opened() && !sheet && window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));
        EXPECT_EQ(window.statusText().toStdString(), "No Device Connected");
        // Answered no: nothing was written over the person's file, nor removed.
        EXPECT_EQ(bytesOf(folder + "/" + file), mine);
        EXPECT_EQ(bytesOf(folder + "/" + kTheirFolder + "/a.jpg"), mine);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{file, kTheirFolder}));
        // The program goes on: the phone back, the window shows it again.
        ASSERT_TRUE(PhoneWithLists::attach(sim, "a"));
        EXPECT_TRUE(waitUntil([&] { return window.opened() && q.controller->connectedStatus(); }, kLiveDeviceWaitMs));
    }
}
