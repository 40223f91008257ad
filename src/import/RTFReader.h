#pragma once
// Our reader of RTF documents into styled text, for notes made from dropped rich text and
// from .rtf and .rtfd files. It reads the part of RTF that word processors and the system's
// text views write for styled text:
//   - text, \par and \line (new lines), \tab, \uN with \ucN, \'hh in the document's code page
//     (\ansicpg, \mac, \pc, \pca), the symbols \~ \- \_ \{ \} \\ and the typographic words;
//   - the font table (\fN \deffN \fsN), bold and italic as "-Bold", "-Italic" or
//     "-BoldItalic" after the font's name, \ul, the colour table (\cfN), \plain and \pard,
//     alignment (\ql \qr \qc \qj) and first-line indents (\fiN);
//   - links ({\field{\*\fldinst HYPERLINK "..."}{\fldrslt ...}});
// and skips what it does not show (pictures, style sheets, document information, every
// \* destination, \binN data).
//
// The styled text carries the attributes shell/RichTextConverter reads. Input that is not RTF,
// ends inside a group, or nests deeper than a fixed cap is refused with an error text; every
// count and number it holds is bounded. Stateless; any thread.

#include "platform/TypedStream.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace RTFReader {

std::optional<TypedAttributedString> read(const QByteArray &rtf, QString *error = nullptr);

// The text of an .rtfd package: its "TXT.rtf".
std::optional<TypedAttributedString> readPackage(const QString &path, QString *error = nullptr);

} // namespace RTFReader
