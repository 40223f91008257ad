#pragma once
// The main thread's own few device requests on a person's road (a copy's placeholders, an
// upload's free-space and exists checks) are made holding the device lock, taken only by a
// try: a worker may hold it for as long as the phone takes to answer one request, which is
// the whole reply bound when the phone stopped answering. While a worker holds it, the work
// waits its turn on the event loop, so the window stays live; a phone still busy after the
// reply bound gets `busy` instead.

#include <QObject>

#include <functional>

class DeviceLock;

namespace DeviceTurn {

// Runs `work` on the calling (main) thread holding `lock`: now when it is free, else at the
// first of the tries every few milliseconds that finds it free. `busy` runs instead when no
// try did within the reply bound. Both are dropped if `context` goes first. True when `work`
// ran now.
bool run(DeviceLock &lock, QObject *context, std::function<void()> work, std::function<void()> busy);

} // namespace DeviceTurn
