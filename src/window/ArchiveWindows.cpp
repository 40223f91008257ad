#include "ArchiveWindows.h"

#include "FRWindow.h"
#include "archive/ui/ArchiveManagerWindow.h"
#include "archive/ui/CallsArchiveRole.h"
#include "archive/ui/MessagesArchiveRole.h"
#include "archive/ui/VoicemailArchiveRole.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "media/ui/QtMediaPlayer.h"
#include "personal/LoadThreads.h"
#include "shell/AppDelegate.h"
#include "shell/VarnekLogger.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

namespace {

// Quit and the Window menu belong to the program, not to the main window: their keys work in
// every window (the main window gives them the application's reach, and the window in front
// is the one minimized or zoomed), and an archive window shows the same commands in its
// menus: Quit at the end of its first menu, and a Window menu.
void lendApplicationCommands(const FRWindow &main, QMainWindow *other)
{
    QMenuBar *bar = other->menuBar();
    const QList<QAction *> menus = bar->actions();
    QMenu *first = menus.isEmpty() ? nullptr : menus.first()->menu();
    if (QAction *quit = main.findChild<QAction *>(QStringLiteral("terminate:")); quit && first) {
        first->addSeparator();
        first->addAction(quit);
    }
    QMenu *window = bar->addMenu(QCoreApplication::translate("FRWindow", "Window"));
    for (const char *selector : {"performMiniaturize:", "performZoom:", static_cast<const char *>(nullptr), "showMe:"}) {
        if (!selector)
            window->addSeparator();
        else if (QAction *command = main.findChild<QAction *>(QLatin1String(selector)))
            window->addAction(command);
    }
}

const ArchiveWindow::Kind kKinds[] = {ArchiveWindow::Kind::Messages, ArchiveWindow::Kind::Calls,
                                      ArchiveWindow::Kind::Voicemail};

} // namespace

ArchiveWindows::ArchiveWindows(AppController *controller, FRWindow &window, AppDelegate &delegate)
    : mController(controller), mWindow(window), mDelegate(delegate),
      mManager(std::make_unique<ArchiveManagerWindow>(controller))
{
    mWindow.setArchiveManager(mManager.get());
    mWindow.setArchiveWindowMaker([this] { make(); });
}

ArchiveWindows::~ArchiveWindows()
{
    terminate();
    mWindow.setArchiveManager(nullptr);
}

void ArchiveWindows::make()
{
    if (mTerminated || !mWindows.empty())
        return;
    for (const bool backup : {false, true}) {
        for (const auto kind : kKinds) {
            std::unique_ptr<ArchiveListRole> role;
            if (kind == ArchiveWindow::Kind::Messages)
                role = std::make_unique<MessagesArchiveRole>(mController, new QtMediaPlayer(&mWindow));
            else if (kind == ArchiveWindow::Kind::Calls)
                role = std::make_unique<CallsArchiveRole>(mController);
            else
                role = std::make_unique<VoicemailArchiveRole>(mController, new QtMediaPlayer(&mWindow));
            auto archiveWindow = std::make_unique<ArchiveWindow>(mController, kind, backup, std::move(role));
            archiveWindow->setArchiveManager(mManager.get());
            archiveWindow->setFolderSave([window = &mWindow](const QList<DownloadItem> &items, const QString &folder) {
                return window->downloadFiles(items, folder, false, true);
            });
            // Quit and the Window menu are the program's, in every window as in the main one.
            lendApplicationCommands(mWindow, archiveWindow.get());
            // The backup windows ask for passwords through the main window's sheet.
            if (auto *passwordSheet = mWindow.findChild<BackupPasswordSheet *>())
                archiveWindow->setPasswordSheet(passwordSheet);
            mWindows.push_back(std::move(archiveWindow));
        }
    }
    mWindow.setArchiveWindows(mWindows[0].get(), mWindows[1].get(), mWindows[2].get());
    mWindow.setBackupWindows(mWindows[3].get(), mWindows[4].get(), mWindows[5].get());
    mDelegate.smsWindow = mWindows[0].get();
    mDelegate.callWindow = mWindows[1].get();
    mDelegate.voicemailWindow = mWindows[2].get();
    mDelegate.smsBackupWindow = mWindows[3].get();
    mDelegate.callBackupWindow = mWindows[4].get();
    mDelegate.voicemailBackupWindow = mWindows[5].get();
}

ArchiveWindow *ArchiveWindows::window(ArchiveWindow::Kind kind, bool backup) const
{
    if (mWindows.empty())
        return nullptr;
    for (int i = 0; i < 3; ++i) {
        if (kKinds[i] == kind)
            return mWindows[size_t(i + (backup ? 3 : 0))].get();
    }
    return nullptr;
}

void ArchiveWindows::terminate()
{
    if (mTerminated)
        return;
    mTerminated = true;
    mWindow.setArchiveWindowMaker(nullptr);
    // Neither the delegate nor the main window reaches them from here on.
    mDelegate.smsWindow = mDelegate.callWindow = mDelegate.voicemailWindow = nullptr;
    mDelegate.smsBackupWindow = mDelegate.callBackupWindow = mDelegate.voicemailBackupWindow = nullptr;
    mWindow.setArchiveWindows(nullptr, nullptr, nullptr);
    mWindow.setBackupWindows(nullptr, nullptr, nullptr);
    // Every window's loads end, or are given up on, before any window is freed.
    for (const auto &window : mWindows)
        window->endLoads();
    // A load still running past the quit's wait uses its window's list: the windows are kept,
    // and the program ends as it stands (a list freed under its load brought the quit down).
    if (LoadThreads::stragglers() > 0) {
        VarnekLog("Archive windows: %d loads still run; their windows are kept", LoadThreads::stragglers());
        for (auto &window : mWindows)
            (void)window.release();
    }
    mWindows.clear();
}
