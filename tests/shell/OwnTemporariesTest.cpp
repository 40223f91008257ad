#include "RefusedThreads.h"
#include "TestHome.h"
#include "platform/Paths.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/OwnTemporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("half written");
    return path;
}

// A temporary root of the test's own, so no other run's work folders are counted.
class ScopedTempRoot
{
public:
    ScopedTempRoot() : mPrevious(qgetenv("TMPDIR")) { qputenv("TMPDIR", mDir.path().toUtf8()); }
    ~ScopedTempRoot() { qputenv("TMPDIR", mPrevious); }
    QString path() const { return mDir.path(); }

private:
    QTemporaryDir mDir;
    QByteArray mPrevious;
};

// The id of a process that has ended and been reaped, as a killed run's is at the next start;
// -1 when none could be made.
pid_t endedProcess()
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    if (gone > 0)
        ::waitpid(gone, nullptr, 0);
    return gone;
}

// Waits for the child's word that it is ready, then kills it as a crash would. Only the
// child writes: a child that gives up closes the pipe and ends the wait, instead of holding
// the test until its timeout. False when the child never got ready.
bool killedOnceReady(pid_t child, int ready[2])
{
    ::close(ready[1]);
    char byte = 0;
    const ssize_t told = ::read(ready[0], &byte, 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    return told == 1;
}

} // namespace

TEST(OwnTemporaries, WhatAKilledRunLeftIsRemovedAtTheNextStart)
{
    TestHome home;
    ScopedTempRoot root;
    const QString downloads = home.path() + "/Downloads";
    const QString download = makeFile(downloads + "/.quillon-download-a1B2c3");
    const QString plaintext = makeFile(home.path() + "/Restored/Notes.db.qnpartXyZ123");
    const QString mine = makeFile(downloads + "/photo.jpg");
    // An earlier version noted the empty files it made under a copy's final names, and settled
    // those it filled.
    const QString placed = downloads + "/song.m4a";
    QFile(placed).open(QIODevice::WriteOnly);
    // The journal as a run killed in the middle of both leaves it.
    OwnTemporaries::begin(download);
    OwnTemporaries::begin(plaintext);
    QByteArray left;
    {
        QFile journal(OwnTemporaries::journalPath());
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        left = journal.readAll();
    }
    OwnTemporaries::end(download);
    OwnTemporaries::end(plaintext);
    {
        QFile journal(OwnTemporaries::journalPath());
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        // Lines naming a file that is not ours, or nothing readable, are never acted on; nor are
        // lines of kinds no run writes any more, which read on.
        const QByteArray placedLine = QFile::encodeName(placed).toBase64();
        journal.write("placeholder:" + placedLine + "\n" + left + QFile::encodeName(mine).toBase64() + "\n"
                      + QByteArray("not base64 at all\n") + "settled:" + placedLine + "\n");
    }
    const QString keychain = Paths::applicationSupport() + "/keychain";
    const QString staleSecrets = makeFile(keychain + "/items.json.tmp-999999999");
    const QString liveSecrets = makeFile(keychain + "/items.json.tmp-" + QString::number(::getpid()));

    EXPECT_EQ(OwnTemporaries::removeStale(), 3);
    EXPECT_FALSE(QFileInfo::exists(download));
    EXPECT_FALSE(QFileInfo::exists(plaintext));
    EXPECT_FALSE(QFileInfo::exists(staleSecrets));
    EXPECT_TRUE(QFileInfo::exists(liveSecrets)) << "its writer is alive";
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_TRUE(QFileInfo::exists(placed));
    EXPECT_EQ(QFileInfo(OwnTemporaries::journalPath()).size(), 0);
}

TEST(OwnTemporaries, TheJournalEmptiesOnceGrownAndNothingIsInProgress)
{
    TestHome home;
    const auto journalSize = [] { return QFileInfo(OwnTemporaries::journalPath()).size(); };
    OwnTemporaries::begin(home.path() + "/.quillon-download-first");
    OwnTemporaries::end(home.path() + "/.quillon-download-first");
    EXPECT_GT(journalSize(), 0) << "a short journal is left to grow";

    // A busy stretch: one temporary stays in progress while many others come and go.
    OwnTemporaries::begin(home.path() + "/.quillon-download-long");
    int n = 0;
    while (journalSize() < OwnTemporaries::kJournalLimit) {
        const QString path = home.path() + "/.quillon-download-" + QString::number(++n);
        OwnTemporaries::Noted noted(path);
    }
    EXPECT_GE(journalSize(), OwnTemporaries::kJournalLimit) << "the long one is still being written";
    OwnTemporaries::end(home.path() + "/.quillon-download-long");
    EXPECT_EQ(journalSize(), 0);

    OwnTemporaries::begin(home.path() + "/.quillon-download-again");
    EXPECT_GT(journalSize(), 0) << "the journal is written again after emptying";
    OwnTemporaries::end(home.path() + "/.quillon-download-again");
}

TEST(OwnTemporaries, ANoteAfterTheJournalWasRemovedIsStillKept)
{
    TestHome home;
    OwnTemporaries::Noted({home.path() + "/.quillon-download-before"});
    ASSERT_TRUE(QFile::remove(OwnTemporaries::journalPath()));
    const QString next = home.path() + "/.quillon-download-after";
    OwnTemporaries::Noted noted(next);
    QFile journal(OwnTemporaries::journalPath());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_EQ(journal.readAll(), QFile::encodeName(next).toBase64() + "\n");
}

TEST(OwnTemporaries, OnlyOurNamesCount)
{
    for (const char *name : {".quillon-download-AbC123", "Notes.db.qnpartXYZ", "x.qnpart123456"})
        EXPECT_TRUE(OwnTemporaries::isOurTemporaryName(name)) << name;
    for (const char *name : {"quillon-download-x", "photo.jpg", "items.json", ".quillon-downloads"})
        EXPECT_FALSE(OwnTemporaries::isOurTemporaryName(name)) << name;
}

TEST(OwnTemporaries, AKilledRunsWorkFolderGoesAtTheNextStartAndNothingElseDoes)
{
    TestHome home;
    ScopedTempRoot root;
    const pid_t gone = endedProcess();
    ASSERT_GT(gone, 0);

    const QString prefix = root.path() + "/org.quillon.Quillon_1765400000.123000_";
    const QString killed = prefix + QString::number(gone);
    makeFile(killed + "/sms.db");
    makeFile(killed + "/Attachments/ab-iMessage-IMG_1.jpg");
    const QString running = prefix + QString::number(::getpid()) + "-1";
    makeFile(running + "/sms.db");
    const QString notOurName = root.path() + "/org.quillon.Quillon_notes";
    makeFile(notOurName + "/keep");
    // A link under a killed run's name leads to someone else's folder.
    QTemporaryDir victim;
    makeFile(victim.path() + "/keep");
    const QString planted = prefix + QString::number(gone) + "-2";
    ASSERT_TRUE(QFile::link(victim.path(), planted));

    EXPECT_EQ(OwnTemporaries::removeStale(), 1);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(running + "/sms.db"));
    EXPECT_TRUE(QFileInfo::exists(notOurName + "/keep"));
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(victim.path() + "/keep"));
}

// A folder copy killed mid-way leaves its hidden staging folder with everything copied so
// far; the next start removes it whole, without following a link out of it. A noted name that
// is a link to a folder is left alone.
TEST(OwnTemporaries, AKilledFolderCopysStagingFolderGoesAtTheNextStart)
{
    TestHome home;
    ScopedTempRoot root;
    const QString downloads = home.path() + "/Downloads";
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QString precious = makeFile(home.path() + "/Keep/precious.txt");
    const QString linked = downloads + "/.quillon-download-link";
    ASSERT_TRUE(QFile::link(home.path() + "/Keep", linked));
    OwnTemporaries::begin(linked);
    OwnTemporaries::end(linked);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QByteArray pattern = QFile::encodeName(downloads + "/.quillon-download-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            ::_exit(1);
        const QString staging = QFile::decodeName(pattern);
        OwnTemporaries::begin(staging);
        makeFile(staging + "/Album/one.jpg");
        makeFile(staging + "/Album/Inner/two.jpg");
        if (::symlink(QFile::encodeName(home.path() + "/Keep").constData(),
                      QFile::encodeName(staging + "/Album/out").constData())
            != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ASSERT_TRUE(killedOnceReady(child, ready)) << "the child could not make its staging folder";

    EXPECT_EQ(OwnTemporaries::removeStale(), 1);
    EXPECT_EQ(QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{".quillon-download-link"});
    EXPECT_TRUE(QFileInfo::exists(precious));
}

// A run killed while a phone was connected leaves that phone's own folder, with its copied
// databases, inside the run's work folder: the next start removes them with it.
TEST(OwnTemporaries, AKilledRunsPhoneFolderGoesWithItsWorkFolder)
{
    TestHome home;
    ScopedTempRoot root;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        forgetTempDir(); // the child's own run, named by its own process id
        DeviceTempFolder::open(QStringLiteral("00008020-usb-phone"), 1);
        makeFile(DeviceTempFolder::path() + QStringLiteral("notes.db"));
        if (!DeviceTempFolder::path().startsWith(getTempDir()) || DeviceTempFolder::path() == getTempDir())
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ASSERT_TRUE(killedOnceReady(child, ready)) << "the child found no phone folder inside its run's work folder";
    const QStringList left = QDir(root.path()).entryList({QStringLiteral("org.quillon.Quillon_*")}, QDir::Dirs);
    ASSERT_EQ(left.size(), 1);
    ASSERT_EQ(QDir(root.path() + QLatin1Char('/') + left.first()).entryList({QStringLiteral("phone-*")}, QDir::Dirs).size(), 1);

    EXPECT_EQ(OwnTemporaries::removeStale(), 1);
    EXPECT_TRUE(QDir(root.path()).entryList({QStringLiteral("org.quillon.Quillon_*")}, QDir::Dirs).isEmpty());
}

// The start's sweep runs on a thread of its own, at a priority below the program's, and takes
// the journal's lock only for a line or a placeholder: while it stands in the middle of removing a killed run's work folder, this
// run notes a temporary of its own, and that note outlives the sweep.
TEST(OwnTemporaries, TheStartsSweepRunsBesideTheProgramAndKeepsWhatThisRunNotesMeanwhile)
{
    TestHome home;
    ScopedTempRoot root;
    const pid_t gone = endedProcess();
    ASSERT_GT(gone, 0);
    const QString killed = root.path() + "/org.quillon.Quillon_1765400000.123000_" + QString::number(gone);
    for (int i = 0; i < 50; ++i)
        makeFile(killed + QStringLiteral("/Backup/%1/file").arg(i));
    // The killed run's journal: a staging folder it was copying into.
    const QString staging = home.path() + "/Downloads/.quillon-download-k1ll3d";
    makeFile(staging + "/Album/one.jpg");
    OwnTemporaries::begin(staging);
    {
        QFile journal(OwnTemporaries::journalPath());
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QByteArray left = journal.readAll();
        OwnTemporaries::end(staging);
        journal.close();
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
        journal.write(left);
    }

    std::promise<std::thread::id> inside;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    bool first = true;
    const std::thread::id starter = std::this_thread::get_id();
    const int starterNice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
    int sweepNice = starterNice;
    OwnTemporaries::setBeforeEachRemoval([&](const QString &) {
        if (!std::exchange(first, false))
            return;
        sweepNice = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
        inside.set_value(std::this_thread::get_id());
        // Held there, unless the sweep runs on the starter's thread, which would then never
        // come back to let it go.
        if (std::this_thread::get_id() != starter)
            going.wait();
    });
    const auto unhook = qScopeGuard([] { OwnTemporaries::setBeforeEachRemoval({}); });
    std::promise<int> swept;
    ASSERT_TRUE(OwnTemporaries::startRemovingStale([&](int removed) { swept.set_value(removed); }));
    EXPECT_NE(inside.get_future().get(), std::this_thread::get_id()) << "the sweep ran on the thread that started it";
    // Each removal's wake from the disk would otherwise take a core from the window's threads.
    EXPECT_GT(sweepNice, starterNice) << "the sweep does not give way to the window's threads";

    // The sweep stands before its first removal; a copy of this run begins meanwhile.
    const QString mine = makeFile(home.path() + "/Downloads/.quillon-download-m1n3");
    auto noted = std::async(std::launch::async, [&] { OwnTemporaries::begin(mine); });
    const bool notedAtOnce = noted.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    go.set_value();
    EXPECT_TRUE(notedAtOnce) << "the note waited for the sweep's removal";
    auto sweptCount = swept.get_future();
    ASSERT_EQ(sweptCount.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(sweptCount.get(), 2);
    OwnTemporaries::stopRemovingStale();
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_FALSE(QFileInfo::exists(staging));
    // This run's temporary and its note stay for its own end (or the next start).
    EXPECT_TRUE(QFileInfo::exists(mine));
    QFile journal(OwnTemporaries::journalPath());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_EQ(journal.readAll(), QFile::encodeName(mine).toBase64() + "\n");
    OwnTemporaries::end(mine);
}

// A sweep cut short (a kill in the middle of it) leaves the killed run's journal aside; the
// next start sweeps it, with whatever a later run left beside it.
TEST(OwnTemporaries, WhatAKilledSweepDidNotReachIsSweptAtTheNextStart)
{
    TestHome home;
    ScopedTempRoot root;
    const QString first = makeFile(home.path() + "/Downloads/.quillon-download-first");
    const QString second = makeFile(home.path() + "/Downloads/.quillon-download-second");
    {
        QFile journal(OwnTemporaries::journalPath());
        QDir().mkpath(QFileInfo(journal).absolutePath());
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
        journal.write(QFile::encodeName(first).toBase64() + "\n" + QFile::encodeName(second).toBase64() + "\n");
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OwnTemporaries::setBeforeEachRemoval([&](const QString &) {
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        });
        if (!OwnTemporaries::startRemovingStale())
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ASSERT_TRUE(killedOnceReady(child, ready)) << "the child's sweep never reached a removal";
    EXPECT_TRUE(QFileInfo::exists(first) && QFileInfo::exists(second)) << "the killed sweep removed something";

    // A later run killed too left a temporary of its own in a new journal.
    const QString third = makeFile(home.path() + "/Downloads/.quillon-download-third");
    {
        QFile journal(OwnTemporaries::journalPath());
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Append));
        journal.write(QFile::encodeName(third).toBase64() + "\n");
    }
    EXPECT_EQ(OwnTemporaries::removeStale(), 3);
    for (const QString &path : {first, second, third})
        EXPECT_FALSE(QFileInfo::exists(path)) << qPrintable(path);
}

namespace {

// A start at which no thread can be had: its sweep removes nothing, the window is not held for
// it, and the next start removes it all. Runs in a child process and ends it: 0 when so, else 1.
[[noreturn]] void startWithoutAThread()
{
    bool right = true;
    {
        TestHome home;
        ScopedTempRoot root;
        const QString left = makeFile(home.path() + "/Downloads/.quillon-download-left");
        QFile journal(OwnTemporaries::journalPath());
        QDir().mkpath(QFileInfo(journal).absolutePath());
        right = journal.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && journal.write(QFile::encodeName(left).toBase64() + "\n") > 0;
        journal.close();
        if (!refuseNewThreads()) {
            std::fprintf(stderr, "cannot refuse threads here\n");
            std::_Exit(0);
        }
        right = right && !OwnTemporaries::startRemovingStale() && QFileInfo::exists(left);
        OwnTemporaries::stopRemovingStale();
        // The next start, with threads again: the same run's synchronous sweep stands in.
        right = right && OwnTemporaries::removeStale() == 1 && !QFileInfo::exists(left);
    }
    std::_Exit(right ? 0 : 1);
}

} // namespace

TEST(OwnTemporaries, AStartWithoutAThreadLeavesTheSweepToTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithoutAThread(), ::testing::ExitedWithCode(0), "");
}
