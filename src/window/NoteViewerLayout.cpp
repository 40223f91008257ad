#include "window/NoteViewerLayout.h"

#include "personal/LoadThreads.h"
#include "platform/MainThread.h"
#include "window/DisplayFiles.h"
#include "window/FRWebView.h"
#include "window/NoteLayoutProbe.h"
#include "window/NoteMarkup.h"
#include "window/NotePictures.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include <pthread.h>

namespace {

using NoteVerdict::Verdict;
using Use = NoteViewerLayout::Use;

// Bodies up to this many characters are read and written again (shell/WrittenHTML.h) on the
// main thread, in a few milliseconds, and shown at once when their verdict is known.
constexpr qsizetype kReadHere = 32768;
// A resize is asked about once the view has kept its width this long (a window dragged larger
// passes through hundreds of widths).
constexpr int kResizeSettleMs = 150;

// The threads laying out notes for every view. They use the application's fonts and image
// readers and the pictures' folder, all freed after the quit: the quit stops them and waits.
const std::shared_ptr<LoadThreads> &layoutThreads()
{
    static const auto threads = std::make_shared<LoadThreads>();
    return threads;
}
// Raised by each quit; what was asked before it stops.
std::atomic<quint64> gQuits{0};

// How the body on show may be laid out again.
enum class Kind {
    None,
    Cheap,     // at any width and zoom
    Bounded,   // flattened: at any zoom and width no narrower than the estimate reckons at
    Measured,  // only at a width and in a font the child laid it out in
};

QFont zoomed(const QFont &base, int points)
{
    QFont font = base;
    if (points == 0)
        return font;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(std::max(1.0, base.pointSizeF() + points));
    else
        font.setPixelSize(std::max(1, base.pixelSize() + points * 4 / 3));
    return font;
}

// What a view shows and how it may change, a child of the view.
class LayoutState : public QObject
{
public:
    explicit LayoutState(FRWebView &view) : QObject(&view), mView(view), mBase(view.font())
    {
        setObjectName(QStringLiteral("noteLayoutState"));
        mSettle.setSingleShot(true);
        mSettle.setInterval(kResizeSettleMs);
        connect(&mSettle, &QTimer::timeout, this, [this] { widthSettled(); });
        view.installEventFilter(this);
        view.setPictures(DisplayFiles::Pictures::Given);
    }
    // A view that goes (an editor closed) stops the measuring and the decoding asked for it.
    ~LayoutState() override
    {
        stopAsking();
        stopDecoding();
    }

    static LayoutState &of(FRWebView &view)
    {
        if (auto *state = view.findChild<LayoutState *>(QStringLiteral("noteLayoutState"), Qt::FindDirectChildrenOnly))
            return *state;
        return *new LayoutState(view);
    }

    void show(const QString &body, const QString &folder, Use use, std::function<void(const Verdict &)> shown);
    // The view as any text view is: what is put in it next (a message's words) wraps at its
    // width and zooms as such a view does.
    void clear()
    {
        forget();
        mView.clear();
        mView.setLineWrapMode(QTextEdit::WidgetWidth);
        mView.setZoomHandler({});
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &mView && event->type() == QEvent::Resize && mUse != Use::Editor
            && (mKind == Kind::Bounded || mKind == Kind::Measured))
            mSettle.start();
        return false;
    }

private:
    // One question to the child running for this view; the next one stops it.
    struct Asking {
        std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    };

    bool notice() const { return mUse == Use::Viewer; }
    QFont font() const { return zoomed(mBase, mZoom); }
    // The width a view of this size wraps a body that is not plainly cheap at.
    qreal wrapWidth() const
    {
        if (mUse == Use::Editor)
            return NoteVerdict::kEditorWidth;
        const qreal own = mView.isVisible() ? qreal(mView.viewport()->width()) : NoteVerdict::kNarrowWidth;
        return std::max(own, NoteVerdict::kNarrowWidth);
    }

    std::shared_ptr<std::atomic<bool>> startAsking()
    {
        stopAsking();
        mAsking = Asking();
        return mAsking.stopped;
    }
    void stopAsking() { mAsking.stopped->store(true); }
    void stopDecoding() { mDecoding.stopped->store(true); }
    // What was asked for the body on show stops, and its answers are dropped; the view keeps
    // what it shows.
    void forget()
    {
        stopAsking();
        stopDecoding();
        ++mGeneration;
        mKind = Kind::None;
    }

    // Runs `work` on a worker and hands what it gives to `done` on the main thread, unless the
    // view has moved on (another body, a newer question) by then.
    template <typename Result>
    bool onWorker(std::function<Result(const std::function<bool()> &stop)> work, std::function<void(Result)> done)
    {
        const std::shared_ptr<std::atomic<bool>> stopped = startAsking();
        const quint64 generation = mGeneration;
        QPointer<LayoutState> self(this);
        const auto answer = [self, stopped, generation, done](Result result) {
            if (!self || stopped->load() || self->mGeneration != generation)
                return;
            done(std::move(result));
        };
        // A quit since this was asked stops it too.
        const quint64 quits = gQuits.load();
        const auto stop = [stopped, quits] { return stopped->load() || gQuits.load() != quits; };
        return LoadThreads::start(layoutThreads(), "note layout", [work, stop, answer] {
            // Named, so a look at the process (or a test) tells a note's layout from the rest.
            pthread_setname_np(pthread_self(), NoteViewerLayout::kLayoutThreadName);
            Result result = work(stop);
            MainThread::performOnMainThread([answer, result] { answer(result); });
        });
    }

    void put(const Verdict &verdict, Kind kind, qreal width, int zoom, const QList<QImage> &placeholders = {});
    void decodePictures(const WrittenHTML::Layout &shown);
    void decideOnWorker(const QString &body, std::optional<WrittenHTML::Layout> read);
    void widthSettled();
    void zoomBy(int steps);
    void reconsider(qreal width, int zoom);

    FRWebView &mView;
    QFont mBase;
    int mZoom = 0;
    int mZoomAsked = 0;      // the zoom and width last asked for, shown or still measured
    qreal mWidthAsked = 0;
    Use mUse = Use::Viewer;
    QString mFolder;
    std::function<void(const Verdict &)> mShown;
    Kind mKind = Kind::None;
    WrittenHTML::Layout mLayout; // what is on show
    qreal mWidth = 0;            // its wrap width, when it is not plainly cheap
    quint64 mGeneration = 0;     // raised with every body shown
    Asking mAsking;
    Asking mDecoding; // the pictures of the body on show
    QTimer mSettle;
};

void LayoutState::put(const Verdict &verdict, Kind kind, qreal width, int zoom, const QList<QImage> &placeholders)
{
    stopAsking();
    stopDecoding();
    // Emptied first, so nothing of the last body is laid out again in the new configuration.
    mView.clear();
    if (zoom != mZoom || mView.font() != zoomed(mBase, zoom)) {
        mZoom = zoom;
        mView.setFont(font());
    }
    mZoomAsked = mZoom;
    mWidthAsked = width;
    if (kind == Kind::Cheap) {
        mView.setLineWrapMode(QTextEdit::WidgetWidth);
    } else {
        mView.setLineWrapMode(QTextEdit::FixedPixelWidth);
        mView.setLineWrapColumnOrWidth(int(width));
    }
    mKind = kind;
    mWidth = width;
    mLayout = verdict.shown;
    mView.document()->setBaseUrl(DisplayFiles::baseURLForFolder(mFolder));
    // Its text at once, each picture a placeholder naming its file until it is decoded: its
    // size is written into the body, so a picture arriving lays nothing out again.
    NotePictures::give(*mView.document(), verdict.shown, placeholders);
    NoteMarkup::show(*mView.document(), verdict.shown);
    // At its top, whatever the last note's cursor or scroll was.
    mView.setTextCursor(QTextCursor(mView.document()));
    mView.verticalScrollBar()->setValue(0);
    mView.horizontalScrollBar()->setValue(0);
    // The view may have been resized while the body was measured.
    if (mUse != Use::Editor && kind != Kind::Cheap && wrapWidth() != width)
        mSettle.start();
    if (!verdict.shown.pictures.isEmpty())
        decodePictures(verdict.shown);
    if (mShown)
        mShown(verdict);
}

// Each picture file of the body on show decoded on a worker, and given to the document as it
// arrives; a newer body (or none) stops it. The editor's OK meanwhile saves what the document
// names, never the placeholder drawn: a picture is named by its <img>, not by its pixels.
void LayoutState::decodePictures(const WrittenHTML::Layout &shown)
{
    stopDecoding();
    mDecoding = Asking();
    const std::shared_ptr<std::atomic<bool>> stopped = mDecoding.stopped;
    const quint64 generation = mGeneration;
    const quint64 quits = gQuits.load();
    QPointer<LayoutState> self(this);
    const QString folder = mFolder;
    const auto stop = [stopped, quits] { return stopped->load() || gQuits.load() != quits; };
    const auto arrived = [self, stopped, generation](const QStringList &sources, const QImage &picture) {
        MainThread::performOnMainThread([self, stopped, generation, sources, picture] {
            if (!self || stopped->load() || self->mGeneration != generation)
                return;
            NotePictures::give(*self->mView.document(), sources, picture);
            self->mView.viewport()->update();
        });
    };
    // A thread that cannot start leaves the pictures their named placeholders.
    LoadThreads::start(layoutThreads(), "note pictures", [shown, folder, stop, arrived] {
        pthread_setname_np(pthread_self(), NoteViewerLayout::kLayoutThreadName);
        NotePictures::decodeEach(shown, folder, stop, arrived);
    });
}

void LayoutState::show(const QString &body, const QString &folder, Use use, std::function<void(const Verdict &)> shown)
{
    // A message's page keeps the words put there until the page replaces them.
    if (use == Use::Message)
        forget();
    else
        clear();
    mUse = use;
    mFolder = folder;
    mShown = std::move(shown);
    if (use == Use::Editor)
        mView.setZoomHandler([](int) {});
    else
        mView.setZoomHandler([this](int steps) { zoomBy(steps); });
    std::optional<WrittenHTML::Layout> read;
    if (body.size() <= kReadHere) {
        read = NoteVerdict::read(body, notice());
        // Pictures are sized from their files and decoded on a worker first.
        if (NoteVerdict::hasPictures(*read)) {
            decideOnWorker(body, std::nullopt);
            return;
        }
        if (!read->measure) {
            put(NoteVerdict::decide(body, *read, true), read->flattened ? Kind::Bounded : Kind::Cheap, wrapWidth(), mZoom);
            return;
        }
        if (NoteVerdict::measured(*read) == std::optional<bool>(false)) {
            put(NoteVerdict::decide(body, *read, false), Kind::Bounded, wrapWidth(), mZoom);
            return;
        }
    }
    decideOnWorker(body, read);
}

// What a worker finds for a body: its verdict, and the width and zoom to lay it out at.
struct Placed {
    Verdict verdict;
    Kind kind = Kind::None;
    qreal width = 0;
    int zoom = 0;
    QList<QImage> placeholders; // one for each of the verdict's pictures
};

void LayoutState::decideOnWorker(const QString &body, std::optional<WrittenHTML::Layout> read)
{
    const bool withNotice = notice();
    const qreal width = wrapWidth();
    const int zoom = mZoom;
    const QFont viewFont = font();
    const QString folder = mFolder;
    const auto work = [body, read, withNotice, width, zoom, viewFont, folder](const std::function<bool()> &stop) {
        const WrittenHTML::Layout bodyRead = read ? *read : NoteVerdict::read(body, withNotice, folder);
        // What is shown, its pictures placeholders until they are decoded; nothing when the view
        // moved on meanwhile.
        const auto placed = [&](const Verdict &shownVerdict, Kind kind, qreal atWidth, int atZoom) {
            Placed made{shownVerdict, kind, atWidth, atZoom, NotePictures::placeholders(shownVerdict.shown)};
            return stop() ? std::optional<Placed>() : std::optional<Placed>(std::move(made));
        };
        if (!bodyRead.measure)
            return placed(NoteVerdict::decide(body, bodyRead, true), bodyRead.flattened ? Kind::Bounded : Kind::Cheap,
                          width, zoom);
        const auto flattened = [&] {
            return std::optional<Placed>(Placed{NoteVerdict::decide(body, bodyRead, false), Kind::Bounded, width, zoom, {}});
        };
        // The verdict's own configurations first; then this view's, unless it is one of them.
        const QFont windowFont = QGuiApplication::font();
        const NoteLayoutProbe::Request verdictRequest{bodyRead.text,
                                                      bodyRead.html,
                                                      folder,
                                                      windowFont,
                                                      {NoteVerdict::kNarrowWidth, NoteVerdict::kEditorWidth},
                                                      {NoteVerdict::kPageWidth, NoteVerdict::kPageHeight}};
        std::optional<bool> laidOut = NoteVerdict::measured(bodyRead);
        if (!laidOut) {
            const NoteLayoutProbe::Measured measured = NoteLayoutProbe::measure(verdictRequest, stop);
            if (measured.outcome == NoteLayoutProbe::Measured::Outcome::Stopped)
                return std::optional<Placed>();
            // A measuring that could not be made says nothing of the body: flattened this
            // time, and asked again the next.
            if (measured.outcome == NoteLayoutProbe::Measured::Outcome::Failed)
                return flattened();
            laidOut = measured.all();
            NoteVerdict::remember(bodyRead, *laidOut);
        }
        if (!*laidOut)
            return flattened();
        const Verdict verdict = NoteVerdict::decide(body, bodyRead, true);
        bool viewLaidOut = viewFont == windowFont && (width == NoteVerdict::kNarrowWidth || width == NoteVerdict::kEditorWidth);
        if (!viewLaidOut) {
            const NoteLayoutProbe::Measured measured =
                NoteLayoutProbe::measure({bodyRead.text, bodyRead.html, folder, viewFont, {width}, {}}, stop);
            if (measured.outcome == NoteLayoutProbe::Measured::Outcome::Stopped)
                return std::optional<Placed>();
            viewLaidOut = measured.all();
        }
        // Where this view's configuration does not fit, the verdict's narrow one does.
        if (viewLaidOut)
            return placed(verdict, Kind::Measured, width, zoom);
        return placed(verdict, Kind::Measured, NoteVerdict::kNarrowWidth, 0);
    };
    const auto done = [this](std::optional<Placed> placed) {
        if (placed)
            put(placed->verdict, placed->kind, placed->width, placed->zoom, placed->placeholders);
    };
    if (!onWorker<std::optional<Placed>>(work, done)) {
        // The person still sees the note: flattened, whose layout costs what its text weighs
        // (its pictures, never decoded here, as missing files).
        const WrittenHTML::Layout bodyRead = read ? *read : NoteVerdict::read(body, withNotice);
        put(NoteVerdict::decide(body, bodyRead, !bodyRead.measure), bodyRead.measure || bodyRead.flattened ? Kind::Bounded : Kind::Cheap,
            width, mZoom);
    }
}

void LayoutState::widthSettled()
{
    reconsider(wrapWidth(), mZoomAsked);
}

void LayoutState::zoomBy(int steps)
{
    if (mKind == Kind::None)
        return;
    reconsider(mWidthAsked, std::clamp(mZoomAsked + steps, NoteViewerLayout::kMostZoomOut, NoteViewerLayout::kMostZoomIn));
}

// The view asks for another width or zoom (or both): a body not plainly cheap takes it at once
// when it is flattened, and when the child lays it out so when it is measured (one question for
// both, so the two are never put together unmeasured); until then the layout on show stays.
void LayoutState::reconsider(qreal width, int zoom)
{
    mWidthAsked = width;
    mZoomAsked = zoom;
    const auto apply = [this](qreal width, int zoom) {
        if (zoom != mZoom) {
            mZoom = zoom;
            mView.setFont(font());
        }
        if (mKind != Kind::Cheap && width != mWidth) {
            mWidth = width;
            mView.setLineWrapColumnOrWidth(int(width));
        }
    };
    if (mKind != Kind::Measured) {
        apply(width, zoom);
        return;
    }
    if (width == mWidth && zoom == mZoom) {
        stopAsking(); // back where it is: what was asked meanwhile no longer matters
        return;
    }
    const WrittenHTML::Layout shown = mLayout;
    const QFont wanted = zoomed(mBase, zoom);
    const QString folder = mFolder;
    onWorker<bool>(
        [shown, wanted, width, folder](const std::function<bool()> &stop) {
            return NoteLayoutProbe::fits({shown.text, shown.html, folder, wanted, {width}, {}}, stop);
        },
        [this, apply, width, zoom](bool fits) {
            if (mKind != Kind::Measured)
                return;
            if (fits) {
                apply(width, zoom);
                return;
            }
            // Refused: what is on show stays, and so does what the next question starts from.
            mWidthAsked = mWidth;
            mZoomAsked = mZoom;
        });
}

} // namespace

bool NoteViewerLayout::endForQuit()
{
    gQuits.fetch_add(1);
    return layoutThreads()->waitUntilIdle();
}

void NoteViewerLayout::clear(FRWebView &view)
{
    LayoutState::of(view).clear();
}

void NoteViewerLayout::show(FRWebView &view, const QString &body, const QString &folder, Use use,
                            std::function<void(const Verdict &)> shown)
{
    LayoutState::of(view).show(body, folder, use, std::move(shown));
}
