#pragma once
// Tests wait on conditions, never on fixed sleeps: this turns the calling thread's event loop
// (so queued main-thread work runs) until `done` holds or the time runs out.

#include <functional>

// A time limit already stretched for this build (see scaledTimeoutMs). Its own type, so a
// limit is never stretched twice: waitUntil stretches what it is given and refuses these.
struct ScaledMs
{
    int ms;
    operator int() const { return ms; }
};

// `timeoutMs` is as a plain build needs it; the wait stretches it for this build.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);
bool waitUntil(const std::function<bool()> &done, ScaledMs) = delete;

// A test's time limit as this build needs it, for every limit that is not a waitUntil's:
// sanitizer builds run many times slower, so there every limit is stretched. A wait that
// succeeds still ends as soon as it holds; a window in which nothing may happen is stretched
// alike, which only makes it stricter.
ScaledMs scaledTimeoutMs(int timeoutMs);
