#pragma once
// Where a top-level window may stand: `content` (its content rectangle) moved, and shrunk as
// far as its least size lets it, so that the window with the frame the window manager draws
// lies wholly on the available part of the screen it is on. Main thread.

#include <QRect>

class QWidget;

QRect onScreen(const QWidget &window, const QRect &content);
