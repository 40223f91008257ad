#pragma once
// The note viewer's layout of a body. A short body whose layout is plainly cheap
// (shell/LayoutEstimate.h) is shown at once; a long one is read on a worker, and a doubtful one
// measured there first, in a child process that can be killed (window/NoteLayoutProbe.h), the
// view empty meanwhile, and shown as it is when it laid out within the budget, else flattened
// under the notice. Showing another body (or none) stops
// a measuring still running for the view, so an old answer never replaces a newer note. Main
// thread.

#include <QString>

class QTextBrowser;

namespace NoteViewerLayout {

// `folder` holds the pictures the body names.
void show(QTextBrowser &view, const QString &body, const QString &folder);
void clear(QTextBrowser &view);

} // namespace NoteViewerLayout
