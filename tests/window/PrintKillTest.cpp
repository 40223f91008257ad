// Print to File killed in the middle (the program itself killed, kill -9) leaves the file the
// person chose to replace as it was, at most a temporary beside it, which Quillon's next start
// removes.

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "QuillonRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(PrintKill, AKilledPrintToFileLeavesTheChosenFileAsItWasAndTheNextStartRemovesItsTemporary)
{
    TestHome home;
    const QString folder = home.path() + "/Printouts";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString chosen = folder + "/Messages.pdf";
    const QByteArray old("the person's earlier printout");
    {
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(old), old.size());
    }
    const auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    QProcess child;
    QProcessEnvironment env = ChildReport::startOffscreen(child, QStringLiteral(QUILLON_PRINT_KILL_CHILD), {chosen});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 6 * kLiveDeviceWaitMs), "printing");
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    // The chosen file is untouched; the document begun lies in a temporary beside it.
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    ASSERT_EQ(entries().filter(".quillon-").size(), 1) << entries().join(' ').toStdString();

    // Quillon's next start removes the temporary, and only it.
    QProcess quillon;
    env.insert("QUILLON_QUIT_AFTER_MS", "600000");
    quillon.setProcessEnvironment(env);
    quillon.start(buildPath(QStringLiteral("bin/Quillon")));
    ASSERT_TRUE(quillon.waitForStarted(10000));
    const QStringList expected{"Messages.pdf"};
    QElapsedTimer timer;
    timer.start();
    while (entries() != expected && timer.elapsed() < kLiveDeviceWaitMs)
        quillon.waitForFinished(50);
    EXPECT_EQ(entries().join(' ').toStdString(), expected.join(' ').toStdString());
    quitQuillon(quillon);
}
