#pragma once
// One verdict per note body: whether the note viewer, the note editor, a printout and a Copy or
// drag of notes give it formatted (HTML we wrote, or a plain body's own text) or flattened, so
// none gives a note formatted that another gives flattened. A body is read by WrittenHTML; one
// past its bounds is flattened, one plainly cheap formatted, and a doubtful one measured once in
// a few fixed configurations (a narrow view's width, the editor's, a page), each of which must
// lay out within the measuring's budget: which configurations does not depend on who asks
// first, and an ordinary note takes a fraction of the budget, so the verdict is the same from
// run to run and on a quiet or a loaded machine. The measured answer is kept for the process
// (by the digest of what was measured: the body as written, its pictures with the sizes they
// are drawn at), so the viewer, the editor and the printout share it, a body measured without
// its pictures is measured again where they are shown, and a Copy or drag follows it once it
// is known.
//
// A body's pictures are part of what it costs: read with the pictures' folder, each picture
// found there is sized from its file's header (by the sizer the window installs) and weighed
// by the pixels it is drawn at. Reading files is for workers: the main thread reads a body
// without its folder.
//
// The measuring itself lies outside core: the window installs it (window/NoteLayoutProbe.h).
// of() waits for it and must not be called on the main thread; measured() never waits (its
// lock is only ever held for a lookup or an insertion, and the main thread only tries it).
// Any thread otherwise.

#include "shell/WrittenHTML.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace NoteVerdict {

// The configurations a doubtful body is measured in for its verdict, all in the window's font:
// a view at the narrow width the estimate reckons at, the note editor (whose text is always
// laid out at this width), and a page of US Letter less an inch on every side.
inline constexpr qreal kNarrowWidth = 300;
inline constexpr qreal kEditorWidth = 500;
inline constexpr qreal kPageWidth = 468;
inline constexpr qreal kPageHeight = 648;

// Whether a note body is shown as HTML (it holds markup or entities) or as plain text.
bool isMarkup(const QString &body);

// What shows a body: formatted, or flattened (its text, perhaps cut where it is shown).
struct Verdict {
    WrittenHTML::Layout shown; // never to be measured again
    bool markup = false;
    // A markup body's text and pictures as a reader is meant to see them (shell/NoteText.h),
    // for the view that shows it to tell whether it dropped any; empty for a plain body.
    QString seen;
    bool formatted() const { return !shown.flattened; }
    // The view holds all the note is: formatted and not cut, or a plain body's whole text.
    // Only such a note may be edited and saved from the view (when it also shows all).
    bool whole() const { return !shown.partial && (formatted() || !markup); }
    // Whether a view whose document's plain text is `shownText` shows all of the body's text
    // and pictures: markup the document does not show may hold words it drops.
    bool showsAll(const QString &shownText) const;
};

// The body as WrittenHTML reads it: `measure` set when a measuring must decide. With a
// `folder`, its pictures are sized from their files there (never on the main thread, which
// reads without one).
WrittenHTML::Layout read(const QString &body, bool notice, const QString &folder = {});
// Whether a body holds a picture (read on the main thread: its pictures are then to be sized
// on a worker before it is shown).
bool hasPictures(const WrittenHTML::Layout &read);
// The verdict of a body read, once it is known whether its measuring found every configuration
// laid out within the budget. For a view: it reads the body's text again for `seen`.
Verdict decide(const QString &body, const WrittenHTML::Layout &read, bool laidOut);

// Whether a doubtful body read so (with its pictures or without) was found laid out, when it
// was measured before.
std::optional<bool> measured(const WrittenHTML::Layout &read);
// Keeps a doubtful body's measured answer for the rest of the process.
void remember(const WrittenHTML::Layout &read, bool laidOut);

// Measures a body read, in the verdict's configurations, its pictures from `folder`: one
// answer per configuration, nothing when it was stopped or could not measure. Installed by
// the window at start-up.
using Measurer = std::function<std::optional<std::vector<bool>>(
    const WrittenHTML::Layout &read, const QString &folder, const std::function<bool()> &stop)>;
void installMeasurer(Measurer measurer);
// The stored size of the picture `source` names in `folder` (window/NotePictures.h).
// Installed by the window at start-up; without it no picture is sized.
using PictureSizer = std::function<std::optional<QSize>(const QString &source, const QString &folder)>;
void installPictureSizer(PictureSizer sizer);

// The verdict, measuring the body (and keeping the answer) when it was not before; a body
// whose measuring was stopped, or could not be made, is flattened (and measured again next
// time). Its pictures are those of `folder`. Waits for the measuring: never on the main thread.
Verdict of(const QString &body, const QString &folder, bool notice = true, const std::function<bool()> &stop = {});

// As a printout puts the body among others: the verdict when it is known or can be measured
// here (off the main thread, its pictures from `folder`, the measuring ended by `stop`), else
// the body as read (a main thread's reading of a doubtful body says it is to be measured).
WrittenHTML::Layout layoutFor(const QString &body, const QString &folder, const std::function<bool()> &stop = {});

// What a Copy or drag of a markup body carries: the HTML we wrote, unless its verdict is
// flattened (the copy then holds its whole text, never cut). Nothing lays a copy out, so a
// body not measured yet is not measured for it (that takes a fraction of a second a body, and
// a Copy may take hundreds): it is copied as written, as its verdict will most likely be.
// Never waits.
std::optional<QString> copiedHTML(const QString &body);

} // namespace NoteVerdict
