#include "personal/EditedRows.h"

#include "archive/ArchiveDates.h"
#include "archive/ArchiveSql.h"
#include "device/AppController.h"
#include "extract/DeviceDatabase.h"
#include "extract/Notes.h"
#include "shell/VarnekLogger.h"

#include <QHash>

#include <memory>

#include <sqlite3.h>

namespace {

// As the messages reader: a date past this counts nanoseconds.
constexpr qint64 kNanosecondDates = 100000000000000000LL;
// Message generations from this one on build a message's text from its parts.
constexpr int kFirstVersionWithParts = 10;

bool sameSecond(const QDateTime &a, const QDateTime &b)
{
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || a.toSecsSinceEpoch() == b.toSecsSinceEpoch();
}

// One fetched database, opened once for every entry on it.
class RowReader
{
public:
    RowReader(const QString &devicePath, const QString &copy)
    {
        if (const int rc = mDb.open(copy); rc != SQLITE_OK) {
            VarnekLog("Apply: %s cannot be read to match the edits (%d) %s", qUtf8Printable(devicePath), rc,
                      qUtf8Printable(mDb.message()));
            return;
        }
        mVersion = AppController::getClientVersion(mDb.handle());
        const auto column = [this](const char *table, const char *name) {
            return mDb.column(QLatin1String(table), QLatin1String(name));
        };
        QString sql;
        if (devicePath == SyncList::kCallDB) {
            mTable = Table::Call;
            mHighest = Notes::kHighestCallsVersion;
            sql = QStringLiteral("SELECT %1, %2 FROM call WHERE rowid=?").arg(column("call", "date"), column("call", "address"));
        } else if (devicePath == SyncList::kSMSDB) {
            mTable = Table::Message;
            mHighest = Notes::kHighestMessagesVersion;
            sql = QStringLiteral("SELECT %1, %2, %3 FROM message WHERE rowid=?")
                      .arg(column("message", "date"), column("message", "address"), column("message", "text"));
        } else if (devicePath == SyncList::kNotesDB) {
            mTable = Table::Note;
            mHighest = Notes::kHighestNotesVersion;
            // The date the notes list shows: the modification date from version 5 on.
            sql = QStringLiteral("SELECT %1, %2 FROM Note WHERE rowid=?")
                      .arg(column("Note", mVersion >= 5 ? "modification_date" : "creation_date"), column("Note", "title"));
        } else {
            return;
        }
        if (mStatement.prepare(mDb.handle(), sql.toUtf8().constData()) != SQLITE_OK)
            VarnekLog("Apply: rows of %s cannot be read (%d) %s", qUtf8Printable(devicePath), mStatement.rc(),
                      sqlite3_errmsg(mDb.handle()));
    }

    // Whether the entry's operation refuses this database before writing anything.
    bool refusedAnyway() const { return mStatement.ok() && mVersion > mHighest; }

    EditedRows::Verdict check(const SyncEntry &entry)
    {
        if (!mStatement.ok())
            return EditedRows::Verdict::Gone;
        mStatement.reset();
        mStatement.bind(1, entry.rowid);
        if (mStatement.step() != SQLITE_ROW)
            return EditedRows::Verdict::Gone;
        sqlite3_stmt *row = mStatement.get();
        const RowIdentity &chosen = *entry.row;
        bool same = false;
        switch (mTable) {
        case Table::Call:
            same = sameSecond(ArchiveDates::fromSeconds(sqlite3_column_double(row, 0)), chosen.date)
                   && ArchiveSql::text(row, 1) == chosen.who;
            break;
        case Table::Message: {
            qint64 date = sqlite3_column_int64(row, 0);
            if (date > kNanosecondDates)
                date /= 1000000000;
            same = sameSecond(ArchiveDates::fromSeconds(double(date)), chosen.date) && ArchiveSql::text(row, 1) == chosen.who
                   && (mVersion >= kFirstVersionWithParts || ArchiveSql::text(row, 2) == chosen.text);
            break;
        }
        case Table::Note:
            same = sameSecond(ArchiveDates::from2001(sqlite3_column_double(row, 0)), chosen.date)
                   && ArchiveSql::text(row, 1) == chosen.who;
            break;
        }
        return same ? EditedRows::Verdict::Matches : EditedRows::Verdict::Differs;
    }

private:
    enum class Table { Call, Message, Note };

    DeviceDatabase mDb;
    SqlStatement mStatement;
    Table mTable = Table::Call;
    int mVersion = 0;
    int mHighest = 0;
};

} // namespace

EditedRows::Finding EditedRows::firstUnmatched(const QList<SyncEntry> &entries,
                                               const std::function<QString(const QString &devicePath)> &copyOf)
{
    QHash<QString, std::shared_ptr<RowReader>> readers;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const SyncEntry &entry = entries[i];
        if (!entry.row)
            continue;
        std::shared_ptr<RowReader> &reader = readers[entry.db];
        if (!reader)
            reader = std::make_shared<RowReader>(entry.db, copyOf(entry.db));
        if (reader->refusedAnyway())
            continue;
        if (const Verdict verdict = reader->check(entry); verdict != Verdict::Matches) {
            VarnekLog("Apply: %s of row %lld no longer matches the device (%s)", qUtf8Printable(entry.itemKey()),
                      static_cast<long long>(entry.rowid), verdict == Verdict::Gone ? "gone" : "differs");
            return {i, verdict};
        }
    }
    return {};
}
