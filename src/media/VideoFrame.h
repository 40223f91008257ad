#pragma once
// One still picture of a video file: the frame at half the video's length (where the file cannot
// seek, the frame reached by decoding to that time, else the last one decoded), turned upright as
// the video's display matrix says, as a binary PPM (P6, 8 bits a channel). Empty when the file
// holds no video stream that decodes.
//
// Part of the codec module (MediaCodecs.cpp loads it); any thread.

#include <QByteArray>
#include <QString>

namespace VideoFrame {

QByteArray middleFrameAsPPM(const QString &path);

} // namespace VideoFrame
