#pragma once
// What of a note body a reader is meant to see, to tell whether a view left some of it out:
// the text of the body's parse tree (shell/HTMLParse.h) and its pictures, reduced to what a text
// view must keep of them. A view can drop a word without a trace (markup it does not show, such
// as <template>, <math> or <svg>, is left out of what it is given); an editor that holds less
// than the note must never save it.
//
// Every character but white space, controls and noncharacters counts, in order, and each
// picture as U+FFFC (the text document's own stand-in for one). Text the phone never shows as
// the note's (inside head, title, style and script) does not count. Stateless; any thread.

#include <QString>
#include <QStringView>

struct _xmlNode;

namespace NoteText {

// The body's text as its parse tree holds it, with its pictures, reduced.
QString seen(QStringView markup);
// The same of one element of a body's parse tree (shell/HTMLParse.h), with what it holds.
QString seenIn(const _xmlNode *element);
// The same of text as a body spells it between its tags, its character references read.
QString seenInText(QStringView spelled);
// Plain text (a document's) reduced the same way.
QString kept(QStringView text);
// Whether `shown` (a view's plain text) holds all of `seen`, in order; it may hold more.
bool holdsAll(const QString &seen, QStringView shown);

} // namespace NoteText
