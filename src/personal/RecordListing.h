#pragma once
// What the calls, contacts and bookmarks lists show, made once on a load thread and never
// changed afterwards: the records, each record's table values and sort keys (by key), and
// each record's search text. A listing is the indexes of the rows shown, in table order,
// built on a worker from a snapshot and swapped in on the main thread, so the table never
// waits for a search or a sort.
//
// Threads: the snapshot is immutable and shared freely; buildListing runs on any thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class LoadThreads;

template <class Record>
struct RecordListing
{
    QList<std::shared_ptr<Record>> records;
    QList<QVariantMap> rows;  // the table's values and the sort keys of each record
    QStringList searchTexts;  // each record's search text (RecordListing::searchForm applied)
};

template <class Record>
using RecordListingPtr = std::shared_ptr<const RecordListing<Record>>;

namespace Listing {

// A text as searches compare it: lower-cased and compatibility-decomposed, so precomposed
// and decomposed accented letters find each other.
QString searchForm(const QString &text);

struct Request
{
    QString needle;                  // searchForm of the search text; empty: every row
    std::function<bool(int)> keep;   // the group filter; null: every row
    QString sortKey;                 // the row value to sort by; empty: source order
    Qt::SortOrder order = Qt::AscendingOrder;
    std::function<bool()> cancelled; // polled between rows; null: never
};

// The indexes of the rows that `request` keeps and whose search text holds the needle,
// sorted stably by the sort key (numbers as numbers, texts case-insensitively). A cancelled
// build answers what it has, unsorted; its caller drops it.
QList<int> build(const QList<QVariantMap> &rows, const QStringList &searchTexts, const Request &request);

// Builds the listing on a worker counted in `threads` (the list's quit waits for it) and hands
// its rows to `done` on the main thread. Where no thread can start, the listing is built here
// instead: a list shown late beats none. `what` names the list in the log line that says so.
void buildOnWorker(const std::shared_ptr<LoadThreads> &threads, const QList<QVariantMap> &rows,
                   const QStringList &searchTexts, const Request &request, const char *what,
                   std::function<void(const QList<int> &)> done);

} // namespace Listing
