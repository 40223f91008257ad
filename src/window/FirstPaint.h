#pragma once
// Runs a piece of launch work once a window has been painted for the first time, so what a
// person sees first is not held up by it. The work runs from the event loop after the paint
// pass that first reached the window (any of its widgets) and what was queued during it, or
// after `fallbackMs` when
// the window is not painted by then (started minimised, say); exactly once either way, and
// never after `window` is gone. Main thread.

#include <functional>

class QWidget;

void runAfterFirstPaint(QWidget *window, std::function<void()> work, int fallbackMs = 2000);
