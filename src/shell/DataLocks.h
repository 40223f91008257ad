#pragma once
// The locks that the backup session, extraction, the archive and the caches share. They are
// plain globals, so they exist from program start: no early caller can find one missing.
//
// Order (a thread that holds one may take only those after it): addressLock (the messages
// load holds it for its whole load), the category locks (smsLock, callLock, notesLock,
// bookmarkLock, voicemailLock), backupLock, localLock, an archive key's open guard
// (ArchiveHandleCache), dbArrayLock or tempWebViewLock, saveLock, gSizeCacheLock. None of them
// is held while waiting for the main thread. Debug builds check the order on every take
// under another watched lock (DataLocks.cpp declares it) and end at the first inversion.
//
// The rule every lock here keeps, and the device lock too (AppController::mLock): the main
// thread never waits on a lock a worker may hold. Each is a WatchedLock whose MainThreadUse
// is its row below (platform/MainThreadLockWaits.h): a debug or test build notes every take
// the row forbids, whether or not a worker held the lock then: a wait for a TryOnly lock, any
// take of a Never one, and, for a ShortHold lock, slow work under it (a device request, file
// I/O of ours, a lock held for runs). The window tests fail on one. The locks the main thread
// takes, who else takes them, and how long workers hold them:
//
// | lock | the main thread | workers | longest hold |
// |---|---|---|---|
// | mLock (device), TryOnly | the controller's set-up by a try (before any of its threads), a tear-down's try (switch, unplug, quit), and a mode's change or an app's deselection closing the app container by a try (else on a worker); never by a wait: choosing an app in Apps mode opens its container on the window's request worker (AppController::selectionChanged), and the file commands (new folder, rename, delete, move), a copy's placeholders and link check and an upload's free-space and exists checks ask on workers too (device/DeviceRequests.h, the copy's own worker), as does an attached phone's check and the reading of its name and identifier | every device request: listings, transfers, set-up, sizes, icons, free space, app containers' opening and closing, the file commands and a copy's or upload's checks | one request (an app container's opening: its session, service and file connection); a transfer one buffer once a tear-down asks; a listing stops at its next request after a tear-down |
// | backupLock, TryOnly | a detach's or switch's try only (the manifest is dropped by a mark); any wait is noted | the backup session | the whole session |
// | localLock, TryOnly | the handle cache's emptying (an archive changed, the quit) by a try, else on a worker; the archive windows' counts and the chosen message's pictures are read on workers, the person's edits go to the edit queue | loads, merges, de-duplications, exports | one batch of a load (about 50 ms); a whole merge, which the main thread never waits for |
// | dbArrayLock, saveLock, ShortHold | opening an archive's handle, a schema check | loads, sessions | one open or one statement; a session's manifest is handed over under saveLock and written outside it |
// | the category locks, addressLock, tempWebViewLock, gSizeCacheLock, Never | none | their loads | a whole load |
//
// Locks of other subsystems that the main thread takes and workers take too, each a named
// WatchedLock under the same check, all ShortHold:
//
// | lock | the main thread | workers | longest hold |
// |---|---|---|---|
// | the user defaults' lock (platform/UserDefaults.cpp) | every preference read and change | whoever reads or changes one (a Wi-Fi device's set-up records it), the writer's reads | a map's lookup or swap: copies of the store, the file's read and write and the freeing of an old map are made outside it |
// | the known devices' lock (gKnownDevicesLock, device/AppController.h) | the device choice's and the options table's reads, Settings' save of the list | a device's set-up records it | a copy or change of the list and its hand-over to the user defaults: the wait for the settings file is made outside it |
// | the user defaults' writer queue (platform/UserDefaultsWriter.cpp) | each change's hand-over, under the lock above | the writer thread | the queue's push or pop: the serialising and the write are made outside it |
// | the telemetry sender's lock (telemetry/core/VUHttpIngestion.h) | each report of the network's state (pause, resume) | the telemetry's queues sending batches | the calls' bookkeeping: a batch's request is built (serialised, compressed) outside it, and the sends a resume lets go are built on the telemetry's queue |
//
// Locks the main thread takes that stay plain: either no worker has them while the main thread
// may ask, or every hold is short. Each entry says which; a change that gives a worker a long
// hold of one makes it a WatchedLock in the table above.
//
// | lock | the main thread | workers | longest hold |
// |---|---|---|---|
// | the telemetry log store's lock and its connection's (telemetry/core/VULogDBStorage.h, VUDBStorage.h) | only when the store is made (the telemetry's start, before any queue has it) and freed (the quit, once the log and crash processing queues have stopped) | the log queue, the crash processing (room for crash logs) | a batch's load and decoding or a commit of up to 256 logs: about 100 ms in a debug build, never while the main thread may ask. The crash question's dialog (window/CrashesConfirmationDialog), which Quillon does not install, asks the store for room from the main thread with its answer |
// | the telemetry core's lock (VUVovUdezir::mLock) | the telemetry's start (configuration, each service's start), the quit's reset | the crash processing reads the install id | a field's read; the long holds (the start) are the main thread's own |
// | the crashes service's files lock (VUCrashes::mFilesLock) | the start lists the stored reports under it | the crash processing, the log queue's answers | a list's copy, swap or lookup; report files are deleted outside it (but by the wrapper's filtered send, which nothing calls) |
// | the temporaries' journal lock (shell/OwnTemporaries.cpp) | a message export's temporary | downloads, decryption, archive pieces; the start's sweep of what killed runs left, on a thread of its own | one line appended to the journal; the sweep's setting aside of the journal (one rename) and each placeholder's look and unlink; its other removals are made outside it |
// | tempdirlock (shell/Defaults.h) | the window's start makes the folder; later calls read its path | whoever needs the folder | the folder's making (a few file system calls), at the start and after the temporary location changed |
// | MediaCounts' lock (media/MediaCounts.cpp) | the status line's counts, a new device's reset | catalogue readers | a few counts added at a read's end |
// | the voicemail's cache name lock (media/iTunesDataController.cpp) | none: the records that read it are made by loads | voicemail loads, call extraction | one name copied |
//
// A run holds localLock for a batch, not for its whole length (extract/RunArchive), and
// between batches lets the waiting threads have it and looks at its device generation, so a
// switch ends it within a batch. What the window needs under such a lock it gets from a worker
// by a queued answer (the archive question's answer, the archive windows' counts, the person's
// edits of archives through AppController::editArchive: a merge holds localLock whole), never
// by waiting; the disconnect raises the cancel and drops the session's manifest by a mark
// (backup/BackupSessionState.h) instead of waiting for backupLock.

#include "platform/FairLock.h"
#include "platform/MainThreadLockWaits.h"

#include <mutex>

// localLock: a run lets it go between two batches, and the threads that waited meanwhile
// have it before the run has it back (a fair lock: with a plain mutex the run would ask again
// at once and keep it, and the others would wait for the whole run anyway).
class TurnTakingLock : public WatchedLock<FairLock>
{
public:
    using WatchedLock<FairLock>::WatchedLock;
    // How many times the calling thread holds the lock (a run whose caller holds the lock
    // too cannot let it go between its batches).
    int depth() const { return inner().depth(); }
    // Whether another thread waits for the lock now.
    bool othersWaiting() const { return inner().othersWaiting(); }
};

// A lock of the table above.
using DataLock = WatchedLock<std::recursive_mutex>;

extern DataLock backupLock;           // one backup session at a time
extern TurnTakingLock localLock;      // all archive-database work
extern DataLock addressLock;          // contacts loading
extern DataLock smsLock;              // the messages category
extern DataLock callLock;             // the calls category
extern DataLock notesLock;            // the notes category
extern DataLock bookmarkLock;         // the Safari category
extern DataLock voicemailLock;        // the voicemail category
extern DataLock tempWebViewLock;      // HTML conversion
extern DataLock dbArrayLock;          // the cache of open archive database handles
extern DataLock saveLock;             // the pending saved manifest, archive schema set-up
extern DataLock gSizeCacheLock;       // the size cache of message records
