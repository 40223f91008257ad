#pragma once
// Reading a file a user dropped or chose for import: only a regular file (links followed, so
// a dropped link imports what it leads to), never a pipe or device node, and never more than
// kMaxBytes, so a huge file is refused instead of exhausting memory. Any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace ImportFile {

inline constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

// The file's bytes; nullopt with *error when it is no regular file, cannot be read or is too big.
std::optional<QByteArray> read(const QString &path, QString *error = nullptr, qint64 maxBytes = kMaxBytes);

} // namespace ImportFile
