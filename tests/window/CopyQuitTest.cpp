// A quit signal while a copy runs, either way (a logout or a shutdown sends SIGTERM): the
// program stops the copy and quits, its quit handler having waited for the copy within the
// quit's bound, and ends in order. What was copied is whole under its final name, or not there
// at all. The copy's sheet used to refuse the close the quit asks of every window, and whether
// that ended the quit (the copy cancelled, the program running on) depended on the order Qt
// closes the windows in, a hash's: about one quit in two. Each road is quit several times.

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "QuillonRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

// Named: the unity build joins this file with others.
namespace CopyQuit {

constexpr int kFiles = 20;

QString name(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
}

// 64 KiB that say which file they are.
QByteArray bytesOf(int i)
{
    return QByteArray(64 * 1024, char('a' + i % 26));
}

bool writeFiles(const QString &folder)
{
    QDir().mkpath(folder);
    for (int i = 1; i <= kFiles; ++i) {
        QFile file(folder + "/" + name(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytesOf(i)) != bytesOf(i).size())
            return false;
    }
    return true;
}

// Each file of ours in `folder` against what it should hold: whole, or not there. The number
// of files there, or -1 (with a failure) when one is not whole.
int wholeOrAbsent(const QString &folder)
{
    int whole = 0;
    for (int i = 1; i <= kFiles; ++i) {
        QFile file(folder + "/" + name(i));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != bytesOf(i)) {
            ADD_FAILURE() << qPrintable(name(i)) << " is there but not whole";
            return -1;
        }
        ++whole;
    }
    return whole;
}

constexpr int kQuits = 6;

class CopyQuitTest : public ::testing::TestWithParam<const char *>
{
};

// One quit of a copy `direction` ("from" or "to" the phone).
void quitDuringACopy(const char *direction)
{
    TestHome home;
    SimDevices sim;
    const bool from = QLatin1String(direction) == QLatin1String("from");
    // About two thirds of a second a file: the copy is under way for seconds.
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [from](const QString &device) {
        QFile faults(device + "/faults.plist");
        return (!from || writeFiles(device + "/media/Fernlow")) && faults.open(QIODevice::WriteOnly)
               && faults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Slow</key>"
                               "<dict><key>BytesPerSecond</key><integer>100000</integer></dict></dict></plist>")
                      > 0;
    }));
    const QString local = home.path() + "/Copies";
    ASSERT_TRUE(from ? QDir().mkpath(local) : writeFiles(local));

    QProcess child;
    ChildReport::startOffscreen(child, QStringLiteral(QUILLON_COPY_QUIT_CHILD), {direction, local});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 6 * kLiveDeviceWaitMs), "copying");
    ::kill(pid_t(child.processId()), SIGTERM);
    const QString ended = ChildReport::heardFrom(child, 3 * kLiveDeviceWaitMs);
    if (ended.isEmpty())
        child.kill();
    ASSERT_TRUE(child.waitForFinished(3 * kLiveDeviceWaitMs));
    // The quit handler waited for the copy, and it ended within the bound.
    EXPECT_EQ(ended.toStdString(), "after quit: 0 stragglers");
    expectCleanExit(child);

    const QString copiedTo = from ? local : sim.device("phone") + "/media/Fernlow";
    const int whole = wholeOrAbsent(copiedTo);
    EXPECT_GE(whole, 0);
    // Stopped, not run to its end.
    EXPECT_LT(whole, kFiles);
    if (from) {
        // Nothing but the files it finished: no folder it was making one in.
        EXPECT_EQ(QDir(local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), whole);
    }
}

TEST_P(CopyQuitTest, AQuitSignalDuringACopyStopsItAndQuitsLeavingOnlyWholeFiles)
{
    // The first that fails is enough: each failed quit waits out the test's patience.
    for (int quit = 1; quit <= kQuits && !HasFailure(); ++quit) {
        SCOPED_TRACE(quit);
        quitDuringACopy(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CopyQuitTest, ::testing::Values("from", "to"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[0] == 'f' ? "CopyFrom" : "CopyTo");
                         });

} // namespace CopyQuit
