#pragma once
// The pictures of a note's document: sized from their files' headers and decoded at the size
// they are drawn at, away from the main thread, so the text layout never decodes a file. A
// camera's photo decoded whole costs the thread that lays it out most of a second, at every
// layout and repaint; decoded scaled (a JPEG is scaled as it is decoded) it costs a tenth of
// that once, on a worker, and the document draws it as it is.
//
// The written body (shell/WrittenHTML.h) names each picture found with the size it is drawn
// at; decoded() gives one picture for each, from a cache kept by file and size, and give()
// hands them to the document before its HTML is set. A picture that cannot be decoded (too
// large, or damaged) is a placeholder of its size that names it.
//
// storedSize() and decoded() read files: any thread but the main. give() any thread.

#include "shell/WrittenHTML.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QTextDocument;

namespace NotePictures {

// A picture stored with more pixels than this is not decoded (a placeholder stands in).
inline constexpr qint64 kMostStoredPixels = 120'000'000;
// What the decoded pictures kept for the process may hold, in bytes.
inline constexpr qint64 kMostKeptBytes = 192ll << 20;

// The stored size of the picture `source` names (relative to `folder`, by DisplayFiles'
// rule: only a regular file inside the folder), read from its header; nothing when there is
// no such file or no picture in it.
std::optional<QSize> storedSize(const QString &source, const QString &folder);

// Installs storedSize as core's sizer of note pictures (start-up).
void install();

// One picture for each of `shown`'s, in order: decoded from its file in `folder` at the size
// it is drawn at, or its placeholder. Asks `stop` (may be null) before each picture; stopped,
// it gives what it has decoded so far.
QList<QImage> decoded(const WrittenHTML::Layout &shown, const QString &folder, const std::function<bool()> &stop = {});

// Gives `document` (its base URL set, its HTML not yet) the pictures `shown` names: `pictures`
// as decoded() gave them.
void give(QTextDocument &document, const WrittenHTML::Layout &shown, const QList<QImage> &pictures);

// The placeholder of a picture that is not shown: its size, framed, with its name.
QImage placeholder(const QString &source, QSize size);

} // namespace NotePictures
