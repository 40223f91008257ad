#pragma once
// Note bodies made from what a user drops on the notes list or opens for it: files by their
// extension (text, HTML, RTF, .rtfd, .docx, .doc, PDF, text clippings, and other files whose
// type or creator code says text), rich text and plain text. The window creates the notes
// through the notes list and queues them; this part only reads and converts, so it runs on a
// worker thread (a .doc waits for catdoc) and is tested without a window.
//
// Rich text becomes HTML through shell/RichTextConverter (scale 0.75, or 1.0 for PDF and the
// rich text of a clipping). Stateless; any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace NoteImport {

struct Note
{
    QString body;
    bool isHtml = false;
    QString title; // empty: the note has none
};

// The extended attributes that hold a file's four-character type and creator codes and a
// text clipping's resource fork.
inline constexpr char kTypeAttribute[] = "user.quillon.type";
inline constexpr char kCreatorAttribute[] = "user.quillon.creator";
inline constexpr char kResourceForkAttribute[] = "user.quillon.resource_fork";

// The note a file makes; nullopt when it makes none: an unsupported kind (*error empty) or a
// file that cannot be read (*error says why).
std::optional<Note> noteFromFile(const QString &path, QString *error = nullptr);

// A dropped piece of rich text: an HTML note titled with the start of its text.
std::optional<Note> noteFromRTFData(const QByteArray &rtf, QString *error = nullptr);

// A note title from text: trimmed, at most 49 characters (a character outside the basic
// plane is never cut in half), and only its first line.
QString titleFromText(const QString &text);

// YES when the file's type code is "MSWD" or "TEXT" or its creator code "MSWD" or "ttxt"; NO
// when it has neither attribute.
bool checkForFileType(const QString &path);

} // namespace NoteImport
