// A quit signal while a copy runs, either way (a logout or a shutdown sends SIGTERM): the
// program stops the copy and quits, its quit handler having waited for the copy within the
// quit's bound, and ends in order. What was copied is whole under its final name, or not there
// at all. The copy's sheet used to refuse the close the quit asks of every window, and whether
// that ended the quit (the copy cancelled, the program running on) depended on the order Qt
// closes the windows in, a hash's: about one quit in two. Each road is quit several times.

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "QuillonRun.h"

#include "device/DeviceFilesModel.h"
#include "device/DeviceTimings.h"
#include "personal/LoadThreads.h"
#include "window/ICDragDropBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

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
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [from](const QString &device) {
        return !from || writeFiles(device + "/media/Fernlow");
    }));
    // About two thirds of a second a file: the copy is under way for seconds.
    ASSERT_TRUE(sim.setFaults("phone", {{"Slow", QVariantMap{{"BytesPerSecond", 100000}}}}));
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

// A copy held by a phone that stopped answering when the person quits: the quit stops it and
// waits for it as long as it waits for the lists' loads, and no longer; the copy then counts
// among the threads the program ends without freeing. The phone answers again only once the
// quit has given up on it (the quit waited for the copy to its end, it would never answer).
// Nothing of the copy is under its final name afterwards.
TEST_P(CopyQuitTest, AQuitWaitsForACopyHeldByAStalledPhoneNoLongerThanItsBound)
{
    const bool from = QLatin1String(GetParam()) == QLatin1String("from");
    TestHome home;
    SimDevices sim;
    // The file's opening for the copy from the phone; the first write for the copy onto it
    // (which opens a temporary of its own first).
    const QString held = from ? "/Fernlow/" + name(1) : QStringLiteral("AFCFileRefWrite");
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [from](const QString &device) {
        return !from || writeFiles(device + "/media/Fernlow");
    }));
    ASSERT_TRUE(sim.setFaults("phone", {{from ? "HeldOpens" : "HeldCalls", QStringList{held}}}));
    const QString local = home.path() + "/Copies";
    ASSERT_TRUE(from ? QDir().mkpath(local) : writeFiles(local));
    std::optional<LiveQuillon> q(std::in_place);
    FRWindow &window = *q->window;
    ASSERT_TRUE(q->shown() && answerArchiveQuestion(window, "Don't Archive") && window.selectSourceListMode("FILE"));
    DeviceFilesModel &files = *window.filesModel();
    if (from) {
        ASSERT_TRUE(waitUntil([&] { return files.indexForPath("/" + name(1)).isValid(); }, kLiveDeviceWaitMs));
        window.fileBrowser()->selectionModel()->select(files.indexForPath("/" + name(1)), QItemSelectionModel::ClearAndSelect);
        window.download();
        QFileDialog *panel = shownFilePanel(window);
        ASSERT_NE(panel, nullptr);
        chooseInPanel(panel, local, local);
    } else {
        ASSERT_TRUE(waitUntil([&] { return !files.isLoading(QModelIndex()); }, kLiveDeviceWaitMs));
        ASSERT_TRUE(window.uploadFromPasteboard({local + "/" + name(1)}, "/"));
    }
    ASSERT_TRUE(waitUntil([&] { return sim.held("phone") == held; }, kLiveDeviceWaitMs));

    deviceTimings().quitLoadsWaitMs = 1000;
    AnswersOnceTheQuitGivesUp phone(sim, "phone");
    q.reset(); // the quit, and the program's end after it
    EXPECT_TRUE(phone.waitedFor()) << "the quit waited for the phone";
    const QString copiedTo = from ? local : sim.device("phone") + "/media/Fernlow";
    EXPECT_GE(wholeOrAbsent(copiedTo), 0);
    if (from) {
        EXPECT_EQ(QDir(local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CopyQuitTest, ::testing::Values("from", "to"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[0] == 'f' ? "CopyFrom" : "CopyTo");
                         });

} // namespace CopyQuit
