#include "MainInterface.h"

#include "ArchiveWindows.h"
#include "FRWindow.h"
#include "MainLists.h"
#include "window/DesktopFileOpener.h"
#include "window/EmojiPictureScalerImage.h"
#include "window/FirstPaint.h"
#include "window/QuitSignals.h"
#include "window/SharedIconStyle.h"
#include "window/DeferredIcon.h"
#include "interfaces/ArchiveSheets.h"
#include "device/AppController.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "personal/LoadThreads.h"
#include "window/MessagesPDF.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/FileHandOver.h"
#include "shell/GetPID.h"
#include "shell/OwnTemporaries.h"
#include "shell/Respawn.h"
#include "shell/SingleInstance.h"
#include "shell/VarnekLogger.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>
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

QList<QByteArray> rawArguments(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return arguments;
}

// The working folder's own bytes (QDir::currentPath decodes them); empty when it has gone.
QByteArray workingFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? QByteArray() : QByteArray::fromStdString(folder.native());
}

// The running copy may still be starting (it holds the data folder a moment before it
// listens): a hand-over it did not take (refused, or dropped unread) is tried again for a few
// seconds before the files count as not handed over. One written whole and not yet read is
// never sent again: the running copy's main thread may only be busy (a loaded machine, a long
// layout), and it takes the message once it turns, so a second message would copy the files
// to the phone twice.
bool handOverToTheRunningCopy(const QList<QByteArray> &files)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        switch (FileHandOver::deliver(Paths::applicationSupport(), files)) {
        case FileHandOver::Delivery::Taken:
            return true;
        case FileHandOver::Delivery::Unanswered:
            VarnekLog("The running Quillon has not read the files handed to it yet; they wait for it");
            return true;
        case FileHandOver::Delivery::Cut:
            // Part of the message may be taken: sending it again could copy that part twice.
            VarnekLog("The files could be handed to the running Quillon only in part");
            return false;
        case FileHandOver::Delivery::NotTaken:
            break;
        }
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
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
    QApplication::setWindowIcon(programWindowIcon());
    // The window quits explicitly (FRWindow::closeEvent) after asking the delegate.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before anything worth cleaning up exists, so a signal during start-up still quits in order.
    QuitSignals::install(&app);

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
    // Taken as the system gives them, bytes: a name that is not UTF-8 is said, never opened
    // under what it decodes to (QApplication has taken its own options out of argv).
    const QList<QByteArray> files = FileHandOver::pathsFromArguments(rawArguments(argc, argv), workingFolder());
    QString error;
    const SingleInstance::Result instance = SingleInstance::acquire(Paths::applicationSupport(), &error);
    const bool ownsDataFolder = instance == SingleInstance::Result::Acquired;
    // Later starts hand their files to this one. Listening from the moment the data folder is
    // ours: a start a moment after this one (a file manager opens each file with a start of
    // its own) finds the running copy still starting, and hands its files over all the same.
    std::unique_ptr<FileHandOver> handOver;
    switch (instance) {
    case SingleInstance::Result::Acquired:
        // No other copy uses this data folder now: what a killed run left half written goes,
        // once the window is painted (below).
        handOver = std::make_unique<FileHandOver>(Paths::applicationSupport());
        handOver->listen();
        break;
    case SingleInstance::Result::AlreadyRunning:
        // The running copy takes the files; without files there is nothing for this one to do.
        if (!files.isEmpty() && handOverToTheRunningCopy(files)) {
            VarnekLog("Handed %lld files to the running Quillon", static_cast<long long>(files.size()));
            return 0;
        }
        return refuseSecondInstance();
    case SingleInstance::Result::Failed:
        // Without a lock we cannot tell; starting is better than refusing a lone copy.
        VarnekLog("Single-instance lock unavailable: %s", qUtf8Printable(error));
        std::fprintf(stderr, "Quillon: single-instance lock unavailable: %s\n", qUtf8Printable(error));
        handOver = std::make_unique<FileHandOver>(Paths::applicationSupport());
        handOver->listen();
        break;
    }

    // The controller's threads read the window (its mode), so the controller, and with it
    // those threads, ends before the window does (see the end of this function).
    // A key held while a launcher starts a program seldom reaches it: the option asks too.
    FRWindow::chooseStorageRequested = QCoreApplication::arguments().contains(QStringLiteral("--choose-storage"));
    // The device layer's start (mapping and binding the device library, the device threads)
    // waits for the window's first paint; what is handed to it before then runs right after.
    bool painted = false;
    std::vector<std::function<void()>> afterFirstPaint;
    auto controller = std::make_unique<AppController>();
    controller->setDeviceStartGate([&painted, &afterFirstPaint](std::function<void()> work) {
        if (painted)
            work();
        else
            afterFirstPaint.push_back(std::move(work));
    });
    AppDelegate delegate;
    FRWindow window(controller.get(), &delegate);
    delegate.mainWindow = &window;
    // Before anything that may turn the event loop (a start that asks for the storage
    // places): what a later start hands over has somewhere to go.
    if (handOver)
        window.takeHandOversFrom(handOver.get());
    // This start's own files go the same road, first: kept until the start has chosen its phone.
    if (!files.isEmpty()) {
        const FileHandOver::Named named = FileHandOver::named(files);
        window.takeHandedOverFiles(named.files, named.unreadable);
    }
    // Every list of the window, wired to its view; their threads use the controller, so
    // they end before it does.
    MainLists lists(controller.get(), window);
    // The archive manager, and the six archive and backup windows once the main window needs
    // them (after its first paint at the latest).
    ArchiveWindows archiveWindows(controller.get(), window, delegate);
    controller->awakeFromNib();
    window.awakeFromNib();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        delegate.applicationWillTerminate();
        window.appWillTerminate();
    });

    delegate.applicationWillFinishLaunching();
    window.show();
    QTimer::singleShot(0, &app, [&] { delegate.applicationDidFinishLaunching(); });
    // The telemetry start lists and reads every loaded image, the report of other copies
    // reads every process's name, and the left-overs of killed runs are looked for among
    // everything in the temporary folder: after the first paint, not before it. This run's
    // own temporaries are never taken for left-overs (their process is alive). The left-overs
    // are removed on a thread of their own: a killed run's work folder can hold a hundred
    // thousand files, seconds of removal the window would not answer in.
    runAfterFirstPaint(&window, [&] {
        painted = true;
        for (const auto &work : std::exchange(afterFirstPaint, {}))
            work();
        if (ownsDataFolder) {
            OwnTemporaries::startRemovingStale();
            logOtherProcessesNamedQuillon();
        }
        delegate.applicationDidShowMainWindow();
        window.makeArchiveWindows();
    });

    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("QUILLON_QUIT_AFTER_MS", &ok);
    if (ok && quitAfter >= 0)
        QTimer::singleShot(quitAfter, &window, [&] { window.close(); });

    // A quit signal that came during start-up (in a modal loop, say) quits now.
    if (QuitSignals::requested())
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int result = app.exec();
    // What the sweep did not reach waits for the next start.
    OwnTemporaries::stopRemovingStale();
    // A load still in a device read when the quit stopped waiting uses the controller and its
    // list: nothing of them may be freed, so the process ends as it stands.
    const auto endIfLoadsStillRun = [result] {
        if (LoadThreads::stragglers() == 0)
            return;
        VarnekLog("Quit: %d loads still run; ending without freeing what they use", LoadThreads::stragglers());
        UserDefaults::standard().synchronize();
        if (VarnekLogger *logger = gMainLogger.load())
            logger->flush();
        std::_Exit(result);
    };
    endIfLoadsStillRun();
    // Their controllers' threads use the controller.
    archiveWindows.terminate();
    lists.terminate();
    endIfLoadsStillRun();
    controller.reset();
    ArchiveSheets::install(nullptr);
    return result;
}
