// libFuzzer entry point of what the text document lays out of a note body: the body (the
// device's older generations, an imported file, a message part) as the note viewer and a
// printout give it to the document, by its verdict (shell/NoteVerdict.h): written again from
// its parse tree or flattened, a body whose layout is doubtful measured first in the child
// process the viewer uses (window/NoteLayoutProbe.h, its time spent off the main thread and not
// counted). Then it is laid out in each configuration the window reaches: the viewer's width
// and a narrow one, in the view's font and zoomed in as far as the viewer zooms (a doubtful
// body only where the child says it fits, as the viewer asks it), and in pages with the first
// page painted. Under libFuzzer a unit whose reading and layout in any one configuration take
// more than a second of the thread's processor time fails, as a body that holds the window's
// main thread that long would.
// The bound is one of an optimised program, so it holds where neither this file nor the
// libraries it calls are built with AddressSanitizer (SANITIZE in its CMakeLists.txt, and
// QUILLON_FUZZ_SANITIZE for the instrumented libraries), in an optimised tree:
//   CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz-timing -G Ninja \
//     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_BUILD_TESTS=ON -DQUILLON_FUZZ=ON \
//     -DQUILLON_FUZZ_SANITIZE=undefined
//   cmake --build build/fuzz-timing --target note_layout_fuzz
// In the address-sanitized build of scripts/fuzz-targets.sh it checks memory alone. Every test
// run replays tests/fixtures/window/fuzz/note_layout (without the time bound, which a loaded
// machine could break).

#include "FuzzTargetName.h"

#include "shell/NoteVerdict.h"
#include "shell/WrittenHTML.h"
#include "window/NoteLayoutProbe.h"
#include "window/NoteMarkup.h"
#include "window/NoteViewerLayout.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Set under libFuzzer only.
qint64 gUnitBoundMs = 0;

// The processor time this thread has used: what a unit costs the thread it holds, whatever
// else the machine runs meanwhile.
qint64 threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr qreal kViewerWidth = 500;
const QSizeF kPage(NoteVerdict::kPageWidth, NoteVerdict::kPageHeight); // US Letter less an inch on each side

QFont zoomedIn(QFont font)
{
    font.setPointSizeF(font.pointSizeF() + NoteViewerLayout::kMostZoomIn);
    return font;
}

// Reads the body into a document and lays it out in one configuration (a width, or pages with
// the first painted); the thread's processor time it took.
qint64 laidOut(const WrittenHTML::Layout &shown, const QFont &font, qreal width)
{
    const qint64 start = threadMilliseconds();
    QTextDocument document;
    document.setDefaultFont(font);
    NoteMarkup::show(document, shown);
    if (width > 0) {
        document.setTextWidth(width);
        (void)document.size();
    } else {
        document.setPageSize(kPage);
        (void)document.pageCount();
        QImage page(kPage.toSize(), QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        document.drawContents(&painter, QRectF(QPointF(0, 0), kPage));
    }
    return threadMilliseconds() - start;
}

void noteLayout(const QByteArray &input)
{
    const QString body = QString::fromUtf8(input);
    qint64 start = threadMilliseconds();
    const WrittenHTML::Layout read = NoteVerdict::read(body, true);
    const char *measured = "";
    qint64 measuring = 0;
    bool laidOutWhenMeasured = true;
    if (read.measure) {
        measured = " measured";
        const qint64 before = threadMilliseconds();
        const QFont font = QTextDocument().defaultFont();
        laidOutWhenMeasured = NoteLayoutProbe::fits({read.text, read.html, {}, font,
                                                     {NoteVerdict::kNarrowWidth, NoteVerdict::kEditorWidth, kViewerWidth},
                                                     kPage});
        if (!laidOutWhenMeasured)
            measured = " measured, over budget";
        measuring = threadMilliseconds() - before;
    }
    const NoteVerdict::Verdict verdict = NoteVerdict::decide(body, read, laidOutWhenMeasured);
    const qint64 reading = threadMilliseconds() - start - measuring;
    if (verdict.shown.flattened && !WrittenHTML::plainFits(verdict.shown.text))
        std::abort();
    const QFont font = QTextDocument().defaultFont();
    qint64 costliest = 0;
    for (const qreal width : {kViewerWidth, NoteVerdict::kNarrowWidth, NoteVerdict::kEditorWidth, qreal(0)})
        costliest = std::max(costliest, laidOut(verdict.shown, font, width));
    // Zoomed in: the viewer asks the child first about a measured body, and zooms only when it
    // fits; any other it zooms at once.
    const QFont zoomed = zoomedIn(font);
    for (const qreal width : {kViewerWidth, NoteVerdict::kNarrowWidth}) {
        if (read.measure && verdict.formatted()
            && !NoteLayoutProbe::fits({verdict.shown.text, verdict.shown.html, {}, zoomed, {width}, {}}))
            continue;
        costliest = std::max(costliest, laidOut(verdict.shown, zoomed, width));
    }
    const qint64 elapsed = reading + costliest;
    // Qt trims its font caches on timers, which only an event loop runs: without this, every
    // font name a unit asks for stays cached and the run's memory grows without end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    if (qEnvironmentVariableIsSet("QUILLON_NOTE_LAYOUT_TIMES"))
        std::fprintf(stderr, "%lld ms, %s%s\n", elapsed, verdict.shown.html ? "written" : verdict.shown.flattened ? "flattened" : "plain",
                     measured);
    if (gUnitBoundMs > 0 && elapsed > gUnitBoundMs) {
        std::fprintf(stderr, "a unit took %lld ms of processor time to read and lay out in one configuration\n",
                     elapsed);
        std::abort();
    }
}

} // namespace

// The layout needs fonts, which only a GUI application has.
QCoreApplication *quillonFuzzApplication(int &argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
#if !defined(__has_feature) || !__has_feature(address_sanitizer)
    gUnitBoundMs = 1000;
#endif
    quillonFuzzApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzzTargetName() != "note_layout")
        unknownFuzzTarget();
    noteLayout(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
