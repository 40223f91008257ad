// The selection, printing, edits of the list (delete and undo) and the thumbnail queue.

#include "messages/SMSDataController.h"

#include "messages/FRMMSInfo.h"
#include "platform/MainThread.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <system_error>

QList<FRSMSInfoPtr> SMSDataController::getSelectedItems() const
{
    if (!mSelectedRows.isEmpty())
        return mSelectedRows;
    if (!mCurrentThreads.isEmpty())
        return mDisplayed;
    return {};
}

QList<QVariantMap> SMSDataController::objectsForPrinting() const
{
    QList<QVariantMap> rows;
    for (const FRSMSInfoPtr &row : messagesForPrinting())
        rows.append({{kRowColumn, QVariant::fromValue(row)}});
    return rows;
}

QList<FRSMSInfoPtr> SMSDataController::messagesForPrinting() const
{
    if (preferenceBool(QStringLiteral("PRINT_SELECTION")) && !mSelectedRows.isEmpty())
        return mSelectedRows;
    // The conversations are the selected tree nodes themselves, never positions in a list
    // that the open groups of the tree would shift.
    return createSMSListing(mCurrentThreads, true);
}

bool SMSDataController::hasThumbsInIt(const QList<FRSMSInfoPtr> &rows) const
{
    for (const FRSMSInfoPtr &row : rows) {
        const int type = row->mediaType();
        if (type == FRMMSInfo::Image || type == FRMMSInfo::Video) {
            const auto *part = static_cast<const FRMMSInfo *>(row.get());
            if (!part->hasThumb())
                return true;
        }
    }
    return false;
}

void SMSDataController::tableBecameKey(QObject *view)
{
    if (view && view->objectName() == QLatin1String("threadList"))
        mSelectedRows.clear();
}

void SMSDataController::deleteItem(const FRSMSInfoPtr &item)
{
    const MessageSnapshotPtr current = snapshot();
    if (!current || !item)
        return;
    const int id = item->itemId();
    FRSMSInfoPtr message;
    for (const FRSMSInfoPtr &m : current->messages)
        if (m->itemId() == id) {
            message = m;
            break;
        }
    if (!message)
        return;
    auto next = std::make_shared<MessageSnapshot>(*current);
    next->messages.removeAll(message);
    next->parts.removeIf([&](const FRSMSInfoPtr &row) {
        if (row == message)
            return true;
        const auto part = std::dynamic_pointer_cast<FRMMSInfo>(row);
        return part && part->parent() == message;
    });
    {
        std::lock_guard lock(mLock);
        mSnapshot = next;
        mNumTotalSMS = std::max(0, mNumTotalSMS - 1);
    }
    mSelectedRows.clear();
    rebuildDisplayed();
}

bool SMSDataController::addBackItem(const FRSMSInfoPtr &item)
{
    const MessageSnapshotPtr current = snapshot();
    if (!item)
        return false;
    auto next = current ? std::make_shared<MessageSnapshot>(*current) : std::make_shared<MessageSnapshot>();
    const auto part = std::dynamic_pointer_cast<FRMMSInfo>(item);
    const FRSMSInfoPtr message = part ? part->parent() : item;
    if (next->messages.contains(message))
        return false;
    // Back in its place in time, in the rows the load gave it (its parts, in bubbles), so
    // the conversation reads as it did before the delete.
    const auto ownerOf = [](const FRSMSInfoPtr &row) {
        const auto rowPart = std::dynamic_pointer_cast<FRMMSInfo>(row);
        return rowPart && rowPart->parent() ? rowPart->parent() : row;
    };
    const auto later = [&](const FRSMSInfoPtr &row) { return inTimeOrder(message, ownerOf(row)); };
    next->messages.insert(std::find_if(next->messages.cbegin(), next->messages.cend(), later) - next->messages.cbegin(),
                          message);
    const qsizetype at = std::find_if(next->parts.cbegin(), next->parts.cend(), later) - next->parts.cbegin();
    const QList<FRSMSInfoPtr> rows = rowsOf(message, preferenceBool(QStringLiteral("useLegacySMSView2")));
    for (qsizetype i = 0; i < rows.size(); ++i)
        next->parts.insert(at + i, rows.at(i));
    {
        std::lock_guard lock(mLock);
        mSnapshot = next;
        ++mNumTotalSMS;
    }
    rebuildDisplayed();
    return true;
}

bool SMSDataController::deleteWillAffectOthers() const
{
    const MessageSnapshotPtr current = snapshot();
    if (!current)
        return false;
    for (const FRSMSInfoPtr &row : mSelectedRows) {
        const auto part = std::dynamic_pointer_cast<FRMMSInfo>(row);
        if (!part || part->parent()->childCount() < 2)
            continue;
        for (const FRSMSInfoPtr &other : current->parts) {
            const auto sibling = std::dynamic_pointer_cast<FRMMSInfo>(other);
            if (sibling && sibling->parent() == part->parent() && !mSelectedRows.contains(other))
                return true;
        }
    }
    return false;
}

void SMSDataController::addToThumbQueue(const std::shared_ptr<FRMMSInfo> &part)
{
    std::lock_guard lock(queueLock);
    if (!mThumbQueue.contains(part))
        mThumbQueue.append(part);
}

bool SMSDataController::startThumbnailWork(std::function<void(const std::atomic<bool> &stop)> work)
{
    try {
        startWorker([thumbs = mThumbs, work = std::move(work)] { work(thumbs->stop); });
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

void SMSDataController::processThumbQueueOnThread()
{
    QList<std::shared_ptr<FRMMSInfo>> queue;
    {
        // The queue is taken whole: the thread walks its own copy while loads add to a new one.
        std::lock_guard lock(queueLock);
        queue.swap(mThumbQueue);
    }
    if (queue.isEmpty())
        return;
    mThumbs->done.store(false);
    QPointer<SMSDataController> self(this);
    try {
        // Nothing of the list itself is used here: it may be gone by the time a thumbnail is made.
        startWorker([thumbs = mThumbs, self, queue] {
            for (const auto &part : queue)
                if (part->mediaExists(true))
                    part->setHasThumb(true);
            for (const auto &part : queue) {
                if (thumbs->stop.load())
                    break;
                if (part->hasThumb())
                    continue;
                if (part->generateThumb()) {
                    MainThread::performOnMainThread([self] {
                        if (self && self->onThumbnail)
                            self->onThumbnail();
                    });
                }
            }
            thumbs->done.store(true);
        });
    } catch (const std::system_error &) {
        mThumbs->done.store(true);
    }
}

void SMSDataController::writeOutChosenMessage(std::function<void()> writeOut, std::function<void()> show)
{
    const uint64_t chosen = mChosenPages;
    QPointer<SMSDataController> self(this);
    const auto shown = [self, chosen, show = std::move(show)] {
        if (self && self->mChosenPages == chosen)
            show();
    };
    try {
        startWorker([writeOut = std::move(writeOut), shown] {
            writeOut();
            MainThread::performOnMainThread(shown);
        });
    } catch (const std::system_error &) {
        // No thread to be had: the page shows without what was not written out.
        shown();
    }
}

QList<QVariantMap> SMSDataController::dragItems() const
{
    QList<QVariantMap> items;
    for (const FRSMSInfoPtr &row : mSelectedRows) {
        QVariantMap item{{QStringLiteral("mediaType"), row->mediaType()}};
        if (row->mediaType() == FRMMSInfo::Image || row->mediaType() == FRMMSInfo::Video) {
            const QByteArray thumb = static_cast<const FRMMSInfo *>(row.get())->thumbnailBytes();
            if (!thumb.isEmpty())
                item.insert(QStringLiteral("thumb"), thumb);
        }
        items.append(item);
    }
    return items;
}
