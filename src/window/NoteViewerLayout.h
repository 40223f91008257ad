#pragma once
// The note viewer's and the note editor's layout of a body. The main thread lays a body out only
// in a configuration (width, font) whose cost is known: a body read as plainly cheap
// (shell/LayoutEstimate.h) at any width, one shown flattened (its text weighed by what it costs,
// shell/TextShape.h) at any width no narrower than the estimate reckons at, and a doubtful one
// only at a width and in a font the measuring child (window/NoteLayoutProbe.h) laid it out in
// within its budget. The view wraps such a body's lines at that width whatever its own size; a
// resize or a zoom (Ctrl+wheel, within kMostZoomOut to kMostZoomIn points) asks the child about
// the new width or font first, and the old layout stays on show meanwhile, or for good when the
// new one does not fit.
//
// What is shown is the body's one verdict (shell/NoteVerdict.h), decided on a worker when it is
// not known at once, and always for a body with pictures, which are sized from their files'
// headers there. The view loads no picture file itself: its text is placed first, each picture
// a placeholder naming its file, and the pictures are given to it as a worker decodes them at
// the size they are drawn at (window/NotePictures.h), so a body is never blank while its
// pictures decode. A newer body shown (or none) stops both workers and drops their answers. A
// note opens at its top. The editor's view is always laid out at the verdict's editor width in
// the window's font, and does not zoom. Main thread.

#include "shell/NoteVerdict.h"

#include <QString>

#include <functional>

class FRWebView;

namespace NoteViewerLayout {

// A message's page (the one-row message views) is shown as a note in the viewer is, without
// the notice (it speaks of notes), and keeps the words the view holds until the page replaces
// them.
enum class Use { Viewer, Editor, Message };

inline constexpr int kMostZoomIn = 8;   // points more than the view's own font
inline constexpr int kMostZoomOut = -4; // points fewer

// `folder` holds the pictures the body names. A body shown flattened has the notice above it
// in the viewer (the editor leaves it out: it would become part of the note). `shown` runs once
// the body is in the view, at once or after its measuring (not when another body replaced it).
void show(FRWebView &view, const QString &body, const QString &folder, Use use = Use::Viewer,
          std::function<void(const NoteVerdict::Verdict &)> shown = {});
// Empties the view, and stops what was asked for the body it showed.
void clear(FRWebView &view);

// What every view asked of its workers stops, and this waits for them to end (bounded as the
// lists' loads are, personal/LoadThreads.h): the quit calls it before the fonts, the image
// readers and the pictures' folder go. False when some still run at the bound.
bool endForQuit();
// The name of those workers' threads, as a look at the process shows it.
inline constexpr char kLayoutThreadName[] = "note layout";

} // namespace NoteViewerLayout
