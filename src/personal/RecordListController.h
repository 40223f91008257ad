#pragma once
// The typed half of what the calls, contacts and bookmarks lists share (RecordListBase): the
// snapshot of every loaded record, the snapshot the shown rows index, and the listing built
// from the one into the other on a worker.
//
// Threads: as RecordListBase. Snapshots are immutable; a listing's result reaches the table
// only while no newer listing began.

#include "personal/RecordListBase.h"
#include "personal/RecordListing.h"

#include "shell/RecordTableModel.h"

#include <QPointer>

template <class Record> class RecordListController : public RecordListBase
{
public:
    using RecordPtr = std::shared_ptr<Record>;
    using ListingPtr = RecordListingPtr<Record>;

protected:
    using RecordListBase::RecordListBase;

    // Every shown record, in table order.
    QList<RecordPtr> displayedRecords() const
    {
        QList<RecordPtr> records;
        if (mDisplayedSnapshot)
            for (int index : mDisplayed)
                records.append(mDisplayedSnapshot->records.at(index));
        return records;
    }
    // The records of table rows `rows` (rows out of range are left out).
    QList<RecordPtr> rowsFor(const QList<int> &rows) const
    {
        QList<RecordPtr> records;
        if (!mDisplayedSnapshot)
            return records;
        records.reserve(rows.size());
        for (int row : rows)
            if (row >= 0 && row < mDisplayed.size())
                records.append(mDisplayedSnapshot->records.at(mDisplayed.at(row)));
        return records;
    }

    // Builds the listing of the snapshot under the current search, with `request`'s filter
    // and sort, on a worker; `show` gets it on the main thread unless a newer listing began.
    // Without a snapshot, `show` gets nothing at once.
    //
    // A `resort` (a header click) leaves the table as it is until the new order comes: rows
    // chosen meanwhile are rows of what is shown. Where the listing holds the records shown,
    // they move into their new order with their choice, whether made before the click or
    // while the sort ran; any other listing goes to `show`.
    using Show = std::function<void(const ListingPtr &snapshot, const QList<int> &rows)>;
    void buildListing(Listing::Request request, const char *what, Show show, bool resort = false)
    {
        const quint64 generation = beginListing();
        const ListingPtr snapshot = mSnapshot;
        if (!snapshot) {
            mSearching = false;
            show(nullptr, {});
            return;
        }
        request.needle = Listing::searchForm(mCurrentSearchString);
        const auto current = listingGeneration();
        request.cancelled = [current, generation] { return current->load() != generation; };
        QPointer<RecordListBase> self(this);
        ++mListingsRunning;
        const auto finish = [this, self, current, snapshot, generation, show,
                             resort](const QList<int> &rows) {
            // After quit the window's status would ask a device controller that may be gone.
            if (!self || mTerminated)
                return;
            mListingsRunning = qMax(0, mListingsRunning - 1);
            if (current->load() != generation)
                return; // a newer listing owns the table
            mSearching = false;
            if (resort && reorderShown(snapshot, rows))
                return;
            show(snapshot, rows);
        };
        Listing::buildOnWorker(loadThreads(), snapshot->rows, snapshot->searchTexts, request, what, finish);
    }

    // Puts the rows of `snapshot` in the table, with no selection.
    void setDisplayed(const ListingPtr &snapshot, const QList<int> &rows)
    {
        mDisplayedSnapshot = snapshot;
        mDisplayed = snapshot ? rows : QList<int>();
        QList<QVariantMap> values;
        values.reserve(mDisplayed.size());
        for (int index : std::as_const(mDisplayed))
            values.append(snapshot->rows.at(index));
        mModel->setRows(values);
    }

    // Puts `rows` of `snapshot` in the table as a new order of the rows shown, the chosen
    // ones with them. False, and nothing changes, unless they are the records shown.
    bool reorderShown(const ListingPtr &snapshot, const QList<int> &rows)
    {
        if (!snapshot || snapshot != mDisplayedSnapshot || rows.size() != mDisplayed.size())
            return false;
        QList<int> shownAt(snapshot->rows.size(), -1);
        for (int row = 0; row < mDisplayed.size(); ++row)
            shownAt[mDisplayed.at(row)] = row;
        QList<int> from;
        from.reserve(rows.size());
        for (int index : rows) {
            if (index < 0 || index >= shownAt.size() || shownAt.at(index) < 0)
                return false;
            from.append(shownAt.at(index));
        }
        if (!mModel->reorderRows(from))
            return false;
        mDisplayed = rows;
        const QList<int> chosen = mModel->selectedRows();
        announceRows(chosen, -1);
        return true;
    }

    // Shows a listing with nothing selected, scrolled to its top if asked and not empty.
    void showListing(const ListingPtr &snapshot, const QList<int> &rows, bool scrollToTop)
    {
        setDisplayed(snapshot, rows);
        announceRows({}, scrollToTop && !mDisplayed.isEmpty() ? 0 : -1);
    }

    ListingPtr mSnapshot;          // every loaded record; null until loaded
    ListingPtr mDisplayedSnapshot; // the snapshot the shown rows index
};
