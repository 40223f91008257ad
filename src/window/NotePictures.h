#pragma once
// The pictures of a shown body (a note's, or a message's page): sized from their files' headers
// and decoded at the size they are drawn at, away from the main thread, so the text layout never
// decodes a file. A camera's photo decoded whole costs the thread that lays it out most of a
// second, at every layout and repaint; decoded scaled (a JPEG is scaled as it is decoded) it
// costs a tenth of that once, on a worker, and the document draws it as it is. HEIC pictures,
// which Qt does not read, decode through the program's own decoder (window/HeifDecoder.h).
//
// The written body (shell/WrittenHTML.h) names each picture with the size it is drawn at. A
// view places the text first, each picture a placeholder naming its file (placeholders()), and
// then is handed the pictures one file at a time as they are decoded (decodeEach()): each file
// once, at the largest size it is drawn at, the document scaling it for the others. What is
// decoded is kept for the process by file; a decode under way is shared by every view and
// printout that asks for the same file meanwhile, never made twice. A picture that cannot be
// drawn (missing, unreadable, too large) stays its placeholder.
//
// storedSize(), decodeEach() and decoded() read files: any thread but the main. placeholders()
// and give() any thread.

#include "shell/LayoutEstimate.h"
#include "shell/WrittenHTML.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTextDocument;

namespace NotePictures {

// A picture stored with more pixels than this is not decoded (a placeholder stands in).
inline constexpr qint64 kMostStoredPixels = 120'000'000;
// What the decoded pictures kept for the process may hold, in bytes.
inline constexpr qint64 kMostKeptBytes = 192ll << 20;
// A placeholder is drawn no larger than this on its longer side; the document scales it.
inline constexpr int kMostPlaceholderSide = LayoutEstimate::kPlaceholderSide;
// A HEIC file larger than this is not read.
inline constexpr qint64 kMostHeifBytes = 256ll << 20;

// The stored size of the picture `source` names (relative to `folder`, by DisplayFiles' rule:
// only a regular file inside the folder; spaces around the name are no part of it), read from
// its header; nothing when there is no such file or no picture in it.
std::optional<QSize> storedSize(const QString &source, const QString &folder);

// Installs storedSize as core's sizer of note pictures (start-up).
void install();

// Decodes the pictures `shown` names from their files in `folder`, each file once at the
// largest size it is drawn at, in the order they are shown, and hands each to `arrived` as it
// is decoded (on the calling thread) with every source that names that file. A file another
// thread is decoding meanwhile at that size or larger is waited for and shared. A picture that
// cannot be decoded arrives as its placeholder; one whose file is not there is not decoded (it
// stays the placeholder it was given). Asks `stop` (may be null) before each file and while it
// waits for another's decode; stopped, it returns without handing over the rest.
void decodeEach(const WrittenHTML::Layout &shown, const QString &folder, const std::function<bool()> &stop,
                const std::function<void(const QStringList &sources, const QImage &picture)> &arrived);

// One picture for each of `shown`'s, in order, by decodeEach's rules (a file shown at several
// sizes is the same picture for each), or its placeholder. Stopped, it gives what it has so far.
QList<QImage> decoded(const WrittenHTML::Layout &shown, const QString &folder, const std::function<bool()> &stop = {});

// The placeholder of each of `shown`'s pictures, in order: what a view shows until it arrives.
QList<QImage> placeholders(const WrittenHTML::Layout &shown);

// Gives `document` (its base URL set) the pictures `shown` names: `pictures` as decoded() or
// placeholders() gave them. A source named at two sizes is drawn from the larger.
void give(QTextDocument &document, const WrittenHTML::Layout &shown, const QList<QImage> &pictures);
// Gives `document` the one picture of every source in `sources`, in place of what it had.
void give(QTextDocument &document, const QStringList &sources, const QImage &picture);

// The placeholder of a picture that is not shown (yet): framed, with its file's name, in the
// proportions of `size`, no larger than kMostPlaceholderSide.
QImage placeholder(const QString &source, QSize size);

// For tests: runs on the decoding thread before each file is decoded (not for one found kept
// or decoded by another), with its path. A test holds decodes there to see a body while its
// pictures are on their way, and counts them. Null (the default) does nothing.
void setBeforeDecode(std::function<void(const QString &path)> hold);

} // namespace NotePictures
