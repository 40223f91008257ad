#include "platform/MainThreadLockWaits.h"

#include "platform/MainThread.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace MainThreadLockWaits {
namespace {

std::mutex gNotedLock; // a leaf: nothing is taken under it
std::vector<Wait> gNoted;

// "library(mangled+0x12) [0x...]" with the name demangled where there is one.
std::string frameText(const char *symbol)
{
    std::string text(symbol);
    const size_t open = text.find('(');
    const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1)
        return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    char *plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status == 0 && plain)
        text.replace(open + 1, mangled.size(), plain);
    std::free(plain);
    return text;
}

std::string currentStack()
{
    void *frames[48];
    const int count = backtrace(frames, 48);
    char **symbols = backtrace_symbols(frames, count);
    std::string stack;
    // The first frames are this file's and the lock's own.
    for (int i = 2; i < count; ++i) {
        stack += "    ";
        stack += symbols ? frameText(symbols[i]) : std::string("?");
        stack += '\n';
    }
    std::free(symbols);
    return stack;
}

} // namespace

bool watching()
{
#ifndef NDEBUG
    return true;
#else
    return false;
#endif
}

bool onMainThread()
{
    return MainThread::isMainThread();
}

void note(const char *lock, std::chrono::steady_clock::duration waited)
{
    Wait wait{lock, std::chrono::duration<double, std::milli>(waited).count(), currentStack()};
    std::fprintf(stderr, "main thread waited %.1f ms for %s\n%s", wait.ms, lock, wait.stack.c_str());
    std::lock_guard guard(gNotedLock);
    gNoted.push_back(std::move(wait));
}

std::vector<Wait> noted()
{
    std::lock_guard guard(gNotedLock);
    return gNoted;
}

void clear()
{
    std::lock_guard guard(gNotedLock);
    gNoted.clear();
}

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
