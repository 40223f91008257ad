#pragma once
// A note body as the phone's notes app of the older notes database writes it, from the text
// the note editor holds (window/NoteMarkupWriter.h writes the markup).
//
// An edit changes what the person changed and nothing else: a document opened on a body for
// editing (editsBody) keeps the body, cut where its top-level parts are spelled
// (shell/MarkupRegions.h), and marks in the document the first line of each region of parts.
// Written back, every region whose lines write as they did when the body was opened is the
// body's own spelling, byte for byte. A region whose text alone the person changed keeps its
// own markup with the text changed in it (shell/MarkupSplice.h): every tag, attribute and style
// of it stays, those the document cannot hold included (a list's first number, a style the
// document does not read, a field's value), once the body so changed reads back as what the
// document holds. Any other changed region is written from the document, keeping in place what
// of it no view shows (comments, style sheets, markup the document cannot hold). Where the
// document does not read a region as its parts (its text is not theirs), the body is one
// region. A body opened and written again unchanged comes back as it was; the text of what is
// written reads back the same. Main thread (QTextDocument).

#include "shell/WrittenHTML.h"

#include <QString>

class QTextDocument;

namespace NoteMarkup {

QString fromDocument(const QTextDocument &document);

// `document` is about to show `body` (markup) to be edited: the next show() marks its regions,
// and fromDocument() writes back only what changed.
void editsBody(QTextDocument &document, const QString &body);

// Shows a body known to be markup, as showBody does without the notice. The phone's view takes
// a <br> that ends a line as holding the line open, not as a line of its own (an empty line is
// <div><br></div>); Qt's reads it as one more line, so every such break is taken out again.
void setMarkup(QTextDocument &document, const QString &markup);

// Puts a body as WrittenHTML::forLayout gives it into `document`, as the viewer, the editor and
// the measuring of its layout (window/NoteLayoutProbe.h) do, without undo steps.
void show(QTextDocument &document, const WrittenHTML::Layout &shown);

} // namespace NoteMarkup
