#pragma once
// Contacts loads that were asked for but whose threads have not yet taken addressLock. A list
// that names its rows from the contacts (messages, calls, voicemail) waits, bounded, while
// this is above 0 before it takes the contacts barrier, so it does not overtake a contacts
// load that was started just before it. The contacts list raises it before it starts its
// thread; that thread lowers it once it holds the lock. Any thread.

#include <atomic>

extern std::atomic<int> gAddressLoadsPending;
