#include "shell/NoteVerdict.h"

#include "platform/MainThread.h"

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

QByteArray digest(const QString &body)
{
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char *>(body.constData()),
                                                   body.size() * qsizetype(sizeof(QChar))),
                                    QCryptographicHash::Sha256);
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

WrittenHTML::Layout NoteVerdict::read(const QString &body, bool notice)
{
    return WrittenHTML::forLayout(body, isMarkup(body), notice);
}

NoteVerdict::Verdict NoteVerdict::decide(const QString &body, const WrittenHTML::Layout &read, bool laidOut)
{
    WrittenHTML::Layout shown = read.measure && !laidOut ? read.fallenBack() : read;
    shown.measure = false;
    shown.fallback.clear();
    return {shown, isMarkup(body)};
}

std::optional<bool> NoteVerdict::measured(const QString &body)
{
    const QByteArray key = digest(body);
    const std::unique_lock<std::mutex> lock = locked();
    if (!lock.owns_lock())
        return std::nullopt;
    const auto found = gMeasured.constFind(key);
    return found == gMeasured.constEnd() ? std::nullopt : std::optional<bool>(*found);
}

void NoteVerdict::remember(const QString &body, bool laidOut)
{
    const QByteArray key = digest(body);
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

NoteVerdict::Verdict NoteVerdict::of(const QString &body, bool notice, const std::function<bool()> &stop)
{
    const WrittenHTML::Layout bodyRead = read(body, notice);
    if (!bodyRead.measure)
        return decide(body, bodyRead, true);
    if (const std::optional<bool> laidOut = measured(body))
        return decide(body, bodyRead, *laidOut);
    std::shared_ptr<const Measurer> measurer;
    {
        const std::lock_guard<std::mutex> lock(gLock);
        measurer = gMeasurer;
    }
    const std::optional<std::vector<bool>> answers =
        measurer && *measurer && !MainThread::isMainThread() ? (*measurer)(bodyRead, stop) : std::nullopt;
    if (!answers)
        return decide(body, bodyRead, false);
    bool laidOut = !answers->empty();
    for (const bool each : *answers)
        laidOut = laidOut && each;
    remember(body, laidOut);
    return decide(body, bodyRead, laidOut);
}

WrittenHTML::Layout NoteVerdict::layoutFor(const QString &body)
{
    if (MainThread::isMainThread()) {
        const WrittenHTML::Layout bodyRead = read(body, true);
        const std::optional<bool> laidOut = bodyRead.measure ? measured(body) : std::optional<bool>(true);
        return laidOut ? decide(body, bodyRead, *laidOut).shown : bodyRead;
    }
    return of(body).shown;
}

std::optional<QString> NoteVerdict::copiedHTML(const QString &body)
{
    // Only written again (no flattened copy made), as a Copy did before it had verdicts.
    if (measured(body) == std::optional<bool>(false))
        return std::nullopt;
    return WrittenHTML::rewritten(body);
}
