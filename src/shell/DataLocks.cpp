#include "shell/DataLocks.h"

#include <chrono>
#include <thread>

void TurnTakingLock::giveWay(int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (mWaiting.load() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::recursive_mutex backupLock;
TurnTakingLock localLock;
std::recursive_mutex addressLock;
std::recursive_mutex smsLock;
std::recursive_mutex callLock;
std::recursive_mutex notesLock;
std::recursive_mutex bookmarkLock;
std::recursive_mutex voicemailLock;
std::recursive_mutex tempWebViewLock;
std::recursive_mutex dbArrayLock;
std::recursive_mutex saveLock;
std::recursive_mutex gSizeCacheLock;
