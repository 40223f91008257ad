#include "SqlDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QTemporaryDir>

bool writeSqlDatabase(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    char *message = nullptr;
    const bool made = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
                      && sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
    EXPECT_TRUE(made) << qPrintable(path) << ": " << (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close(db);
    return made;
}

QByteArray sqlDatabaseBytes(const QString &sql)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scratch.db"));
    QFile file(path);
    if (!writeSqlDatabase(path, sql) || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList sqlRows(const QString &path, const QString &sql)
{
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.append(QStringLiteral("ERROR ") + QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return out;
    }
    // The program may be writing the database as it is read: a reader waits for that write
    // to end rather than reading "database is locked" as the contents.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        out.append(QStringLiteral("ERROR ") + QString::fromUtf8(sqlite3_errmsg(db)));
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                columns.append(sqlite3_column_type(statement, i) == SQLITE_NULL
                                   ? QStringLiteral("NULL")
                                   : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i))));
            out.append(columns.join(QLatin1Char('|')));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}
