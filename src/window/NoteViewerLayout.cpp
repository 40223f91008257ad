#include "window/NoteViewerLayout.h"

#include "platform/MainThread.h"
#include "shell/LayoutEstimate.h"
#include "shell/VarnekLogger.h"
#include "shell/WrittenHTML.h"
#include "window/DisplayFiles.h"
#include "window/NoteEditSheet.h"
#include "window/NoteLayoutProbe.h"
#include "window/NoteMarkup.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextBrowser>

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// Bodies up to this many characters are read and written again (shell/WrittenHTML.h) on the
// main thread, in a few milliseconds, and shown at once when plainly cheap.
constexpr qsizetype kReadHere = 32768;

// The measuring that runs for a view, a child of it: the next body shown stops it.
class Measuring : public QObject
{
public:
    explicit Measuring(QObject *view) : QObject(view) { setObjectName(QStringLiteral("noteLayoutMeasuring")); }
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

void stopMeasuring(QTextBrowser &view)
{
    if (auto *running = static_cast<Measuring *>(view.findChild<QObject *>(QStringLiteral("noteLayoutMeasuring"),
                                                                          Qt::FindDirectChildrenOnly))) {
        running->stopped->store(true);
        delete running;
    }
}

void showIn(QTextBrowser &view, const QString &folder, const WrittenHTML::Layout &shown)
{
    view.document()->setBaseUrl(DisplayFiles::baseURLForFolder(folder));
    NoteMarkup::show(*view.document(), shown);
}

} // namespace

void NoteViewerLayout::clear(QTextBrowser &view)
{
    stopMeasuring(view);
    view.clear();
}

void NoteViewerLayout::show(QTextBrowser &view, const QString &body, const QString &folder, bool notice,
                            std::function<void(bool whole)> shown)
{
    const auto writtenFor = [notice](const QString &body) {
        return WrittenHTML::forLayout(body, NoteEditSheet::showsAsHTML(body), notice);
    };
    stopMeasuring(view);
    // A long body is read and written again on the worker too: its parse alone is work the
    // window should not wait for.
    std::optional<WrittenHTML::Layout> written;
    if (body.size() <= kReadHere) {
        written = writtenFor(body);
        if (!written->measure) {
            showIn(view, folder, *written);
            if (shown)
                shown(!written->partial);
            return;
        }
    }
    view.clear();
    NoteLayoutProbe::Request request{{}, false, folder, view.document()->defaultFont(), {}, {}};
    // At the view's width, and at a narrow one it may be given later; a view not shown yet (the
    // editor's, filled before its sheet opens) has no width of its own.
    const qreal width = view.isVisible() ? qreal(view.viewport()->width()) : LayoutEstimate::kNarrowWidth;
    request.widths = {width, LayoutEstimate::kNarrowWidth};
    auto *measuring = new Measuring(&view);
    const std::shared_ptr<std::atomic<bool>> stopped = measuring->stopped;
    QPointer<QTextBrowser> target(&view);
    const auto answer = [target, stopped, folder, shown](const WrittenHTML::Layout &chosen) {
        if (stopped->load() || !target)
            return;
        stopMeasuring(*target);
        showIn(*target, folder, chosen);
        if (shown)
            shown(!chosen.partial);
    };
    const auto work = [body, written, request, stopped, answer, writtenFor]() mutable {
        const WrittenHTML::Layout laidOut = written ? *written : writtenFor(body);
        request.text = laidOut.text;
        request.html = laidOut.html;
        const bool fits = !laidOut.measure || NoteLayoutProbe::fits(request, [stopped] { return stopped->load(); });
        const WrittenHTML::Layout chosen = fits ? laidOut : laidOut.fallenBack();
        MainThread::performOnMainThread([answer, chosen] { answer(chosen); });
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error &failure) {
        VarnekLog("Could not start measuring a note's layout: %s", failure.what());
        const WrittenHTML::Layout laidOut = written ? *written : writtenFor(body);
        answer(laidOut.measure ? laidOut.fallenBack() : laidOut);
    }
}
