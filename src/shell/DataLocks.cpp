#include "shell/DataLocks.h"

#include <chrono>
#include <thread>

void TurnTakingLock::giveWay(int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (mWaiting.load() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A session holds it for its whole length: the main thread may only try it.
DataLock backupLock("backupLock", MainThreadUse::TryOnly);
TurnTakingLock localLock("localLock");
DataLock addressLock("addressLock");
DataLock smsLock("smsLock");
DataLock callLock("callLock");
DataLock notesLock("notesLock");
DataLock bookmarkLock("bookmarkLock");
DataLock voicemailLock("voicemailLock");
DataLock tempWebViewLock("tempWebViewLock");
DataLock dbArrayLock("dbArrayLock");
DataLock saveLock("saveLock");
DataLock gSizeCacheLock("gSizeCacheLock");
