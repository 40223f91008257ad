#include "MainInterface.h"

#include "FRWindow.h"
#include "MainLists.h"
#include "window/DesktopFileOpener.h"
#include "window/EmojiPictureScalerImage.h"
#include "window/FirstPaint.h"
#include "window/SharedIconStyle.h"
#include "archive/ui/ArchiveManagerWindow.h"
#include "archive/ui/ArchiveWindow.h"
#include "interfaces/ArchiveSheets.h"
#include "archive/ui/CallsArchiveRole.h"
#include "archive/ui/MessagesArchiveRole.h"
#include "archive/ui/VoicemailArchiveRole.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "device/AppController.h"
#include "media/ui/QtMediaPlayer.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "window/MessagesPDF.h"
#include "platform/Paths.h"
#include "shell/AppDelegate.h"
#include "shell/FileHandOver.h"
#include "shell/GetPID.h"
#include "shell/OwnTemporaries.h"
#include "shell/Respawn.h"
#include "shell/SingleInstance.h"
#include "shell/VarnekLogger.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An alert needs a screen someone looks at; offscreen runs (tests, CI) only get the text.
bool canShowAlerts()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int refuseSecondInstance()
{
    const QString title = SingleInstance::alreadyRunningTitle();
    const QString text = SingleInstance::alreadyRunningText();
    VarnekLog("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
    std::fprintf(stderr, "%s\n%s\n", qUtf8Printable(title), qUtf8Printable(text));
    if (canShowAlerts()) {
        QMessageBox alert(QMessageBox::Warning, title, text, QMessageBox::Ok);
        alert.setInformativeText(QString());
        alert.exec();
    }
    return 0;
}

// SIGTERM (logout, shutdown), SIGINT and SIGHUP (the terminal that started Quillon closed)
// quit through the normal order, so the temporary folder with copied device files is
// deleted. The handler only writes a byte; the event loop does the rest.
int gSignalPipe[2] = {-1, -1};
// Set once a quit signal was handled: a quit asked for before the main loop runs is kept
// for it.
bool gQuitRequested = false;

void onQuitSignal(int)
{
    const char byte = 1;
    (void)!::write(gSignalPipe[1], &byte, 1);
}

void quitOnSignals(QObject *owner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        (void)!::read(gSignalPipe[0], &byte, 1);
        VarnekLog("Quit signal received");
        gQuitRequested = true;
        // A modal alert runs its own loop, and quit() does nothing before the main loop
        // runs (the second copy's alert): end such alerts so the quit goes on from there.
        while (QWidget *modal = QApplication::activeModalWidget()) {
            if (!modal->close())
                break;
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// The lock decides; the name test only reports. Copies with other data folders (another
// HOME) may run side by side, and a copy that is still starting loses the lock race, so
// refusing on the name alone would let two copies started together both quit.
void logOtherProcessesNamedQuillon()
{
    pid_t pids[3] = {0, 0, 0};
    unsigned int found = 0;
    int error = 0;
    if (GetAllPIDsForProcessName("Quillon", pids, 3, &found, &error) != 0 || found <= 1)
        return;
    QStringList others;
    for (unsigned int i = 0; i < found && i < 3; ++i) {
        if (pids[i] != ::getpid())
            others << QString::number(pids[i]);
    }
    VarnekLog("Other processes named Quillon run (%s); they use other data folders", qUtf8Printable(others.join(", ")));
}

} // namespace

int runMainInterface(int argc, char **argv)
{
    // Qt's GStreamer media backend fails here; FFmpeg's plays what the device holds.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    SharedIconStyle::install();
    // The desktop matches the window to "quillon.desktop" (its menu entry and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("quillon"));
    QIcon builtIn;
    for (const char *size : {"48", "256"})
        builtIn.addFile(QStringLiteral(":/icons/quillon-%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillon"), builtIn));
    // The window quits explicitly (FRWindow::closeEvent) after asking the delegate.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before anything worth cleaning up exists, so a signal during start-up still quits in order.
    quitOnSignals(&app);

    FRWindow::load();
    // Core scales emoji pictures through the window library's image code.
    static EmojiPictureScalerImage emojiPictureScaler;
    EmojiPictureScaler::install(&emojiPictureScaler);
    // Files written by transfers are opened and revealed through the desktop.
    static DesktopFileOpener fileOpener;
    FileOpener::install(&fileOpener);
    // Message texts are measured in the window's fonts, and messages export PDF through the
    // printable table.
    static QtMessageTextLayout messageTextLayout;
    MessageTextLayout::install(&messageTextLayout);
    static MessagesPDF messagesPDF;
    MessagePDFWriter::install(&messagesPDF);
    // The entry's re-execution step ran before there was a logger to tell.
    logRespawnOutcome();

    // Files named on the command line (a file manager's "Open With") are uploaded to the device.
    const QStringList files = FileHandOver::filesFromArguments(app.arguments().mid(1), QDir::currentPath());
    QString error;
    const SingleInstance::Result instance = SingleInstance::acquire(Paths::applicationSupport(), &error);
    const bool ownsDataFolder = instance == SingleInstance::Result::Acquired;
    switch (instance) {
    case SingleInstance::Result::Acquired:
        // No other copy uses this data folder now: what a killed run left half written goes.
        OwnTemporaries::removeStale();
        break;
    case SingleInstance::Result::AlreadyRunning:
        // The running copy takes the files; without files there is nothing for this one to do.
        if (!files.isEmpty() && FileHandOver::send(Paths::applicationSupport(), files)) {
            VarnekLog("Handed %lld files to the running Quillon", static_cast<long long>(files.size()));
            return 0;
        }
        return refuseSecondInstance();
    case SingleInstance::Result::Failed:
        // Without a lock we cannot tell; starting is better than refusing a lone copy.
        VarnekLog("Single-instance lock unavailable: %s", qUtf8Printable(error));
        std::fprintf(stderr, "Quillon: single-instance lock unavailable: %s\n", qUtf8Printable(error));
        break;
    }

    // The controller's threads read the window (its mode), so the controller, and with it
    // those threads, ends before the window does (see the end of this function).
    // A key held while a launcher starts a program seldom reaches it: the option asks too.
    FRWindow::chooseStorageRequested = QCoreApplication::arguments().contains(QStringLiteral("--choose-storage"));
    auto controller = std::make_unique<AppController>();
    AppDelegate delegate;
    FRWindow window(controller.get(), &delegate);
    delegate.mainWindow = &window;
    // Every list of the window, wired to its view; their threads use the controller, so
    // they end before it does.
    MainLists lists(controller.get(), window);
    // The archive manager hosts the archive actions' sheets; the six archive and backup
    // windows each own a second list controller of their kind.
    ArchiveManagerWindow archiveManager(controller.get());
    std::vector<std::unique_ptr<ArchiveWindow>> archiveWindows;
    for (const bool backup : {false, true}) {
        for (const auto kind : {ArchiveWindow::Kind::Messages, ArchiveWindow::Kind::Calls,
                                ArchiveWindow::Kind::Voicemail}) {
            std::unique_ptr<ArchiveListRole> role;
            if (kind == ArchiveWindow::Kind::Messages)
                role = std::make_unique<MessagesArchiveRole>(controller.get(), new QtMediaPlayer(&window));
            else if (kind == ArchiveWindow::Kind::Calls)
                role = std::make_unique<CallsArchiveRole>(controller.get());
            else
                role = std::make_unique<VoicemailArchiveRole>(controller.get(), new QtMediaPlayer(&window));
            auto archiveWindow = std::make_unique<ArchiveWindow>(controller.get(), kind, backup, std::move(role));
            archiveWindow->setArchiveManager(&archiveManager);
            archiveWindow->setFolderSave([&window](const QList<DownloadItem> &items, const QString &folder) {
                return window.downloadFiles(items, folder, false, true);
            });
            archiveWindows.push_back(std::move(archiveWindow));
        }
    }
    window.setArchiveManager(&archiveManager);
    window.setArchiveWindows(archiveWindows[0].get(), archiveWindows[1].get(), archiveWindows[2].get());
    window.setBackupWindows(archiveWindows[3].get(), archiveWindows[4].get(), archiveWindows[5].get());
    delegate.smsWindow = archiveWindows[0].get();
    delegate.callWindow = archiveWindows[1].get();
    delegate.voicemailWindow = archiveWindows[2].get();
    delegate.smsBackupWindow = archiveWindows[3].get();
    delegate.callBackupWindow = archiveWindows[4].get();
    delegate.voicemailBackupWindow = archiveWindows[5].get();
    controller->awakeFromNib();
    window.awakeFromNib();
    // The backup windows ask for passwords through the main window's sheet.
    if (auto *passwordSheet = window.findChild<BackupPasswordSheet *>()) {
        for (const auto &archiveWindow : archiveWindows)
            archiveWindow->setPasswordSheet(passwordSheet);
    }

    // Later starts hand their files to this one.
    FileHandOver handOver(Paths::applicationSupport());
    handOver.listen();
    QObject::connect(&handOver, &FileHandOver::filesReceived, &window, [&window](const QStringList &received) {
        window.activateWindow();
        window.raise();
        if (!window.filesDroppedOnDock(received))
            VarnekLog("Files handed over were not taken");
    });
    if (!files.isEmpty()) {
        // Taken like files handed over later, once launching has finished.
        QTimer::singleShot(0, &window, [&window, files] {
            if (!window.filesDroppedOnDock(files))
                VarnekLog("Files of the command line were not taken");
        });
    }

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        delegate.applicationWillTerminate();
        window.appWillTerminate();
    });

    delegate.applicationWillFinishLaunching();
    window.show();
    QTimer::singleShot(0, &app, [&] { delegate.applicationDidFinishLaunching(); });
    // The telemetry start lists and reads every loaded image, and the report of other copies
    // reads every process's name: after the first paint, not before it.
    runAfterFirstPaint(&window, [&] {
        if (ownsDataFolder)
            logOtherProcessesNamedQuillon();
        delegate.applicationDidShowMainWindow();
    });

    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("QUILLON_QUIT_AFTER_MS", &ok);
    if (ok && quitAfter >= 0)
        QTimer::singleShot(quitAfter, &window, [&] { window.close(); });

    // A quit signal that came during start-up (in a modal loop, say) quits now.
    if (gQuitRequested)
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int result = app.exec();
    // The delegate no longer saves them; their controllers' threads use the controller.
    delegate.smsWindow = delegate.callWindow = delegate.voicemailWindow = nullptr;
    delegate.smsBackupWindow = delegate.callBackupWindow = delegate.voicemailBackupWindow = nullptr;
    window.setArchiveWindows(nullptr, nullptr, nullptr);
    window.setBackupWindows(nullptr, nullptr, nullptr);
    window.setArchiveManager(nullptr);
    archiveWindows.clear();
    lists.terminate();
    controller.reset();
    ArchiveSheets::install(nullptr);
    return result;
}
