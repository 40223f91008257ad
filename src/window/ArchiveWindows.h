#pragma once
// The archive manager and the six archive and backup windows (messages, calls and voicemail,
// of the archives and of the backups on this computer), as the program makes them beside the
// main window. The manager is made at once: it hosts the archive actions' sheets. The six
// windows, each with a list controller and views of its own, are made when the main window
// first needs one (FRWindow::makeArchiveWindows): the program asks for them once the main
// window has been painted, and a menu command or the archive list asks sooner if it comes
// first. The program and the window tests share it, so a test opens the very windows a user
// opens.
//
// Made after the window and before its awakeFromNib; terminate() takes the windows from the
// main window and the delegate and ends them (their lists' threads use the device
// controller, so this comes before the controller goes). Main thread only.

#include "archive/ui/ArchiveWindow.h"

#include <memory>
#include <vector>

class AppController;
class AppDelegate;
class ArchiveManagerWindow;
class FRWindow;

class ArchiveWindows
{
public:
    ArchiveWindows(AppController *controller, FRWindow &window, AppDelegate &delegate);
    ~ArchiveWindows();
    ArchiveWindows(const ArchiveWindows &) = delete;
    ArchiveWindows &operator=(const ArchiveWindows &) = delete;

    ArchiveManagerWindow &manager() const { return *mManager; }
    // Null until the windows are made.
    ArchiveWindow *window(ArchiveWindow::Kind kind, bool backup) const;
    // Idempotent.
    void terminate();

private:
    void make();

    AppController *mController;
    FRWindow &mWindow;
    AppDelegate &mDelegate;
    std::unique_ptr<ArchiveManagerWindow> mManager;
    std::vector<std::unique_ptr<ArchiveWindow>> mWindows; // messages, calls, voicemail; archives then backups
    bool mTerminated = false;
};
