#pragma once
// A note body as the phone's notes app of the older notes database writes it, from the text
// the note editor holds. The phone keeps a note as a run of simple elements, one line a
// <div>, an empty line <div><br></div>, lists as <ul>/<ol> of <li>, bold, italic,
// underline and strike-through as <b>, <i>, <u>, <strike>, links as <a href>; repeated
// spaces as &nbsp; and tabs in a white-space:pre span, so they survive the phone's HTML view.
// A table a note came with is kept as <table> of <tr> and <td> (with their spans), so saving an
// edit never drops it. Nothing else: no document, head or style sheet, which the phone would show or keep.
//
// A body the phone wrote, opened in the editor and written again unchanged, comes back as it
// was; the text of what is written reads back the same. Main thread (QTextDocument).

#include "shell/WrittenHTML.h"

#include <QString>

class QTextDocument;

namespace NoteMarkup {

QString fromDocument(const QTextDocument &document);

// Shows a body known to be markup, as showBody does without the notice. The phone's view takes
// a <br> that ends a line as holding the line open, not as a line of its own (an empty line is
// <div><br></div>); Qt's reads it as one more line, so every such break is taken out again.
void setMarkup(QTextDocument &document, const QString &markup);

// Puts a body as WrittenHTML::forLayout gives it into `document`, as the viewer, the editor and
// the measuring of its layout (window/NoteLayoutProbe.h) do, without undo steps.
void show(QTextDocument &document, const WrittenHTML::Layout &shown);

} // namespace NoteMarkup
