// A copy to the phone killed in the middle (the program itself killed, kill -9) leaves its hidden
// temporary in the phone's folder; the phone's next connection removes it (one in an app's
// Documents too, with no app chosen), and nothing of the user's, not even a file named like one
// of ours, goes with it. A replace killed between its steps leaves the
// item under its name, the new one or the old one, once the phone connects again, and a
// folder copy killed in the middle never leaves anything under the folder's name.

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "PhoneFolders.h"
#include "PhoneHolds.h"
#include "UploadKillApps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The hidden names in a folder of the phone.
QStringList hidden(const QString &folder)
{
    return QDir(folder).entryList({".quillon-*"}, QDir::Files | QDir::Hidden);
}

} // namespace

// Where the killed copy went: the device's files, or the Documents of an app.
struct Where
{
    const char *why;
    const char *childArgument;
    const char *folder; // in the simulated device's folder
};

class UploadKill : public ::testing::TestWithParam<Where>
{
};

TEST_P(UploadKill, AKilledCopyLeavesNothingOnThePhoneOnceItConnectsAgain)
{
    const Where &where = GetParam();
    SCOPED_TRACE(where.why);
    TestHome home;
    SimDevices sim;
    const QString lookAlike = ".quillon-upload-abc.qn_resource_file";
    const QMap<QString, QByteArray> users{{"notes.txt", "the user's notes\n"},
                                          {lookAlike, "a file of the user's that looks like ours\n"}};
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [&](const QString &folder) {
        for (auto it = users.begin(); it != users.end(); ++it)
            if (!write(folder + "/" + where.folder + "/" + it.key(), it.value()))
                return false;
        // Slow enough that the copy is still under way when the run is killed.
        return write(folder + "/faults.plist",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Slow</key><dict>"
                     "<key>BytesPerSecond</key><integer>200000</integer></dict></dict></plist>");
    }));
    const QString fernlow = sim.device("phone") + "/" + where.folder;
    const QString big = home.writeFile("big.bin", QByteArray(4 * 1024 * 1024, 'q'));

    QProcess child;
    QStringList arguments{big};
    if (*where.childArgument)
        arguments << where.childArgument;
    ChildReport::startOffscreen(child, QStringLiteral(QUILLON_UPLOAD_KILL_CHILD), arguments);
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 3 * kLiveDeviceWaitMs), "copying");
    QStringList partial;
    ASSERT_TRUE(waitUntil([&] {
        partial = hidden(fernlow);
        partial.removeAll(lookAlike);
        return !partial.isEmpty();
    }, kLiveDeviceWaitMs));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    // What the killed run left: the temporary, and the copy never in place.
    EXPECT_EQ(hidden(fernlow).size(), 2) << hidden(fernlow).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(fernlow + "/big.bin"));
    ASSERT_TRUE(QFile::remove(sim.device("phone") + "/faults.plist"));

    // The phone again, in the next run.
    LiveQuillon q;
    ASSERT_TRUE(q.shown());
    // Nobody chooses Apps mode or the app: its container is opened for the settling alone.
    EXPECT_TRUE(waitUntil([&] { return hidden(fernlow) == QStringList{lookAlike}; }, kLiveDeviceWaitMs))
        << hidden(fernlow).join(' ').toStdString();
    for (auto it = users.begin(); it != users.end(); ++it)
        EXPECT_EQ(bytesOf(fernlow + "/" + it.key()), it.value()) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Places, UploadKill,
                         ::testing::Values(Where{"the device's files", "", "media/Fernlow"},
                                           Where{"an app's Documents", "app",
                                                 "apps/com.example.notes/container/Documents"}));

// --- Replace and folder copies killed between their steps ---------------------------------

namespace {

const QByteArray kOld = "the phone's song";
const char kAppDocuments[] = "apps/com.example.notes/container/Documents";
const QByteArray kOther = "the phone's other song";
const QByteArray kFresh = "the song from this computer";

using PhoneFolders::contents;
using PhoneFolders::described;

} // namespace

// How the killed run brought an item into the phone's "Docs", and where the phone held it.
struct Killed
{
    const char *why;
    const char *road;      // replace_kill_child's first argument
    PhoneHolds::Hold hold; // where the run is killed
    const char *docs = "media/Fernlow/Docs"; // the folder the song lies in, in the phone's folder
};

void PrintTo(const Killed &killed, std::ostream *out)
{
    *out << killed.why;
}

class ReplaceKill : public ::testing::TestWithParam<Killed>
{
};

TEST_P(ReplaceKill, AWriteKilledBetweenItsStepsIsWholeOnceThePhoneConnectsAgain)
{
    const Killed &killed = GetParam();
    SCOPED_TRACE(killed.why);
    TestHome home;
    SimDevices sim;
    const QString docsOnPhone = QLatin1String(killed.docs);
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [&](const QString &folder) {
        return write(folder + "/" + docsOnPhone + "/song.txt", kOld) && write(folder + "/media/Fernlow/Other/song.txt", kOther);
    }));
    const QString fernlow = sim.device("phone") + "/media/Fernlow";
    const QString docs = sim.device("phone") + "/" + docsOnPhone;
    const QString road = QLatin1String(killed.road);
    QString argument;
    if (road == QLatin1String("move")) {
        argument = QStringLiteral("/Other/song.txt");
    } else if (road == QLatin1String("folder")) {
        argument = home.path() + "/Album60";
        for (int i = 1; i <= 60; ++i)
            ASSERT_TRUE(write(argument + QStringLiteral("/item-%1.txt").arg(i), "an item"));
    } else {
        argument = home.writeFile("song.txt", kFresh);
    }
    ASSERT_TRUE(PhoneHolds::hold(sim, "phone", {killed.hold}));

    QProcess child;
    ChildReport::startOffscreen(child, QStringLiteral(QUILLON_REPLACE_KILL_CHILD), {road, argument});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 3 * kLiveDeviceWaitMs), "asked");
    ASSERT_TRUE(PhoneHolds::holding(sim, "phone", killed.hold.entryPoint, 3 * kLiveDeviceWaitMs));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_TRUE(PhoneHolds::letGo(sim, "phone"));
    const std::string killedWith = described(contents(docs));
    // Killed in the middle: something of ours lies hidden beside the song.
    ASSERT_EQ(killedWith.rfind(".quillon-", 0), 0u) << killedWith;

    // The phone again, in the next run.
    LiveQuillon q;
    ASSERT_TRUE(q.shown());
    // The app's own note stays beside the song.
    const int others = QFileInfo::exists(docs + "/note.txt") ? 1 : 0;
    EXPECT_TRUE(waitUntil([&] { return hidden(docs).isEmpty() && contents(docs).size() == 1 + others; },
                          kLiveDeviceWaitMs))
        << "left by the killed run:\n" << killedWith << "\nnow:\n" << described(contents(docs));
    const QByteArray song = contents(docs).value("song.txt");
    const QByteArray other = contents(fernlow + "/Other").value("song.txt");
    if (road == QLatin1String("move"))
        EXPECT_TRUE((song == kOld && other == kOther) || (song == kOther && other.isNull()))
            << described(contents(docs)) << "\n" << described(contents(fernlow + "/Other"));
    else
        EXPECT_TRUE(song == kOld || song == kFresh) << described(contents(docs));
    EXPECT_FALSE(QFileInfo::exists(fernlow + "/Docs/Album60"));
}

// The program looks at the hidden name it puts the old song under once to find it free, once
// when the song is there (the second look), and once as it removes it (the third).
const PhoneHolds::Hold kOldStepsAside{"AFCFileInfoOpen", "/Fernlow/Docs/.quillon-replaced-*", 2};
const PhoneHolds::Hold kNewInPlace{"AFCFileInfoOpen", "/Fernlow/Docs/.quillon-replaced-*", 3};

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplaceKill,
    ::testing::Values(Killed{"Copy To, the old song stepped aside", "copy", kOldStepsAside},
                      Killed{"Copy To, the new song in its place", "copy", kNewInPlace},
                      Killed{"drop, the old song stepped aside", "drop", kOldStepsAside},
                      Killed{"drop, the new song in its place", "drop", kNewInPlace},
                      Killed{"move, the old song stepped aside", "move", kOldStepsAside},
                      Killed{"move, the new song in its place", "move", kNewInPlace},
                      Killed{"a folder copied, three of its files on the phone", "folder",
                             {"AFCFileRefOpen", "/Fernlow/Docs/*/.quillon-upload-*", 4}},
                      Killed{"Apps mode, dropped, the old song stepped aside", "appdrop",
                             {"AFCFileInfoOpen", "/Documents/.quillon-replaced-*", 2}, kAppDocuments},
                      Killed{"Apps mode, dropped, the new song in its place", "appdrop",
                             {"AFCFileInfoOpen", "/Documents/.quillon-replaced-*", 3}, kAppDocuments}));

// Killed once the new song took the old one's name (the old one aside, not yet removed), and
// the song then deleted by the person on the phone: the next run removes the old one, and never
// brings it back under the name the person emptied.
TEST(ReplaceKill, ASongDeletedAfterAKilledReplaceStaysDeleted)
{
    TestHome home;
    SimDevices sim;
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [](const QString &folder) {
        return write(folder + "/media/Fernlow/Docs/song.txt", kOld);
    }));
    const QString docs = sim.device("phone") + "/media/Fernlow/Docs";
    ASSERT_TRUE(PhoneHolds::hold(sim, "phone", {kNewInPlace}));
    QProcess child;
    ChildReport::startOffscreen(child, QStringLiteral(QUILLON_REPLACE_KILL_CHILD), {"copy", home.writeFile("song.txt", kFresh)});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 3 * kLiveDeviceWaitMs), "asked");
    ASSERT_TRUE(PhoneHolds::holding(sim, "phone", kNewInPlace.entryPoint, 3 * kLiveDeviceWaitMs));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_TRUE(PhoneHolds::letGo(sim, "phone"));
    ASSERT_EQ(contents(docs).value("song.txt"), kFresh);
    ASSERT_EQ(hidden(docs).size(), 1) << "the old song aside";
    ASSERT_TRUE(QFile::remove(docs + "/song.txt"));

    LiveQuillon q;
    ASSERT_TRUE(q.shown());
    EXPECT_TRUE(waitUntil([&] { return hidden(docs).isEmpty(); }, kLiveDeviceWaitMs)) << described(contents(docs));
    EXPECT_TRUE(contents(docs).isEmpty()) << described(contents(docs));
}
