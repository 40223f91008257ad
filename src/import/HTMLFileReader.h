#pragma once
// The text of an HTML file imported as a note, in the encoding the file declares: a byte-order
// mark first, then a meta charset in its head (either form of the tag), then UTF-8 when the
// bytes are well-formed UTF-8, else Mac OS Roman, which reads any bytes. Any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace HTMLFileReader {

QString decode(const QByteArray &bytes);
// The file's text; nullopt with *error when it cannot be read (ImportFile's rules).
std::optional<QString> read(const QString &path, QString *error = nullptr);

} // namespace HTMLFileReader
