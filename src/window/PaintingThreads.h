#pragma once
// The window's painting splits large fills, blends and image conversions over the threads of
// Qt's global pool, and waits for every piece. When the pool has to start a thread for a
// piece and the system refuses it (the process is at its thread or memory limit), the
// piece is lost and the paint waits forever: the window freezes.
//
// keepPaintingThreads() has the pool start all of its threads now, while threads can still
// be had, and keep them for the life of the process; the pool then never needs a new one
// and a refusal later can no longer freeze a paint. It never blocks its caller. A thread
// the system refuses already now is counted by the pool as busy for good: pieces then queue
// for the threads that did start instead of waiting for one that never comes.
//
// Threads: the main thread, before the first window paints; later calls do nothing.

namespace PaintingThreads {

void keepPaintingThreads();

} // namespace PaintingThreads
