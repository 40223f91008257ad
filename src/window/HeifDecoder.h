#pragma once
// HEIC/HEIF pictures (the device's camera format), which QImage does not read: decoded with
// libheif when the build found it. Every picture the program reads goes through it when QImage
// cannot read it: the image service (QtImageConverter) and the pictures of notes and messages
// (NotePictures).
//
// Threads: any; each call has its own libheif context.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace HeifDecoder {

// Whether the data starts as a HEIF file does (an "ftyp" box of a HEIF brand).
bool looksLikeHeif(const QByteArray &data);
// The primary picture, with its stored turn and mirror applied or not; null when it does not
// decode (or the build has no libheif).
QImage decode(const QByteArray &data, bool applyTransformations);
// The orientation (1 to 8) its EXIF block stores, 1 when none; 0 when it does not decode.
int orientation(const QByteArray &data);
// The size the file's primary picture is drawn at (its turn applied), read from its boxes
// without decoding it; nothing when `path` holds no HEIF picture (or the build has no libheif).
std::optional<QSize> storedSize(const QString &path);

} // namespace HeifDecoder
