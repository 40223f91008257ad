// A notes PDF being written when the program ends: Ctrl+Q stops the drawing, and the quit
// handler returns only once no thread draws (the program frees the device controller, the
// window, the fonts and the application right after it), so the program ends cleanly with
// nothing in the PDF's folder; kill -9 leaves at most a temporary beside the name, never a
// part of a PDF under it, and the next start removes the temporary.

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "QuillonRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(PrintQuit, QuittingWhileNotesArePrintedEndsTheDrawingFirstAndLeavesNoPartOfThePDF)
{
    TestHome home;
    SimDevices sim; // none attached
    const QString folder = home.path() + "/Printouts";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString chosen = folder + "/Notes.pdf";
    const auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    QProcess child;
    ChildReport::startOffscreen(child, QStringLiteral(QUILLON_PRINT_QUIT_CHILD), {"quit", chosen});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 6 * kLiveDeviceWaitMs).toStdString(), "drawing");
    // Had the quit handler returned with the drawing still running, it would be here, and
    // the program would free what it draws with under it.
    EXPECT_EQ(ChildReport::heardFrom(child, 6 * kLiveDeviceWaitMs).toStdString(),
              "after quit: 0 printing threads, 0 stragglers");
    ASSERT_TRUE(child.waitForFinished(6 * kLiveDeviceWaitMs));
    expectCleanExit(child);
    // Stopped, not finished: no PDF, and no temporary of one.
    EXPECT_EQ(entries().join(' ').toStdString(), "");
}

TEST(PrintQuit, AKilledSaveAsPDFLeavesNoPartOfThePDFUnderItsNameAndTheNextStartRemovesItsTemporary)
{
    TestHome home;
    SimDevices sim; // none attached
    const QString folder = home.path() + "/Printouts";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString chosen = folder + "/Notes.pdf";
    const auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    QProcess child;
    QProcessEnvironment env = ChildReport::startOffscreen(child, QStringLiteral(QUILLON_PRINT_QUIT_CHILD), {"wait", chosen});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_EQ(ChildReport::heardFrom(child, 6 * kLiveDeviceWaitMs).toStdString(), "drawing");
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    const QStringList left = entries();
    EXPECT_FALSE(left.contains("Notes.pdf"));
    ASSERT_EQ(left.filter(".quillon-").size(), 1) << left.join(' ').toStdString();

    QProcess quillon;
    env.insert("QUILLON_QUIT_AFTER_MS", "600000");
    quillon.setProcessEnvironment(env);
    quillon.start(buildPath(QStringLiteral("bin/Quillon")));
    ASSERT_TRUE(quillon.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (!entries().isEmpty() && timer.elapsed() < kLiveDeviceWaitMs)
        quillon.waitForFinished(50);
    EXPECT_EQ(entries().join(' ').toStdString(), "");
    quitQuillon(quillon);
}
