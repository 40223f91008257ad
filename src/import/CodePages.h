#pragma once
// Byte encodings the imported documents come in: Mac OS Roman (our own table, so it never
// depends on which encodings the Qt build carries), Windows 1252, strict UTF-8, and any other
// the platform's converter knows by name. Stateless; any thread.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace CodePages {

QString macRoman(QByteArrayView bytes);
QString windows1252(QByteArrayView bytes);
// nullopt when the bytes are not well-formed UTF-8.
std::optional<QString> strictUtf8(QByteArrayView bytes);
// The bytes in the encoding named as web pages and documents name them ("utf-8",
// "windows-1252", "macintosh", "shift_jis", ...); nullopt for a name no converter knows or
// bytes it cannot read.
std::optional<QString> decode(QByteArrayView bytes, const QString &name);

} // namespace CodePages
