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

void NoteViewerLayout::show(QTextBrowser &view, const QString &body, const QString &folder)
{
    stopMeasuring(view);
    // A long body is read and written again on the worker too: its parse alone is work the
    // window should not wait for.
    std::optional<WrittenHTML::Layout> written;
    if (body.size() <= kReadHere) {
        written = WrittenHTML::forLayout(body, NoteEditSheet::showsAsHTML(body), true);
        if (!written->measure) {
            showIn(view, folder, *written);
            return;
        }
    }
    view.clear();
    NoteLayoutProbe::Request request{{}, false, folder, view.document()->defaultFont(), {}, {}};
    // At the view's width, and at a narrow one it may be given later.
    request.widths = {qreal(view.viewport()->width()), LayoutEstimate::kNarrowWidth};
    auto *measuring = new Measuring(&view);
    const std::shared_ptr<std::atomic<bool>> stopped = measuring->stopped;
    QPointer<QTextBrowser> target(&view);
    const auto answer = [target, stopped, folder](const WrittenHTML::Layout &shown) {
        if (stopped->load() || !target)
            return;
        stopMeasuring(*target);
        showIn(*target, folder, shown);
    };
    const auto work = [body, written, request, stopped, answer]() mutable {
        const WrittenHTML::Layout shown =
            written ? *written : WrittenHTML::forLayout(body, NoteEditSheet::showsAsHTML(body), true);
        request.text = shown.text;
        request.html = shown.html;
        const bool fits = !shown.measure || NoteLayoutProbe::fits(request, [stopped] { return stopped->load(); });
        const WrittenHTML::Layout chosen = fits ? shown : shown.fallenBack();
        MainThread::performOnMainThread([answer, chosen] { answer(chosen); });
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error &failure) {
        VarnekLog("Could not start measuring a note's layout: %s", failure.what());
        const WrittenHTML::Layout shown = written ? *written : WrittenHTML::forLayout(body, NoteEditSheet::showsAsHTML(body), true);
        answer(shown.measure ? shown.fallenBack() : shown);
    }
}
