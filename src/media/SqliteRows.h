#pragma once
// Small helpers of the catalogue readers for one prepared statement: the statement finalized
// on every path, and column values read with their byte counts (so a NUL byte inside a text
// neither cuts nor runs past it). Threads: the statement's.

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql) { mCode = sqlite3_prepare_v2(db, sql, -1, &mStatement, nullptr); }
    ~SqliteStatement() { sqlite3_finalize(mStatement); }
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    int prepareCode() const { return mCode; }
    bool ok() const { return mCode == SQLITE_OK && mStatement; }
    sqlite3_stmt *get() const { return mStatement; }
    int step() { return sqlite3_step(mStatement); }

    bool isNull(int column) const { return sqlite3_column_type(mStatement, column) == SQLITE_NULL; }
    QString text(int column) const
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(mStatement, column));
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(mStatement, column)) : QString();
    }
    // The column's text as its UTF-8 bytes, valid until the next step; empty for NULL.
    QByteArrayView utf8(int column) const
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(mStatement, column));
        return bytes ? QByteArrayView(bytes, sqlite3_column_bytes(mStatement, column)) : QByteArrayView();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(mStatement, column); }
    double real(int column) const { return sqlite3_column_double(mStatement, column); }

private:
    sqlite3_stmt *mStatement = nullptr;
    int mCode = SQLITE_ERROR;
};
