#pragma once
// Ending a sheet from outside, as when the device it was about has gone. A sheet may be asking a
// question of its own at that moment (a file panel's "… already exists. Do you want to replace
// it?" or "Directory not found", the print dialog's question about overwriting a file, its
// printer properties): such a question runs in an event loop inside the sheet's own handler (its
// accept()), and that loop is where the news of the device arrives. Closing the sheet there
// would run its deferred delete inside that loop and free it under its own handler. So the
// questions get their cancelling answer first, and the sheet gets its own once their loops have
// returned. Main thread only.

class QAbstractButton;
class QDialog;
class QMessageBox;

namespace SheetEnding {

// The button that gives a question's cancelling answer: its escape button, else its one
// rejecting button ("Cancel", "No"); null when it has none, and closing it is the answer.
QAbstractButton *cancellingButton(const QMessageBox *box);

// Gives `dialog` its cancelling answer now: that button pressed, or the dialog rejected.
void cancel(QDialog *dialog);

// Gives `sheet` its cancelling answer once no question of its own is up: each question it asked
// is answered now, innermost first, and the sheet on a later turn of the event loop, after those
// questions' loops have returned. A question that will not close is waited for.
void endOnceItsQuestionsReturn(QDialog *sheet);

} // namespace SheetEnding
