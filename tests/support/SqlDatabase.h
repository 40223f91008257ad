#pragma once
// Device and archive databases made from SQL scripts, the way tests build their fixtures.
// A program that uses these links SQLite itself: the support library does not, so that the
// programs that never open a database (the crash engine's image list test loads SQLite at run
// time and must find it not yet loaded) do not load it at start.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs `sql` in a new database at `path`; a failing script fails the test with SQLite's words.
bool writeSqlDatabase(const QString &path, const QString &sql);

// The file bytes of a new database made by `sql` (empty when the script failed).
QByteArray sqlDatabaseBytes(const QString &sql);

// The rows `sql` reads from the database at `path` (opened read-only), each row's columns
// joined by "|" (NULL as "NULL"); a statement SQLite refuses reads as one row "ERROR <why>".
QStringList sqlRows(const QString &path, const QString &sql);
