#pragma once
// The photo table's pictures: a decoded thumbnail slot wrapped as a 16-bit image without a
// copy, the row picture with its badges ("video" for movies, "burst" for burst members the
// user did not pick), and our own artwork for the badges and the "outline" placeholder.
//
// Badges are drawn on a copy: the decoded thumbnail never changes, however often a row is
// drawn. Main thread (or the printing thread); the artwork is made once.

#include <QImage>

struct PhotoPixels;
class FRPhotoInfo;

namespace PhotoImage {

// The pixels as an RGB555 image over the same bytes (read-only; it keeps them alive).
QImage wrap(const PhotoPixels &pixels);
// The row picture of `photo` from its thumbnail: movies and badged burst members scaled so
// the longer side is 61, with their badges drawn in. The thumbnail itself is left as it is.
QImage badged(const QImage &thumbnail, const FRPhotoInfo &photo);
// Our artwork: "video" (16 x 10), "burst" (16 x 12), "outline" (the row without a picture).
QImage namedImage(const QString &name);

} // namespace PhotoImage
