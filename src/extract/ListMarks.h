#pragma once
// Two marks the list controllers leave for the category requests (AppController+
// CategoryRequests.cpp), each under a leaf lock of its own that is held only briefly.
//
// AddressLoads: the contacts list marks a load pending on the main thread before its thread
// starts, and the thread ends the mark once it holds addressLock (or at once when it could not
// start). The contacts barrier (waitUntilAddressesFinishAndLock) waits, bounded, until no load
// is pending, so a calls or messages load the window started right after a contacts load
// finds the contacts read, not a lock nobody holds yet.
//
// HiddenCalls: calls deleted in the calls list but not yet on the device (the edit queue),
// by their phone and their whole "Call ID". doGetCalls leaves them out of every list it hands out until they
// are put back or the list is flushed.
//
// Any thread.

#include "extract/RecordSnapshot.h"

#include <QString>

class FRCallInfo;

namespace AddressLoads {
constexpr int kStartWaitMs = 10000;
void markPending();
void started();
// Whether no contacts load is pending any more, waiting at most `timeoutMs`.
bool waitForPending(int timeoutMs);
} // namespace AddressLoads

// Calls of a phone queued for deletion, left out of that phone's later loads. Keyed by the
// phone: another phone's call with the same row stays shown.
namespace HiddenCalls {
void hide(const QString &phone, const QString &callId, bool hidden);
void clear();
RecordSnapshot<FRCallInfo> without(const QString &phone, const RecordSnapshot<FRCallInfo> &calls);
} // namespace HiddenCalls
