#pragma once
// The attribute keys of a note's styled text (a TypedAttributedString), in one place: the
// newest-generation decoder writes them (NoteDocument), the notes reading adds the links
// and written attachment files (AppController+Notes.cpp), and the HTML writer reads them
// (NoteHTMLWriter).

#include <QString>

namespace NoteAttributes {

// QVariantMap: "name" (QString, e.g. "Helvetica-Bold"), "size" (double, points), "hints" (int).
inline constexpr char kFont[] = "TTFont";
// int: 1 bold, 2 italic, 3 both.
inline constexpr char kWeight[] = "TTFontWeight";
// int: nonzero underlines.
inline constexpr char kUnderline[] = "TTUnderline";
// QVariantMap: "red", "green", "blue", "alpha" (double, 0 to 1).
inline constexpr char kColor[] = "TTColor";
// QString: the URL the run links to.
inline constexpr char kLink[] = "NSLink";
// QVariantMap: "identifier" and "type" (QString) of the attachment at the run's U+FFFC.
inline constexpr char kAttachment[] = "NSAttachment";
// QString: the path of the attachment's file as written into the temporary folder.
inline constexpr char kAttachmentFile[] = "QNAttachmentFile";

// The same names as the maps' keys, made once: a look-up or insert with a Latin-1 name makes a
// string of it each time, several times for every run of every note a load decodes and writes.
namespace Key {
inline const QString kFont = QString::fromLatin1(NoteAttributes::kFont);
inline const QString kWeight = QString::fromLatin1(NoteAttributes::kWeight);
inline const QString kUnderline = QString::fromLatin1(NoteAttributes::kUnderline);
inline const QString kColor = QString::fromLatin1(NoteAttributes::kColor);
inline const QString kLink = QString::fromLatin1(NoteAttributes::kLink);
inline const QString kAttachment = QString::fromLatin1(NoteAttributes::kAttachment);
inline const QString kAttachmentFile = QString::fromLatin1(NoteAttributes::kAttachmentFile);
} // namespace Key

} // namespace NoteAttributes
