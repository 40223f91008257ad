#include "window/SheetEnding.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

namespace SheetEnding {

namespace {

// Marks a question this code has answered, so one that stays up is waited for, not asked again.
constexpr const char *kAnswered = "quillonCancelledFromOutside";

// The dialogs `sheet` has put up over itself and not yet taken down, outermost first. A question
// a sheet asks from inside its handler is its child (Qt's own questions of file panels and print
// dialogs are made so).
QList<QDialog *> openQuestions(const QDialog *sheet)
{
    QList<QDialog *> open;
    for (QDialog *dialog : sheet->findChildren<QDialog *>())
        if (dialog->isVisible())
            open << dialog;
    return open;
}

} // namespace

QAbstractButton *cancellingButton(const QMessageBox *box)
{
    if (QAbstractButton *escape = box->escapeButton())
        return escape;
    // The one button of a role that refuses, as the Escape key finds it. A refusal with no such
    // button would answer "no button", which a file panel's replace question takes for a yes.
    for (const QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::NoRole}) {
        QAbstractButton *found = nullptr;
        int count = 0;
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == role) {
                found = button;
                ++count;
            }
        if (count == 1)
            return found;
    }
    return nullptr;
}

void cancel(QDialog *dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        if (QAbstractButton *button = cancellingButton(box)) {
            button->click();
            return;
        }
    dialog->reject();
}

void endOnceItsQuestionsReturn(QDialog *sheet)
{
    const QList<QDialog *> questions = openQuestions(sheet);
    if (questions.isEmpty()) {
        cancel(sheet);
        return;
    }
    QPointer<QDialog> guard(sheet);
    const auto again = [guard] {
        if (guard && guard->isVisible())
            endOnceItsQuestionsReturn(guard);
    };
    bool waiting = false;
    for (auto it = questions.crbegin(); it != questions.crend(); ++it) {
        QDialog *question = *it;
        if (!question->property(kAnswered).toBool()) {
            question->setProperty(kAnswered, true);
            cancel(question);
        }
        if (question->isVisible() && !waiting) {
            // It stays up (its cancel is disabled): the sheet ends once it has.
            waiting = true;
            QObject::connect(question, &QDialog::finished, sheet, again, Qt::QueuedConnection);
        }
    }
    // Queued: the loop of a question answered here runs no further turn, so this runs after it
    // has returned, and the sheet is no longer inside the handler that asked.
    if (!waiting)
        QMetaObject::invokeMethod(sheet, again, Qt::QueuedConnection);
}

} // namespace SheetEnding
