#pragma once
// The note viewer's and the note editor's layout of a body. A short body whose layout is plainly cheap
// (shell/LayoutEstimate.h) is shown at once; a long one is read on a worker, and a doubtful one
// measured there first, in a child process that can be killed (window/NoteLayoutProbe.h), the
// view empty meanwhile, and shown as it is when it laid out within the budget, else flattened
// under the notice. Showing another body (or none) stops
// a measuring still running for the view, so an old answer never replaces a newer note. Main
// thread.

#include <QString>

#include <functional>

class QTextBrowser;

namespace NoteViewerLayout {

// `folder` holds the pictures the body names. A body shown flattened has the notice above it
// when `notice` (the editor leaves it out: it would become part of the note). `shown` runs once
// the body is in the view, at once or after its measuring (not when another body replaced it),
// told whether the view holds the body's whole text (WrittenHTML::Layout::partial).
void show(QTextBrowser &view, const QString &body, const QString &folder, bool notice = true,
          std::function<void(bool whole)> shown = {});
void clear(QTextBrowser &view);

} // namespace NoteViewerLayout
