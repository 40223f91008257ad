#pragma once
// An archive database in the archive folder before the program starts, where the program
// finds archives as it starts: made with the archive's own schema, then `sql` run in it.

#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSchema.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>
#include <sqlite3.h>

inline void writeArchiveBeforeStart(const QString &key, const QString &name, const QByteArray &sql)
{
    ASSERT_TRUE(QDir().mkpath(archiveFolderPath()));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(archiveFolderPath() + "/" + key + ".db").constData(), &db), SQLITE_OK);
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    ArchiveSchema::Outcome outcome;
    ASSERT_EQ(ArchiveSchema::createOrUpgrade(db, name, &outcome), 0);
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}
