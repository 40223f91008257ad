#include "messages/ui/BubbleThumbnails.h"

#include "messages/FRMMSInfo.h"
#include "messages/SMSDataController.h"
#include "platform/MainThread.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace BubbleThumbnails {

namespace {

// A stored thumbnail is the program's own (at most 1000 x 400), but an archive is a file anyone
// can hand over: a picture past this is not decoded.
constexpr qint64 kMostStoredPixels = 40'000'000;

// Set by tests only: the program's decodes never take the hook's lock.
std::atomic<bool> gHooked{false};
std::mutex gHookLock;
std::function<void(QSize, int)> gBeforeDecode; // gHookLock

// Everything below is the main thread's alone.

struct Kept
{
    const FRMMSInfo *key = nullptr;
    std::weak_ptr<FRMMSInfo> part; // a part gone is never taken for another at its address
    int heightPixels = 0;
    QImage picture;
};

std::list<Kept> gKept; // most recently drawn first
std::unordered_map<const FRMMSInfo *, std::list<Kept>::iterator> gKeptIndex;
qint64 gKeptBytes = 0;

struct Asked
{
    std::shared_ptr<FRMMSInfo> part;
    int heightPixels = 0;
};

// Asked and not yet arrived, by part: the height asked. (One asked of a list that ended never
// arrives: the part it names is gone, and one at its address is asked anew.)
struct OnItsWay
{
    std::weak_ptr<FRMMSInfo> part;
    int heightPixels = 0;
};
std::unordered_map<const FRMMSInfo *, OnItsWay> gOnItsWay;

bool onItsWay(const std::shared_ptr<FRMMSInfo> &part, int heightPixels)
{
    const auto asked = gOnItsWay.find(part.get());
    return asked != gOnItsWay.end() && asked->second.heightPixels == heightPixels && asked->second.part.lock() == part;
}
// Asked during this turn of the event loop, by list: handed to one worker per list at its end.
std::vector<std::pair<QPointer<SMSDataController>, std::vector<Asked>>> gToAsk;
bool gAskScheduled = false;
// Lists with pictures arrived this turn, told at its end.
std::vector<QPointer<SMSDataController>> gToTell;

void forget(std::list<Kept>::iterator it)
{
    gKeptBytes -= it->picture.sizeInBytes();
    gKeptIndex.erase(it->key);
    gKept.erase(it);
}

void keep(const std::shared_ptr<FRMMSInfo> &part, int heightPixels, const QImage &picture)
{
    if (const auto found = gKeptIndex.find(part.get()); found != gKeptIndex.end())
        forget(found->second);
    gKept.push_front({part.get(), part, heightPixels, picture});
    gKeptIndex[part.get()] = gKept.begin();
    gKeptBytes += picture.sizeInBytes();
    // Parts of a list let go of first, then the least recently drawn.
    for (auto it = gKept.begin(); it != gKept.end();) {
        const auto next = std::next(it);
        if (it->part.expired())
            forget(it);
        it = next;
    }
    while (gKeptBytes > kMostKeptBytes && gKept.size() > 1)
        forget(std::prev(gKept.end()));
}

void arrived(const std::shared_ptr<FRMMSInfo> &part, int heightPixels, const QImage &picture,
             const QPointer<SMSDataController> &list)
{
    if (onItsWay(part, heightPixels))
        gOnItsWay.erase(part.get());
    keep(part, heightPixels, picture);
    // One word to each list for the pictures that arrive together: the list re-measures its
    // rows when told.
    if (!list || std::find(gToTell.begin(), gToTell.end(), list) != gToTell.end())
        return;
    gToTell.push_back(list);
    if (gToTell.size() == 1) {
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            const auto lists = std::move(gToTell);
            gToTell.clear();
            for (const QPointer<SMSDataController> &told : lists)
                if (told && told->onThumbnail)
                    told->onThumbnail();
        });
    }
}

void askNow()
{
    gAskScheduled = false;
    auto batches = std::move(gToAsk);
    gToAsk.clear();
    for (auto &[list, asked] : batches) {
        if (!list) {
            for (const Asked &one : asked)
                gOnItsWay.erase(one.part.get());
            continue;
        }
        const auto work = [list, asked](const std::atomic<bool> &stop) {
            for (const Asked &one : asked) {
                if (stop.load()) {
                    // The list has ended: nothing is drawn for it any more.
                    return;
                }
                const QImage picture = decode(one.part->thumbnailBytes(), one.heightPixels);
                MainThread::performOnMainThread(
                    [list, one, picture] { arrived(one.part, one.heightPixels, picture, list); });
            }
        };
        if (!list->startThumbnailWork(work)) {
            // No thread to be had: decoded here, the window waiting, rather than never drawn.
            for (const Asked &one : asked)
                arrived(one.part, one.heightPixels, decode(one.part->thumbnailBytes(), one.heightPixels), list);
        }
    }
}

void ask(const std::shared_ptr<FRMMSInfo> &part, int heightPixels, SMSDataController &list)
{
    if (onItsWay(part, heightPixels))
        return;
    if (gOnItsWay.size() > 4096)
        std::erase_if(gOnItsWay, [](const auto &asked) { return asked.second.part.expired(); });
    gOnItsWay[part.get()] = {part, heightPixels};
    auto batch = std::find_if(gToAsk.begin(), gToAsk.end(), [&](const auto &pending) { return pending.first == &list; });
    if (batch == gToAsk.end())
        batch = gToAsk.insert(gToAsk.end(), {QPointer<SMSDataController>(&list), {}});
    batch->second.push_back({part, heightPixels});
    if (!gAskScheduled) {
        gAskScheduled = true;
        // Not the list's timer: a list gone before it fires would leave every later ask unsent.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { askNow(); });
    }
}

} // namespace

std::optional<QImage> shown(const std::shared_ptr<FRMMSInfo> &part, int heightPixels, SMSDataController &list)
{
    Q_ASSERT(MainThread::isMainThread());
    std::optional<QImage> picture;
    const auto found = gKeptIndex.find(part.get());
    if (found != gKeptIndex.end() && found->second->part.lock() == part) {
        gKept.splice(gKept.begin(), gKept, found->second);
        picture = found->second->picture;
        if (found->second->heightPixels == heightPixels)
            return picture;
    } else if (found != gKeptIndex.end()) {
        forget(found->second);
    }
    ask(part, heightPixels, list);
    return picture;
}

QImage decode(const QByteArray &bytes, int heightPixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize stored = reader.size();
    if (gHooked.load()) {
        std::lock_guard lock(gHookLock);
        if (gBeforeDecode)
            gBeforeDecode(stored, heightPixels);
    }
    if (bytes.isEmpty() || !stored.isValid() || qint64(stored.width()) * stored.height() > kMostStoredPixels)
        return {};
    if (heightPixels > 0 && stored.height() > heightPixels)
        reader.setScaledSize(QSize(std::max(1, int(qint64(stored.width()) * heightPixels / stored.height())), heightPixels));
    return reader.read();
}

void setBeforeDecode(std::function<void(QSize stored, int heightPixels)> hook)
{
    std::lock_guard lock(gHookLock);
    gHooked.store(bool(hook));
    gBeforeDecode = std::move(hook);
}

} // namespace BubbleThumbnails
