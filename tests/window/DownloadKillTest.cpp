// A copy from the phone killed in the middle (the program itself killed, kill -9) leaves no
// file under a name it did not finish, neither empty nor partial: only the hidden folder the
// item under way was being made in, which Quillon's next start removes, keeping what the copy
// finished (an empty file among it) and every file of the user's.

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "QuillonRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(DownloadKill, AKilledCopyLeavesNothingUnderANameItDidNotFinish)
{
    TestHome home;
    SimDevices sim;
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {}, [](const QString &folder) {
        const QString fernlow = folder + "/media/Fernlow/";
        // Copied in name order: the empty file is finished before the slow one begins.
        return write(fernlow + "a-empty.txt", {}) && write(fernlow + "big.bin", QByteArray(4 * 1024 * 1024, 'q'))
               && write(fernlow + "small.txt", "small\n")
               // Slow enough that the copy is still under way when the run is killed.
               && write(folder + "/faults.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Slow</key><dict>"
                        "<key>BytesPerSecond</key><integer>200000</integer></dict></dict></plist>");
    }));
    const QString into = home.path() + "/Copies";
    ASSERT_TRUE(write(into + "/mine.txt", {})); // the user's own empty file

    QProcess child;
    QProcessEnvironment env = ChildReport::startOffscreen(child, QStringLiteral(QUILLON_DOWNLOAD_KILL_CHILD), {into});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 3 * kLiveDeviceWaitMs), "copying");
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    // What the killed run left: the finished empty file and the big file's hidden folder;
    // nothing under the names of the file under way and the one not begun.
    QStringList left = entries(into);
    ASSERT_EQ(left.filter(".quillon-download-").size(), 1) << left.join(' ').toStdString();
    left.removeIf([](const QString &name) { return name.startsWith(".quillon-download-"); });
    EXPECT_EQ(left.join(' ').toStdString(), "a-empty.txt mine.txt");

    // Quillon's next start, without the phone.
    QProcess quillon;
    env.remove("QUILLON_SIM_DEVICES");
    env.insert("QUILLON_QUIT_AFTER_MS", "600000");
    quillon.setProcessEnvironment(env);
    quillon.start(buildPath(QStringLiteral("bin/Quillon")));
    ASSERT_TRUE(quillon.waitForStarted(10000));
    const QStringList expected{"a-empty.txt", "mine.txt"};
    QElapsedTimer timer;
    timer.start();
    while (entries(into) != expected && timer.elapsed() < kLiveDeviceWaitMs)
        quillon.waitForFinished(50);
    EXPECT_EQ(entries(into).join(' ').toStdString(), expected.join(' ').toStdString());
    quitQuillon(quillon);
}
