#include "shell/NoteVerdict.h"

#include "platform/MainThread.h"
#include "shell/NoteText.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>

#include <memory>
#include <mutex>

namespace {

// Bodies measured so far; past this many the oldest answers are dropped all at once (a
// measuring costs a fraction of a second, and a phone holds far fewer notes worth measuring).
constexpr qsizetype kMostKept = 4096;

std::mutex gLock;
QHash<QByteArray, bool> gMeasured;
std::shared_ptr<const NoteVerdict::Measurer> gMeasurer;
std::shared_ptr<const NoteVerdict::PictureSizer> gPictureSizer;

// What a measuring laid out: the body as written, whether it is HTML, and the pictures found
// for it with the sizes they are drawn at.
QByteArray digest(const WrittenHTML::Layout &read)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(read.text.constData()),
                                read.text.size() * qsizetype(sizeof(QChar))));
    hash.addData(read.html ? QByteArrayView("h") : QByteArrayView("p"));
    // A picture given its size by the body reads the same whether its file was found or not.
    for (const WrittenHTML::Picture &picture : read.pictures) {
        hash.addData(picture.source.toUtf8());
        hash.addData(QByteArray::number(picture.shown.width()) + 'x' + QByteArray::number(picture.shown.height()) + '\n');
    }
    return hash.result();
}

// The main thread never waits for the lock: when a worker holds it, nothing is known.
std::unique_lock<std::mutex> locked()
{
    if (MainThread::isMainThread())
        return std::unique_lock<std::mutex>(gLock, std::try_to_lock);
    return std::unique_lock<std::mutex>(gLock);
}

} // namespace

bool NoteVerdict::isMarkup(const QString &body)
{
    return body.contains(QLatin1Char('<')) || body.contains(QLatin1Char('&'));
}

WrittenHTML::Layout NoteVerdict::read(const QString &body, bool notice, const QString &folder)
{
    const bool markup = isMarkup(body);
    if (folder.isEmpty() || !markup || MainThread::isMainThread())
        return WrittenHTML::forLayout(body, markup, notice);
    std::shared_ptr<const PictureSizer> sizer;
    {
        const std::lock_guard<std::mutex> lock(gLock);
        sizer = gPictureSizer;
    }
    if (!sizer || !*sizer)
        return WrittenHTML::forLayout(body, markup, notice);
    return WrittenHTML::forLayout(body, markup, notice,
                                  [&](const QString &source) { return (*sizer)(source, folder); });
}

bool NoteVerdict::hasPictures(const WrittenHTML::Layout &read)
{
    return read.html && read.text.contains(QLatin1String("<img"));
}

namespace {

// The verdict as a printout takes it, without the body's text read again for `seen`.
NoteVerdict::Verdict decided(const QString &body, const WrittenHTML::Layout &read, bool laidOut)
{
    WrittenHTML::Layout shown = read.measure && !laidOut ? read.fallenBack() : read;
    shown.measure = false;
    shown.fallback.clear();
    return {shown, NoteVerdict::isMarkup(body), QString()};
}

} // namespace

NoteVerdict::Verdict NoteVerdict::decide(const QString &body, const WrittenHTML::Layout &read, bool laidOut)
{
    Verdict verdict = decided(body, read, laidOut);
    if (verdict.markup)
        verdict.seen = NoteText::seen(body);
    return verdict;
}

bool NoteVerdict::Verdict::showsAll(const QString &shownText) const
{
    if (!markup)
        return true;
    // The notice above a flattened body is not the body's.
    QStringView text(shownText);
    const QString notice = WrittenHTML::flattenedNotice();
    if (shown.flattened && text.startsWith(notice))
        text = text.sliced(notice.size());
    return NoteText::holdsAll(seen, text);
}

std::optional<bool> NoteVerdict::measured(const WrittenHTML::Layout &read)
{
    const QByteArray key = digest(read);
    const std::unique_lock<std::mutex> lock = locked();
    if (!lock.owns_lock())
        return std::nullopt;
    const auto found = gMeasured.constFind(key);
    return found == gMeasured.constEnd() ? std::nullopt : std::optional<bool>(*found);
}

void NoteVerdict::remember(const WrittenHTML::Layout &read, bool laidOut)
{
    const QByteArray key = digest(read);
    const std::lock_guard<std::mutex> lock(gLock);
    if (gMeasured.size() >= kMostKept)
        gMeasured.clear();
    gMeasured.insert(key, laidOut);
}

void NoteVerdict::installMeasurer(Measurer measurer)
{
    auto installed = std::make_shared<const Measurer>(std::move(measurer));
    const std::lock_guard<std::mutex> lock(gLock);
    gMeasurer = std::move(installed);
}

void NoteVerdict::installPictureSizer(PictureSizer sizer)
{
    auto installed = std::make_shared<const PictureSizer>(std::move(sizer));
    const std::lock_guard<std::mutex> lock(gLock);
    gPictureSizer = std::move(installed);
}

NoteVerdict::Verdict NoteVerdict::of(const QString &body, const QString &folder, bool notice,
                                     const std::function<bool()> &stop)
{
    const WrittenHTML::Layout bodyRead = read(body, notice, folder);
    if (!bodyRead.measure)
        return decided(body, bodyRead, true);
    if (const std::optional<bool> laidOut = measured(bodyRead))
        return decided(body, bodyRead, *laidOut);
    std::shared_ptr<const Measurer> measurer;
    {
        const std::lock_guard<std::mutex> lock(gLock);
        measurer = gMeasurer;
    }
    const std::optional<std::vector<bool>> answers =
        measurer && *measurer && !MainThread::isMainThread() ? (*measurer)(bodyRead, folder, stop) : std::nullopt;
    if (!answers)
        return decided(body, bodyRead, false);
    bool laidOut = !answers->empty();
    for (const bool each : *answers)
        laidOut = laidOut && each;
    remember(bodyRead, laidOut);
    return decided(body, bodyRead, laidOut);
}

WrittenHTML::Layout NoteVerdict::layoutFor(const QString &body, const QString &folder, const std::function<bool()> &stop)
{
    if (MainThread::isMainThread()) {
        const WrittenHTML::Layout bodyRead = read(body, true);
        const std::optional<bool> laidOut = bodyRead.measure ? measured(bodyRead) : std::optional<bool>(true);
        return laidOut ? decided(body, bodyRead, *laidOut).shown : bodyRead;
    }
    return of(body, folder, true, stop).shown;
}

std::optional<QString> NoteVerdict::copiedHTML(const QString &body)
{
    // Only written again (no flattened copy made), as a Copy did before it had verdicts; a
    // copy holds no pictures' sizes, so it follows the verdict of the body read without them.
    const std::optional<QString> written = WrittenHTML::rewritten(body);
    if (!written)
        return std::nullopt;
    WrittenHTML::Layout asRead;
    asRead.text = *written;
    asRead.html = true;
    if (measured(asRead) == std::optional<bool>(false))
        return std::nullopt;
    return written;
}
