// libFuzzer entry point of what the text document lays out of a note body: the body (the
// device's older generations, an imported file, a message part) as the note viewer and a
// printout give it to the document, written again from its parse tree or flattened; a body
// whose layout is doubtful measured first in the child process the viewer uses
// (window/NoteLayoutProbe.h, its time spent off the main thread and not counted), then laid
// out at the viewer's width and a narrow one, in pages, and its first page painted. Under
// libFuzzer a unit whose conversion and layout take more than a second of the thread's
// processor time fails, as a body that holds the window's main thread that long would.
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

#include "shell/LayoutEstimate.h"
#include "shell/WrittenHTML.h"
#include "window/NoteEditSheet.h"
#include "window/NoteLayoutProbe.h"
#include "window/NoteMarkup.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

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
const QSizeF kPage(468, 648); // US Letter less an inch on each side, in points

void noteLayout(const QByteArray &input)
{
    const QString body = QString::fromUtf8(input);
    qint64 start = threadMilliseconds();
    WrittenHTML::Layout shown = WrittenHTML::forLayout(body, NoteEditSheet::showsAsHTML(body));
    if (shown.flattened && !WrittenHTML::plainFits(shown.text))
        std::abort();
    QTextDocument document;
    const char *measured = "";
    if (shown.measure) {
        measured = " measured";
        const qint64 before = threadMilliseconds();
        const NoteLayoutProbe::Request request{shown.text, shown.html, {}, document.defaultFont(),
                                               {kViewerWidth, LayoutEstimate::kNarrowWidth}, kPage};
        if (!NoteLayoutProbe::fits(request)) {
            shown = shown.fallenBack();
            measured = " measured, over budget";
        }
        start += threadMilliseconds() - before;
    }
    NoteMarkup::show(document, shown);
    document.setTextWidth(kViewerWidth);
    (void)document.size();
    document.setTextWidth(LayoutEstimate::kNarrowWidth);
    (void)document.size();
    document.setPageSize(kPage);
    (void)document.pageCount();
    QImage page(kPage.toSize(), QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        document.drawContents(&painter, QRectF(QPointF(0, 0), kPage));
    }
    const qint64 elapsed = threadMilliseconds() - start;
    // Qt trims its font caches on timers, which only an event loop runs: without this, every
    // font name a unit asks for stays cached and the run's memory grows without end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    if (qEnvironmentVariableIsSet("QUILLON_NOTE_LAYOUT_TIMES"))
        std::fprintf(stderr, "%lld ms, %s%s\n", elapsed, shown.html ? "written" : shown.flattened ? "flattened" : "plain",
                     measured);
    if (gUnitBoundMs > 0 && elapsed > gUnitBoundMs) {
        std::fprintf(stderr, "a unit took %lld ms of processor time to convert and lay out\n",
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
