// A notes PDF being written when the program ends: Ctrl+Q stops the drawing, and the quit
// handler returns only once no thread draws (the program frees the device controller, the
// window, the fonts and the application right after it), so the program ends cleanly with
// nothing in the PDF's folder; kill -9 leaves at most a temporary beside the name, never a
// part of a PDF under it, and the next start removes the temporary. A note still being laid
// out for the viewer at the quit is stopped and waited for in the same way.

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "QuillonRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <string>

namespace {

// A throw-away home with no phone attached, the folder the PDF is saved in, and the child
// program working on notes (PrintQuitChild.cpp), started in `mode` and heard saying `working`
// (by default, that it draws the PDF there).
struct PrintoutRun
{
    explicit PrintoutRun(const char *mode, const char *saying = "drawing")
    {
        EXPECT_TRUE(QDir().mkpath(folder));
        environment = ChildReport::startOffscreen(child, QStringLiteral(QUILLON_PRINT_QUIT_CHILD), {mode, chosen});
        working = child.waitForStarted(30000)
                  && ChildReport::heardFrom(child, 6 * kLiveDeviceWaitMs).toStdString() == saying;
    }
    // What the folder holds, by name.
    std::string entries() const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
    }

    TestHome home;
    SimDevices sim;
    QString folder = home.path() + "/Printouts";
    QString chosen = folder + "/Notes.pdf";
    QProcess child;
    QProcessEnvironment environment;
    bool working = false;
};

// Had the quit handler returned with a drawing or a layout still running, the child would say
// so, and the program would free what it works with under it.
void expectTheQuitToEndEveryThreadFirst(PrintoutRun &run)
{
    EXPECT_EQ(ChildReport::heardFrom(run.child, 6 * kLiveDeviceWaitMs).toStdString(),
              "after quit: 0 printing threads, 0 note layout threads, 0 stragglers");
    ASSERT_TRUE(run.child.waitForFinished(6 * kLiveDeviceWaitMs));
    expectCleanExit(run.child);
}

} // namespace

TEST(PrintQuit, QuittingWhileNotesArePrintedEndsTheDrawingFirstAndLeavesNoPartOfThePDF)
{
    PrintoutRun run("quit");
    ASSERT_TRUE(run.working);
    expectTheQuitToEndEveryThreadFirst(run);
    // Stopped, not finished: no PDF, and no temporary of one.
    EXPECT_EQ(run.entries(), "");
}

// The same quit while the printout waits for a long note's measuring (a measuring child that
// never answers: a long plain note's measuring takes most of a second, many on a busy machine):
// the quit's stop ends the measuring too, well before the quit stops waiting for the thread.
TEST(PrintQuit, QuittingWhileAPrintedNoteIsMeasuredEndsTheMeasuringFirst)
{
    qputenv("QUILLON_NOTE_LAYOUT_PROGRAM", "/bin/sleep");
    const auto restore = qScopeGuard([] { qunsetenv("QUILLON_NOTE_LAYOUT_PROGRAM"); });
    PrintoutRun run("quit");
    ASSERT_TRUE(run.working);
    expectTheQuitToEndEveryThreadFirst(run);
    EXPECT_EQ(run.entries(), "");
}

// A note shown in the viewer still being laid out at the quit: the quit stops the layout and
// waits for its thread (it uses the fonts and image readers the program frees right after).
TEST(PrintQuit, QuittingWhileANoteIsLaidOutEndsItsLayoutFirst)
{
    // A measuring child that never answers (sleep takes its budget for seconds): the layout
    // waits on it until it is stopped, or for the measuring's whole deadline.
    qputenv("QUILLON_NOTE_LAYOUT_PROGRAM", "/bin/sleep");
    const auto restore = qScopeGuard([] { qunsetenv("QUILLON_NOTE_LAYOUT_PROGRAM"); });
    PrintoutRun run("layout", "laying out");
    ASSERT_TRUE(run.working);
    expectTheQuitToEndEveryThreadFirst(run);
}

TEST(PrintQuit, AKilledSaveAsPDFLeavesNoPartOfThePDFUnderItsNameAndTheNextStartRemovesItsTemporary)
{
    PrintoutRun run("wait");
    ASSERT_TRUE(run.working);
    run.child.kill();
    ASSERT_TRUE(run.child.waitForFinished(30000));
    const QString left = QString::fromStdString(run.entries());
    EXPECT_FALSE(left.split(' ').contains("Notes.pdf"));
    ASSERT_EQ(left.count(".quillon-"), 1) << qPrintable(left);

    QProcess quillon;
    run.environment.insert("QUILLON_QUIT_AFTER_MS", "600000");
    quillon.setProcessEnvironment(run.environment);
    quillon.start(buildPath(QStringLiteral("bin/Quillon")));
    ASSERT_TRUE(quillon.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (!run.entries().empty() && timer.elapsed() < kLiveDeviceWaitMs)
        quillon.waitForFinished(50);
    EXPECT_EQ(run.entries(), "");
    quitQuillon(quillon);
}
