#pragma once
// Small videos made by the tests themselves through FFmpeg's MPEG-4 encoder and MP4 writer.

#include <QByteArray>
#include <QColor>
#include <QList>

namespace VideoFixtures {

// An MP4 of `width` x `height` at 10 frames a second: each colour fills an equal share of the
// frames, in order. With `quarterTurns` (1 to 3) the file says it is shown turned that many
// quarter turns clockwise. Empty when the encoder is missing.
QByteArray colourClip(int width, int height, const QList<QColor> &colours, int framesPerColour,
                      int quarterTurns = 0);

} // namespace VideoFixtures
