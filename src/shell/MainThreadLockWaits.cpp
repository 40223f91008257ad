#include "shell/MainThreadLockWaits.h"

#include <cstdio>

// The waits are noted by the platform layer (platform/MainThreadLockWaits.cpp), whose user
// defaults' lock is watched too; their description for a test's message is here.

namespace MainThreadLockWaits {

std::string describe(const std::vector<Wait> &waits)
{
    std::string text;
    for (const Wait &wait : waits) {
        char head[160];
        std::snprintf(head, sizeof head, "the main thread waited %.1f ms for %s at\n", wait.ms, wait.lock.c_str());
        text += head;
        text += wait.stack;
    }
    return text;
}

} // namespace MainThreadLockWaits
