// The locks' rules, checked on every take: the main thread's use of each lock whether or not a
// worker holds it, what a short-hold lock's holder may do, and the order of the locks.

#include "MainThreadLockCheck.h"
#include "TestHome.h"
#include "TestWait.h"

#include "device/DeviceLock.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using MainThreadLockWaits::Kind;

bool notedFor(const char *lock, Kind kind)
{
    const std::vector<MainThreadLockWaits::Wait> faults = MainThreadLockWaits::noted();
    return std::any_of(faults.begin(), faults.end(),
                       [&](const MainThreadLockWaits::Wait &f) { return f.lock == lock && f.kind == kind; });
}

template <class Lock>
void takeByWait(Lock &lock)
{
    std::lock_guard held(lock);
}

template <class Lock>
void takeByTry(Lock &lock)
{
    std::unique_lock held(lock, std::try_to_lock);
    ASSERT_TRUE(held.owns_lock());
}

} // namespace

// Every take is judged by the lock's rule, with no worker holding it: a clock would see
// nothing, as the lock is free.
TEST(DataLocks, TheMainThreadsTakesAreJudgedByTheLocksRuleUncontended)
{
    if (!MainThreadLockWaits::watching())
        GTEST_SKIP() << "a release build checks nothing";
    DeviceLock deviceLock;
    WatchedLock<std::mutex> shortHold("a short-hold test lock", MainThreadUse::ShortHold);
    const struct
    {
        const char *take;
        const char *lock;
        std::function<void()> run;
        bool fault;
    } cases[] = {
        {"a session's lock by a wait", "backupLock", [] { takeByWait(backupLock); }, true},
        {"a session's lock by a try", "backupLock", [] { takeByTry(backupLock); }, false},
        {"the archive lock by a wait", "localLock", [] { takeByWait(localLock); }, true},
        {"the archive lock by a try", "localLock", [] { takeByTry(localLock); }, false},
        {"the device lock by a wait", "the device lock (mLock)", [&] { takeByWait(deviceLock); }, true},
        {"the device lock by a try", "the device lock (mLock)", [&] { takeByTry(deviceLock); }, false},
        {"a category's lock by a wait", "smsLock", [] { takeByWait(smsLock); }, true},
        {"a category's lock by a try", "addressLock", [] { takeByTry(addressLock); }, true},
        {"the handles' lock by a wait", "dbArrayLock", [] { takeByWait(dbArrayLock); }, false},
        {"a short-hold lock by a wait", "a short-hold test lock", [&] { takeByWait(shortHold); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.take);
        MainThreadLockWaits::clear();
        c.run();
        EXPECT_EQ(notedFor(c.lock, Kind::MainThreadTake), c.fault) << MainThreadLockWaits::describe(MainThreadLockWaits::noted());
    }
    MainThreadLockWaits::clear();
}

// A take of a recursive lock the thread holds already is no wait: the program's main thread
// nests its file operations under a try of the device lock.
TEST(DataLocks, ANestedTakeUnderTheMainThreadsTryIsNoWait)
{
    if (!MainThreadLockWaits::watching())
        GTEST_SKIP() << "a release build checks nothing";
    const MainThreadLockCheck lockCheck;
    DeviceLock deviceLock;
    std::unique_lock tried(deviceLock, std::try_to_lock);
    ASSERT_TRUE(tried.owns_lock());
    takeByWait(deviceLock);
}

// What a short-hold lock's holder does decides, on any thread: slow work under it is the fault
// whether it took a microsecond or a minute.
TEST(DataLocks, AShortHoldLockHeldAcrossSlowWorkIsAFault)
{
    if (!MainThreadLockWaits::watching())
        GTEST_SKIP() << "a release build checks nothing";
    QTemporaryDir dir;
    DeviceLock deviceLock;
    WatchedLock<std::mutex> shortHold("a short-hold test lock", MainThreadUse::ShortHold);
    WatchedLock<std::mutex> anotherShortHold("another short-hold test lock", MainThreadUse::ShortHold);
    const QString file = dir.filePath(QStringLiteral("values.plist"));
    const struct
    {
        const char *work;
        std::function<void()> run;
        bool fault;
    } cases[] = {
        {"a file's write", [&] { PropertyList::toFile(QVariantMap{{"a", 1}}, file, PropertyList::Format::Xml); }, true},
        {"a file's read", [&] { PropertyList::fromFile(file); }, true},
        {"a device request (the device lock's take)", [&] { takeByTry(deviceLock); }, true},
        {"a run's lock", [] { takeByWait(localLock); }, true},
        {"another short-hold lock", [&] { takeByWait(anotherShortHold); }, false},
        {"a lookup", [] { (void)QVariantMap{{"a", 1}}.value("a"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.work);
        MainThreadLockWaits::clear();
        // On a worker: the rule is the holder's, whoever waits.
        std::thread worker([&] {
            std::lock_guard held(shortHold);
            c.run();
        });
        worker.join();
        EXPECT_EQ(notedFor("a short-hold test lock", Kind::SlowWorkHeld), c.fault)
            << MainThreadLockWaits::describe(MainThreadLockWaits::noted());
    }
    // Outside the lock, the same work is nobody's fault.
    MainThreadLockWaits::clear();
    PropertyList::toFile(QVariantMap{{"a", 2}}, file, PropertyList::Format::Xml);
    takeByWait(anotherShortHold);
    EXPECT_TRUE(MainThreadLockWaits::noted().empty()) << MainThreadLockWaits::describe(MainThreadLockWaits::noted());
}

// The preferences' lock, read by the main thread while workers change preferences as fast as
// they can and other threads keep every core busy: a holder that loses its core makes the
// main thread wait, for as long as the scheduler likes, and that is no fault of the lock's.
TEST(DataLocks, AShortLockUnderLoadPasses)
{
    TestHome home;
    UserDefaults &defaults = UserDefaults::standard();
    const MainThreadLockCheck lockCheck;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    // Four times the cores, spinning: the load a build beside the tests makes.
    for (unsigned i = 0; i < 4 * cores; ++i)
        threads.emplace_back([&] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed))
                ++spin;
        });
    std::atomic<int> changes{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            while (!stop.load())
                defaults.setInteger(changes.fetch_add(1), QStringLiteral("TestWorker%1").arg(i));
        });
    // Until the workers made a good many changes while the main thread read.
    for (int reads = 0; reads < 2000 || changes.load() < 2000; ++reads)
        (void)defaults.objectForKey(QStringLiteral("TestWorker%1").arg(reads % 4));
    stop.store(true);
    for (std::thread &thread : threads)
        thread.join();
    defaults.synchronize();
}

// Two locks taken in both orders end the program at the second order's first take, before it
// can block, naming both places; so does a take against the documented order, the first
// time it happens.
TEST(DataLocks, ALockOrderInversionFailsAtItsFirstOccurrence)
{
    if (!MainThreadLockWaits::watching())
        GTEST_SKIP() << "a release build checks nothing";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WatchedLock<std::mutex> first("the first test lock", MainThreadUse::ShortHold);
    WatchedLock<std::mutex> second("the second test lock", MainThreadUse::ShortHold);
    EXPECT_DEATH(
        {
            std::thread([&] {
                std::lock_guard a(first);
                std::lock_guard b(second);
            }).join();
            std::lock_guard b(second);
            std::lock_guard a(first);
        },
        "lock order inverted: the first test lock taken while the second test lock is held(.|\n)*"
        "the second test lock taken while the first test lock was held");
    EXPECT_DEATH(
        {
            std::thread([] {
                std::lock_guard session(backupLock);
                std::lock_guard contacts(addressLock);
            }).join();
        },
        "lock order inverted: addressLock taken while backupLock is held(.|\n)*documented order");
    // The documented order itself passes, and so does a try against it: a try never waits.
    std::thread([] {
        std::lock_guard contacts(addressLock);
        std::lock_guard messages(smsLock);
        std::lock_guard session(backupLock);
        std::lock_guard archive(localLock);
        std::lock_guard handles(dbArrayLock);
        std::unique_lock contactsAgain(addressLock, std::try_to_lock);
    }).join();
    std::thread([] {
        std::lock_guard archive(localLock);
        std::unique_lock session(backupLock, std::try_to_lock);
        EXPECT_TRUE(session.owns_lock());
    }).join();
}
