#include "platform/MainThreadLockWaits.h"

#include "platform/MainThread.h"

#include <QCoreApplication>

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace MainThreadLockWaits {
namespace {

// Leaves: nothing is taken under either, and neither is a WatchedLock (they check those).
// What they guard is made on first use and never freed: locks are taken by other files'
// static initialisers and destructors too.
std::mutex gNotedLock;

struct Noted
{
    std::vector<Wait> faults;
    std::set<std::pair<std::string, Kind>> printed; // one print per lock and kind
};
Noted &notedFaults() // gNotedLock
{
    static Noted *noted = new Noted;
    return *noted;
}
// A test that breaks a rule in a loop would otherwise grow the list without end.
constexpr size_t kMostNoted = 1000;

// The "taken after" graph: after()[a][b] is where b was first taken while a was held. Made
// on first use: the documented order is declared by other files' static initialisers.
std::mutex gGraphLock;
std::map<std::string, std::map<std::string, std::string>> &after()
{
    static auto *graph = new std::map<std::string, std::map<std::string, std::string>>;
    return *graph;
}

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
    for (int i = 3; i < count; ++i) {
        stack += "    ";
        stack += symbols ? frameText(symbols[i]) : std::string("?");
        stack += '\n';
    }
    std::free(symbols);
    return stack;
}

void note(const char *lock, Kind kind, std::string what)
{
    Wait fault{lock, kind, std::move(what), currentStack()};
    std::lock_guard guard(gNotedLock);
    Noted &noted = notedFaults();
    if (noted.printed.insert({fault.lock, kind}).second)
        std::fprintf(stderr, "lock rule broken: %s\n%s", fault.what.c_str(), fault.stack.c_str());
    if (noted.faults.size() < kMostNoted)
        noted.faults.push_back(std::move(fault));
}

// What each thread knows is kept in plain arrays: a thread's objects with destructors go
// before the statics, whose destructors take locks too (the preferences' writer at exit).

// The locks this thread holds, innermost last; a recursive lock once per hold. Holds past the
// last slot are not followed (no thread of ours nests that deep).
constexpr int kHeldSlots = 64;
thread_local const LockRule *tHeld[kHeldSlots];
thread_local int tHeldCount = 0;  // may pass kHeldSlots: holds then counted, not kept
const LockRule *const *heldBegin() { return tHeld; }
const LockRule *const *heldEnd() { return tHeld + std::min(tHeldCount, kHeldSlots); }

bool holds(const LockRule &rule)
{
    return std::find(heldBegin(), heldEnd(), &rule) != heldEnd();
}

// The edges this thread has put in the graph already, by the names' addresses, so a thread
// taking the same two locks again and again asks the graph once. A slot another edge took is
// asked again: the graph has it.
struct Edge
{
    const char *held, *taken;
};
constexpr size_t kEdgeSlots = 256;
thread_local Edge tEdges[kEdgeSlots];

bool knownEdge(const char *held, const char *taken)
{
    const size_t slot = (std::hash<const void *>{}(held) * 31 + std::hash<const void *>{}(taken)) % kEdgeSlots;
    if (tEdges[slot].held == held && tEdges[slot].taken == taken)
        return true;
    tEdges[slot] = {held, taken};
    return false;
}

const char *useText(MainThreadUse use)
{
    return use == MainThreadUse::Never ? "which it never takes" : "which it may only try";
}

// The path from `from` to `to` in the graph, as its edges' stacks, or nothing. gGraphLock held.
bool findPath(const std::string &from, const std::string &to, std::set<std::string> &seen, std::string &path)
{
    if (!seen.insert(from).second)
        return false;
    const auto edges = after().find(from);
    if (edges == after().end())
        return false;
    for (const auto &[next, stack] : edges->second) {
        if (next == to || findPath(next, to, seen, path)) {
            path = "  " + next + " taken while " + from + " was held, at\n" + stack + path;
            return true;
        }
    }
    return false;
}

// Adds held -> taken; a cycle is an inversion: reported with both stacks, then the process
// ends, as a deadlock waiting to happen should (the take itself might block for good).
void takeAfter(const char *heldName, const char *takenName)
{
    if (knownEdge(heldName, takenName))
        return;
    const std::string held(heldName), taken(takenName);
    if (held == taken)
        return; // two instances of one member: no order between them is declared
    std::lock_guard guard(gGraphLock);
    auto &edges = after()[held];
    if (edges.count(taken))
        return;
    std::set<std::string> seen;
    std::string path;
    if (findPath(taken, held, seen, path)) {
        std::fprintf(stderr,
                     "lock order inverted: %s taken while %s is held, at\n%s"
                     "but the opposite order was taken before:\n%s",
                     taken.c_str(), held.c_str(), currentStack().c_str(), path.c_str());
        std::fflush(stderr);
        std::abort();
    }
    edges.emplace(taken, currentStack());
}

// The graph's lock is held across a fork, so a child (a test's, the defaults' writer's) never
// finds it taken by a thread it does not have.
[[maybe_unused]] const bool gForkSafe = [] {
    pthread_atfork([] { gGraphLock.lock(); }, [] { gGraphLock.unlock(); }, [] { gGraphLock.unlock(); });
    return true;
}();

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
    // Asked on every take: the answer is kept once the application exists (before it, no
    // thread is the main one yet).
    thread_local int known = -1;
    if (known >= 0)
        return known == 1;
    if (!QCoreApplication::instance())
        return false;
    known = MainThread::isMainThread() ? 1 : 0;
    return known == 1;
}

void willWait(const LockRule &rule)
{
    if (holds(rule))
        return; // a recursive take: no wait, no new order
    if (rule.use != MainThreadUse::ShortHold && onMainThread())
        note(rule.name, Kind::MainThreadTake,
             std::string("the main thread waits for ") + rule.name + ", " + useText(rule.use));
    for (auto held = heldBegin(); held != heldEnd(); ++held)
        takeAfter((*held)->name, rule.name);
}

void took(const LockRule &rule, Take take)
{
    if (!holds(rule)) {
        if (take == Take::Try && rule.use == MainThreadUse::Never && onMainThread())
            note(rule.name, Kind::MainThreadTake, std::string("the main thread tries ") + rule.name + ", " + useText(rule.use));
        if (rule.use != MainThreadUse::ShortHold)
            for (auto held = heldBegin(); held != heldEnd(); ++held)
                if ((*held)->use == MainThreadUse::ShortHold)
                    note((*held)->name, Kind::SlowWorkHeld,
                         std::string((*held)->name) + " is held while " + rule.name + ", held for slow work, is taken");
    }
    if (tHeldCount < kHeldSlots)
        tHeld[tHeldCount] = &rule;
    ++tHeldCount;
}

void released(const LockRule &rule)
{
    if (tHeldCount > kHeldSlots) {
        --tHeldCount;
        return;
    }
    // Locks are mostly let go innermost first; the last hold of this one goes.
    for (int i = tHeldCount - 1; i >= 0; --i) {
        if (tHeld[i] == &rule) {
            std::copy(tHeld + i + 1, tHeld + tHeldCount, tHeld + i);
            --tHeldCount;
            return;
        }
    }
}

void slowWork(const char *what)
{
#ifndef NDEBUG
    for (auto held = heldBegin(); held != heldEnd(); ++held)
        if ((*held)->use == MainThreadUse::ShortHold)
            note((*held)->name, Kind::SlowWorkHeld, std::string((*held)->name) + " is held across " + what);
#else
    (void)what;
#endif
}

void declareOrder(std::initializer_list<std::initializer_list<const char *>> tiers)
{
#ifndef NDEBUG
    std::lock_guard guard(gGraphLock);
    const std::initializer_list<const char *> *before = nullptr;
    for (const auto &tier : tiers) {
        if (before)
            for (const char *first : *before)
                for (const char *then : tier)
                    after()[first].emplace(then, "    (the documented order)\n");
        before = &tier;
    }
#else
    (void)tiers;
#endif
}

std::vector<Wait> noted()
{
    std::lock_guard guard(gNotedLock);
    return notedFaults().faults;
}

void clear()
{
    std::lock_guard guard(gNotedLock);
    notedFaults().faults.clear();
}

std::string describe(const std::vector<Wait> &waits)
{
    std::string text;
    for (const Wait &wait : waits) {
        text += wait.what;
        text += " at\n";
        text += wait.stack;
    }
    return text;
}

} // namespace MainThreadLockWaits
