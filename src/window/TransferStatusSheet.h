#pragma once
// The status sheet of long work in the main window: a headline, a progress bar (determinate,
// counted in 64 KiB blocks, or indeterminate), the line naming the current file and one
// button (Cancel, or Skip for thumbnails). Beside the window for a copy, window-modal for the
// window's other long work; shown and closed by the window's progress poll. Main thread only.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TransferStatusSheet : public QDialog
{
    Q_OBJECT

public:
    explicit TransferStatusSheet(QWidget *window);

    // The headline of delayed, indeterminate work, and its button: Skip while message
    // thumbnails are awaited ("Generating Image Thumbnails..."), Cancel otherwise, enabled as
    // the work allows.
    void setHeadline(const QString &headline, bool cancellable);

    QLabel *statusSheetText = nullptr;
    QProgressBar *statusSheetIndicator = nullptr;
    QLabel *statusFile = nullptr;
    QPushButton *statusCancelButton = nullptr;

signals:
    void cancelClicked();

protected:
    // Escape and the window manager's close mean Cancel, never a silent close: the sheet
    // stays until the work it shows has ended.
    void reject() override;
    // A quit closes every window (and a quit signal the modal ones first): then the sheet
    // presses its Cancel and goes at once, so the quit goes on, and the quit handler waits for
    // the work (bounded) as it would for any. Work the sheet cannot stop (its Cancel is off)
    // still holds the quit back.
    void closeEvent(QCloseEvent *event) override;
    // Notes a quit the application is carrying out (its Quit event, whoever asked for it).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool mQuitting = false; // the application is closing its windows to quit
};
