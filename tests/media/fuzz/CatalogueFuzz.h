#pragma once
// The media catalogue readers' fuzz entry points share this: the bytes go through the reader
// named by the target, which must return (whatever it lists) without crashing, hanging or
// reading out of bounds. SQLite readers get the bytes as a local database file.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Writes the bytes as `name` into a fresh folder and returns its path (empty on failure).
QString fuzzFile(QTemporaryDir &dir, const QByteArray &bytes, const QString &name = QStringLiteral("fuzz.db"));
