// The built program, started as a user would start it: offscreen, in a throw-away home.
#include "QuillonHome.h"
#include "TestWait.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <csignal>
#include <unistd.h>

#include <memory>

namespace {

const char kAlreadyRunning[] = "Quillon is Already Running";

// True once some process holds the single-instance lock.
bool lockIsHeld(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace

// A private X server for the tests that need alerts on a screen; skipped where none can start.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        for (int number = 90 + int(::getpid() % 50); number < 400 && mDisplay.isEmpty(); number += 7) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            mServer.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(number), "-nolisten", "tcp",
                                                     "-screen", "0", "1024x768x24"});
            if (!mServer.waitForStarted(5000))
                return;
            if (waitFor([&] { return QFileInfo::exists(socket) || mServer.state() != QProcess::Running; }, 20000)
                && mServer.state() == QProcess::Running)
                mDisplay = QStringLiteral(":%1").arg(number);
            else
                mServer.waitForFinished(5000);
        }
    }
    ~PrivateDisplay()
    {
        if (mServer.state() == QProcess::Running) {
            mServer.terminate();
            mServer.waitForFinished(10000);
        }
    }
    QString display() const { return mDisplay; }

private:
    QProcess mServer;
    QString mDisplay;
};

TEST(QuillonProcess, StartsOffscreenAndQuitsLeavingNoTemporaryFolder)
{
    QuillonHome q;
    q.turnOnLog();
    // The re-execution marker is logged once the logger exists.
    auto process = q.start(300, {"-respawn"});
    ASSERT_TRUE(process->waitForStarted(10000));
    ASSERT_TRUE(process->waitForFinished(60000)) << errorOutput(*process).constData();
    expectCleanExit(*process);
    EXPECT_TRUE(q.workFolders().isEmpty()) << qPrintable(q.workFolders().join(", "));

    // The log shows the run made its folder, which is now gone.
    const QByteArray text = q.logText();
    EXPECT_TRUE(text.contains("Temporary folder: " + q.tmp.path().toUtf8() + "/org.quillon.Quillon_")) << text.constData();
    EXPECT_TRUE(text.contains("FRWindow: closeup"));
    EXPECT_EQ(text.count("re-spawn to 32-bit failed"), 1) << text.constData();
}

TEST(QuillonProcess, AStartThatExportsPlaysDecodesImportsAndSendsNothingMapsNoCodecOrNetworkLibrary)
{
    QuillonHome q;
    q.turnOnLog();
    // With the telemetry services off nothing is sent, so nothing needs the HTTPS client.
    q.extraEnvironment.insert("VOV_UDEZIR_DISABLE", "All");
    auto process = q.start(600000);
    ASSERT_TRUE(process->waitForStarted(10000));
    // The telemetry component starts once the window has been painted: the start is over.
    ASSERT_TRUE(waitFor([&] { return q.logText().contains("Vov Udezir SDK version: "); }, 60000))
        << errorOutput(*process).constData();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process->processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Widgets")) << "the maps of another process were read";
    for (const char *library : {"libquillon-media-codecs", "libavcodec", "libavformat", "libavutil",
                                "libswresample", "libopusfile", "libquillon-media-player", "libQt6Multimedia",
                                "libquillon-heif", "libheif", "libde265", "libx265",
                                "libquillon-document-readers", "libpoppler", "libzip", "libquillon-http",
                                "libcurl", "libgnutls", "libkrb5", "libldap", "libssh2", "librtmp"}) {
        SCOPED_TRACE(library);
        EXPECT_FALSE(mapped.contains(library));
    }
    quitQuillon(*process);
}

// Nothing the person cannot see yet comes before the first paint: the device library (with
// libimobiledevice, libssl and libcrypto) is mapped, and libcrypto and the Secret Service's
// libraries loaded, only after it; an attached phone is still connected once it is painted.
TEST(QuillonProcess, TheFirstPaintComesBeforeTheDeviceAndCryptographicLibrariesAndThePhoneAfterIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime must be the first library of the program";
#endif
    QuillonHome q;
    q.turnOnLog();
    QTemporaryDir devices;
    ASSERT_TRUE(copyTree(fixturePath("devices/usb-phone"), devices.path() + "/usb-phone"));
    const QString mapsFile = q.home.path() + "/maps-at-first-paint";
    q.extraEnvironment.insert("QUILLON_SIM_DEVICES", devices.path());
    q.extraEnvironment.insert("LD_PRELOAD", buildPath(QStringLiteral("lib/libquillon-maps-at-first-paint.so")));
    q.extraEnvironment.insert("QUILLON_MAPS_AT_FIRST_PAINT", mapsFile);
    q.extraEnvironment.insert("VOV_UDEZIR_DISABLE", "All");
    auto process = q.start(600000);
    ASSERT_TRUE(process->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return QFileInfo(mapsFile).size() > 0; }, scaledTimeoutMs(60000)))
        << errorOutput(*process).constData();
    QFile maps(mapsFile);
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Widgets")) << "no map was copied at the paint";
    for (const char *library : {"libmobiledevice", "libimobiledevice", "libssl", "libcrypto", "libquillon-secret-service",
                                "libsecret", "libgio"}) {
        SCOPED_TRACE(library);
        EXPECT_FALSE(mapped.contains(library));
    }
    EXPECT_TRUE(waitFor([&] { return q.logText().contains("FRWindow: deviceConnected"); }, scaledTimeoutMs(60000)))
        << q.logText().constData();
    quitQuillon(*process);
}

TEST(QuillonProcess, QuitSignalsQuitInOrder)
{
    // Logging out sends SIGTERM, Ctrl-C SIGINT, closing the terminal that started it SIGHUP.
    const struct {
        const char *name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QuillonHome q;
        q.turnOnLog();
        auto process = q.start(600000);
        ASSERT_TRUE(process->waitForStarted(10000));
        // Sent once the run's temporary folder exists, so there is something to clean up.
        ASSERT_TRUE(waitFor([&] { return q.logText().contains("Temporary folder: "); }, 60000));
        ::kill(pid_t(process->processId()), c.signal);
        ASSERT_TRUE(process->waitForFinished(60000));
        expectCleanExit(*process);
        EXPECT_TRUE(q.workFolders().isEmpty()) << qPrintable(q.workFolders().join(", "));
        EXPECT_TRUE(q.logText().contains("Quit signal received"));
    }
}

TEST(QuillonProcess, TheAlreadyRunningAlertEndsOnAQuitSignal)
{
    PrivateDisplay screen;
    if (screen.display().isEmpty())
        GTEST_SKIP() << "no X server could be started";
    QuillonHome q;
    auto first = q.start(600000);
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return lockIsHeld(q.lockPath()); }, 60000));

    // The second copy shows its alert on the screen and waits for OK, which nobody clicks.
    auto second = q.start(600000, {}, screen.display());
    ASSERT_TRUE(second->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return errorOutput(*second).contains(kAlreadyRunning); }, 60000))
        << "display " << qPrintable(screen.display()) << ", state " << int(second->state()) << ", exit "
        << second->exitCode() << ": " << errorOutput(*second).constData();
    quitQuillon(*second);
    quitQuillon(*first);
}

TEST(QuillonProcess, ASecondCopyExitsWithItsMessageWhileTheFirstRuns)
{
    QuillonHome q;
    auto first = q.start(60000);
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return lockIsHeld(q.lockPath()); }, 30000));

    auto second = q.start(60000);
    ASSERT_TRUE(second->waitForFinished(30000));
    expectCleanExit(*second);
    EXPECT_TRUE(errorOutput(*second).contains(kAlreadyRunning));
    EXPECT_EQ(first->state(), QProcess::Running);

    // Logging out sends SIGTERM: the first copy still quits in order.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(30000));
    expectCleanExit(*first);
    EXPECT_TRUE(q.workFolders().isEmpty());
}

TEST(QuillonProcess, OfTwoStartedTogetherExactlyOneSurvives)
{
    QuillonHome q;
    // Neither quits by itself, however slowly a loaded machine starts them: the copy that
    // loses the lock exits at once, and the other runs until it is told to quit.
    auto a = q.start(600000);
    auto b = q.start(600000);
    QProcess *refused = nullptr;
    ASSERT_TRUE(waitFor([&] {
        if (a->waitForFinished(10))
            refused = a.get();
        else if (b->waitForFinished(10))
            refused = b.get();
        return refused != nullptr;
    }, 60000));
    QProcess *survivor = refused == a.get() ? b.get() : a.get();
    EXPECT_EQ(survivor->state(), QProcess::Running);
    survivor->terminate();
    ASSERT_TRUE(survivor->waitForFinished(30000));
    expectCleanExit(*survivor); // it quit in order, not killed
    expectCleanExit(*refused);
    EXPECT_TRUE(errorOutput(*refused).contains(kAlreadyRunning));
    EXPECT_FALSE(errorOutput(*survivor).contains(kAlreadyRunning));
    EXPECT_TRUE(q.workFolders().isEmpty());
}

TEST(QuillonProcess, CopiesWithTheirOwnDataFoldersRunSideBySide)
{
    QuillonHome first, second;
    auto a = first.start(2000);
    ASSERT_TRUE(a->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return lockIsHeld(first.lockPath()); }, 30000));
    auto b = second.start(300);
    ASSERT_TRUE(b->waitForFinished(60000));
    ASSERT_TRUE(a->waitForFinished(60000));
    EXPECT_FALSE(errorOutput(*a).contains(kAlreadyRunning));
    EXPECT_FALSE(errorOutput(*b).contains(kAlreadyRunning));
    expectCleanExit(*a);
    expectCleanExit(*b);
}

// The person quits (SIGTERM: a log-out) while Disk lists a folder of 8,000 files from a phone
// that answers each request in 1 ms: the program ends within 5 s, not once the listing is over
// (at least one request a file: 8 s or more). A debug program's quit took up to 2.1 s while
// the whole suite ran beside it.
TEST(QuillonProcess, AQuitDuringALargeFolderListingEndsAtOnce)
{
    QuillonHome q;
    q.turnOnLog();
    // Disk is the eighth row of the sidebar's Data group; the program opens in it.
    q.setDefaults([](UserDefaults &defaults) { defaults.setInteger(8, QStringLiteral("LAST_SOURCE_INDEX")); });
    QTemporaryDir devices;
    const QString phone = devices.path() + "/usb-phone";
    ASSERT_TRUE(copyTree(fixturePath("devices/usb-phone"), phone));
    const QString folder = phone + "/media/Fernlow";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < 8000; ++i) {
        QFile file(folder + QStringLiteral("/file %1.txt").arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile faults(phone + "/faults.plist");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Slow</key><dict>"
                 "<key>CallDelayMilliseconds</key><integer>1</integer></dict></dict></plist>\n");
    faults.close();
    q.extraEnvironment.insert("QUILLON_SIM_DEVICES", devices.path());
    auto process = q.start(600000);
    ASSERT_TRUE(process->waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return q.logText().contains("loading directory /Fernlow"); }, scaledTimeoutMs(60000)))
        << q.logText().constData();
    QElapsedTimer quit;
    quit.start();
    ::kill(pid_t(process->processId()), SIGTERM);
    const bool ended = process->waitForFinished(scaledTimeoutMs(60000));
    EXPECT_LT(quit.elapsed(), scaledTimeoutMs(5000)) << "the quit waited for the listing";
    ASSERT_TRUE(ended) << errorOutput(*process).constData();
    expectCleanExit(*process);
}
