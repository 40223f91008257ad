#pragma once
// The thumbnails of picture and video bubbles as the messages table shows them. A part's
// thumbnail lives in the archive (or a backup); reading it and decoding it at every paint put a
// database read and a JPEG decode per bubble on the main thread each time the table was drawn
// (a scroll, a hover, a row handed over by a load). Here it is read and decoded on one of the
// list's workers, scaled as it is decoded to the bubble's height in pixels, and kept by part
// within a bound; the table draws what is kept and the spinner while it is on its way, and is
// told (the list's onThumbnail) when it arrives.
//
// shown() is the main thread's and takes no lock. decode() is any thread's: printing decodes
// there at its own resolution.

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class FRMMSInfo;
class SMSDataController;

namespace BubbleThumbnails {

// What is kept for the process, in bytes of decoded pictures.
inline constexpr qint64 kMostKeptBytes = 64ll << 20;

// The thumbnail of `part` (a picture or video whose thumbnail is made) to draw `heightPixels`
// high: what is kept, when anything is (a null picture: none could be made, the bubble shows
// its icon). Kept at another height, or not kept, it is asked of `list`'s workers and what is
// kept (or nothing) is drawn meanwhile. Main thread.
std::optional<QImage> shown(const std::shared_ptr<FRMMSInfo> &part, int heightPixels, SMSDataController &list);

// The picture in `bytes` scaled as it is decoded to `heightPixels` high (never enlarged; whole
// when 0); null when it is no picture or too large to decode. Any thread.
QImage decode(const QByteArray &bytes, int heightPixels);

// For tests: runs in decode(), on the decoding thread, with the picture's stored size and the
// height asked. Null (the default) does nothing.
void setBeforeDecode(std::function<void(QSize stored, int heightPixels)> hook);

} // namespace BubbleThumbnails
