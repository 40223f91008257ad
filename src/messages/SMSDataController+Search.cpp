// Filtering the rows by the selected conversations and the search text, on a worker, with a
// generation number: a newer pass or a cancel ends the running one at its next row.

#include "messages/SMSDataController.h"

#include "messages/FRMMSInfo.h"
#include "messages/MessagesTableModel.h"
#include "shell/RecordTreeModel.h"
#include "platform/QueuedCall.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

// Rows found are handed over in batches, so the redraw timer has something to show while a
// long pass runs, without taking the result lock at every row.
constexpr int kBatch = 512;

QVariantList selectionList(const QList<QVariantMap> &threads)
{
    QVariantList list;
    for (const QVariantMap &thread : threads)
        list.append(thread);
    return list;
}

// No conversation chosen, or "All" among them.
bool showsEverything(const QList<QVariantMap> &threads)
{
    return threads.isEmpty() || std::any_of(threads.begin(), threads.end(), [](const QVariantMap &thread) {
               return thread.value(QStringLiteral("name")).toString() == QLatin1String("All");
           });
}

bool passes(const FRSMSInfoPtr &row, const QVariantList &threads, const QString &search)
{
    if (!search.isEmpty() && !row->matchesSearchFor(search))
        return false;
    return threads.isEmpty() || row->isInThreads(threads);
}

// Thread key -> the name of the conversation row that holds it.
QHash<QString, QString> conversationOfKey(const MessageSnapshot &snapshot)
{
    QHash<QString, QString> rows;
    for (const QVariantMap &row : snapshot.allThreadsNoAll)
        for (const QVariant &id : row.value(QStringLiteral("ids")).toList())
            rows.insert(id.toString(), row.value(QStringLiteral("name")).toString());
    return rows;
}

} // namespace

QList<FRSMSInfoPtr> SMSDataController::createSMSListing(const QList<QVariantMap> &threads, bool matchSearch) const
{
    QList<FRSMSInfoPtr> out;
    const MessageSnapshotPtr current = snapshot();
    if (!current)
        return out;
    QString search;
    if (matchSearch) {
        std::lock_guard lock(mLock);
        search = mCurrentSearchString;
    }
    const QVariantList selection = selectionList(threads);
    for (const FRSMSInfoPtr &row : current->parts)
        if (passes(row, selection, search))
            out.append(row);
    return out;
}

QList<FRSMSInfoPtr> SMSDataController::displayedRows() const { return mDisplayed; }

void SMSDataController::setCurrentThreads(const QList<QVariantMap> &threads)
{
    const auto isAll = [](const QList<QVariantMap> &list) {
        return list.isEmpty() || (list.size() == 1 && list.first().value(QStringLiteral("name")) == QLatin1String("All"));
    };
    const bool both = isAll(mCurrentThreads) && isAll(threads);
    mCurrentThreads = threads;
    setIndividualThread(threads.size() == 1 && !isAllMode(threads.first().value(QStringLiteral("name")).toString()));
    mSelectedRows.clear();
    if (!both)
        rebuildDisplayed();
}

void SMSDataController::beginSearch(const QString &text)
{
    {
        std::lock_guard lock(mLock);
        mCurrentSearchString = text;
    }
    rebuildDisplayed();
}

void SMSDataController::cancelFindString()
{
    mSearching.store(false);
    {
        std::lock_guard lock(mLock);
        mCurrentSearchString.clear();
    }
    // Ends the running pass at its next row; its rows so far stay shown.
    mSearchGeneration.fetch_add(1);
    mSearchTimer->stop();
}

void SMSDataController::rebuildDisplayed()
{
    startPass();
}

void SMSDataController::startPass()
{
    const uint64_t generation = mSearchGeneration.fetch_add(1) + 1;
    const MessageSnapshotPtr current = snapshot();
    QString search;
    {
        std::lock_guard lock(mLock);
        search = mCurrentSearchString;
    }
    {
        std::lock_guard lock(mResultLock);
        mResultGeneration = generation;
        mResultRows.clear();
        mResultFinal = false;
        mResultMatches.reset();
    }
    if (!current) {
        takeRows(generation, true);
        return;
    }
    mSearching.store(true);
    if (search.isEmpty() && showsEverything(mCurrentThreads)) {
        // Every part passes: they are handed over as the snapshot holds them, without a pass
        // (or a copy) over 100,000s of rows.
        {
            std::lock_guard lock(mResultLock);
            mResultRows = current->parts;
            mResultFinal = true;
        }
        // From a timer, not a queued call: the event loop lets its timers wait while posted
        // events are pending, so the new conversations, this hand-over and the repaint it asks
        // for ran back to back as one long freeze of the window.
        mHandOverGeneration = generation;
        mHandOver->start();
        return;
    }
    mPassesRunning.fetch_add(1);
    const QVariantList threads = selectionList(mCurrentThreads);
    auto pass = [this, generation, current, threads, search] {
        QList<FRSMSInfoPtr> batch;
        bool cancelled = false;
        // While searching, every conversation's matching messages are counted, whichever
        // conversations are chosen: the list then shows only those that have some.
        const QHash<QString, QString> conversations = search.isEmpty() ? QHash<QString, QString>()
                                                                        : conversationOfKey(*current);
        QHash<QString, int> matches;
        for (const FRSMSInfoPtr &row : current->parts) {
            if (mSearchGeneration.load(std::memory_order_relaxed) != generation) {
                cancelled = true;
                break;
            }
            mRowsExamined.fetch_add(1, std::memory_order_relaxed);
            if (!search.isEmpty()) {
                if (!row->matchesSearchFor(search))
                    continue;
                QSet<QString> counted;
                for (const QVariant &id : row->SMSThreadIds().toList()) {
                    const QString name = conversations.value(id.toString());
                    if (!name.isEmpty() && !counted.contains(name)) {
                        counted.insert(name);
                        ++matches[name];
                    }
                }
            }
            if (passes(row, threads, QString()))
                batch.append(row);
            if (batch.size() >= kBatch) {
                std::lock_guard lock(mResultLock);
                if (mResultGeneration != generation) {
                    cancelled = true;
                    break;
                }
                mResultRows += batch;
                batch.clear();
            }
        }
        {
            std::lock_guard lock(mResultLock);
            if (mResultGeneration == generation) {
                mResultRows += batch;
                mResultFinal = !cancelled;
                if (!cancelled && !search.isEmpty())
                    mResultMatches = matches;
            }
        }
        if (!cancelled) {
            QMetaObject::invokeMethod(
                this, QueuedCall([this, generation] { takeRows(generation, true); }), Qt::QueuedConnection);
        }
        mPassesRunning.fetch_sub(1);
    };
    try {
        startWorker(std::move(pass));
        mSearchTimer->start();
    } catch (const std::system_error &) {
        mPassesRunning.fetch_sub(1);
        mSearching.store(false);
    }
}

void SMSDataController::takeRows(uint64_t generation, bool final)
{
    if (generation != mSearchGeneration.load())
        return; // a newer pass owns the table (and its timer)
    QList<FRSMSInfoPtr> rows;
    bool done = false;
    std::optional<QHash<QString, int>> matches;
    {
        std::lock_guard lock(mResultLock);
        if (mResultGeneration != generation)
            return;
        rows = mResultRows;
        done = mResultFinal;
        matches = mResultMatches;
    }
    if (final || done) {
        mSearching.store(false);
        mSearchTimer->stop();
        if (matches != mShownMatches) {
            showConversations(matches);
            if (onThreadsChanged)
                onThreadsChanged();
        }
    }
    if (rows.size() == mDisplayed.size() && !final && !done)
        return;
    QList<QList<FRSMSInfoPtr>> previous{std::exchange(mDisplayed, rows), mTableModel->records()};
    mTableModel->setRecords(rows);
    releaseOffTheMainThread(nullptr, std::move(previous));
    if (onRowsChanged)
        onRowsChanged();
}

QModelIndexList SMSDataController::threadIndexesToSelect() const
{
    QModelIndexList found;
    const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < mThreadModel->rowCount(parent); ++row) {
            const QModelIndex index = mThreadModel->index(row, 0, parent);
            const QVariantMap values = mThreadModel->values(index);
            for (const QVariantMap &kept : mKeepThreads)
                if (kept.value(QStringLiteral("name")) == values.value(QStringLiteral("name"))
                    && kept.value(QStringLiteral("id")) == values.value(QStringLiteral("id"))) {
                    found.append(index);
                    break;
                }
            walk(index);
        }
    };
    walk({});
    return found;
}

void SMSDataController::showConversations(const std::optional<QHash<QString, int>> &matches)
{
    // The tree is new: the conversations chosen in it are chosen again where they are shown.
    mKeepThreads = mCurrentThreads;
    mShownMatches = matches;
    const MessageSnapshotPtr current = snapshot();
    QList<RecordTreeModel::Node> roots;
    // A conversation is shown while it has matches; a group while it shows any conversation.
    const std::function<std::optional<RecordTreeModel::Node>(const MessageSnapshot::Node &)> convert =
        [&](const MessageSnapshot::Node &node) -> std::optional<RecordTreeModel::Node> {
        RecordTreeModel::Node out{node.values, {}};
        const QString name = node.values.value(QStringLiteral("name")).toString();
        // A snapshot's nodes carry their labels: the list of 1,000s of conversations is then
        // shown without copying every conversation's dictionary on the main thread.
        if (!out.values.contains(kLabel))
            out.values.insert(kLabel, name);
        for (const auto &child : node.children)
            if (auto shown = convert(child))
                out.children.append(*shown);
        if (!matches || name == QLatin1String("All"))
            return out;
        if (isAllMode(name))
            return out.children.isEmpty() ? std::nullopt : std::optional(out);
        const int count = matches->value(name);
        if (count == 0)
            return std::nullopt;
        out.values.insert(kLabel, QStringLiteral("%1 (%2)").arg(name).arg(count));
        return out;
    };
    if (current)
        for (const auto &node : current->tree)
            if (auto shown = convert(node))
                roots.append(*shown);
    mThreadModel->setRoots(roots);
}
