// A copy to the phone killed in the middle (the program itself killed, kill -9) leaves its hidden
// temporary in the phone's folder; the phone's next connection removes it (one in an app's
// Documents, once that app's container is opened again), and nothing of the user's, not even a
// file named like one of ours, goes with it.

#include "ChildReport.h"
#include "LiveQuillon.h"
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
    if (*where.childArgument) {
        // Not before the person opens that app's container.
        QTest::qWait(500);
        EXPECT_EQ(hidden(fernlow).size(), 2);
        ASSERT_TRUE(UploadKillApps::chooseNotesPro(q));
    }
    EXPECT_TRUE(waitUntil([&] { return hidden(fernlow) == QStringList{lookAlike}; }, kLiveDeviceWaitMs))
        << hidden(fernlow).join(' ').toStdString();
    for (auto it = users.begin(); it != users.end(); ++it)
        EXPECT_EQ(bytesOf(fernlow + "/" + it.key()), it.value()) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Places, UploadKill,
                         ::testing::Values(Where{"the device's files", "", "media/Fernlow"},
                                           Where{"an app's Documents", "app",
                                                 "apps/com.example.notes/container/Documents"}));
