#pragma once
// The styled text of a word-processing document in the Office Open XML format (.docx): the
// paragraphs of its main part with their alignment and first-line indent, the runs' fonts
// (bold and italic as "-Bold"/"-Italic" after the name, as the RTF reader writes them), sizes,
// underlines and colours, tabs and breaks, and links to outside addresses. Pictures and
// other parts are not read.
//
// The archive is read from memory with libzip; no part is inflated past a fixed size, so a
// small archive that expands to gigabytes is refused. The XML is read with QXmlStreamReader,
// which expands no external entity. Stateless; any thread.

#include "platform/TypedStream.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace DocxReader {

std::optional<TypedAttributedString> read(const QByteArray &docx, QString *error = nullptr);
std::optional<TypedAttributedString> readFile(const QString &path, QString *error = nullptr);

} // namespace DocxReader
