#include "shell/DataLocks.h"

// Each lock's MainThreadUse is its row of the table in the header.
DataLock backupLock("backupLock", MainThreadUse::TryOnly); // a session holds it whole
TurnTakingLock localLock("localLock", MainThreadUse::TryOnly);
DataLock addressLock("addressLock", MainThreadUse::Never);
DataLock smsLock("smsLock", MainThreadUse::Never);
DataLock callLock("callLock", MainThreadUse::Never);
DataLock notesLock("notesLock", MainThreadUse::Never);
DataLock bookmarkLock("bookmarkLock", MainThreadUse::Never);
DataLock voicemailLock("voicemailLock", MainThreadUse::Never);
DataLock tempWebViewLock("tempWebViewLock", MainThreadUse::Never);
DataLock dbArrayLock("dbArrayLock", MainThreadUse::ShortHold);
DataLock saveLock("saveLock", MainThreadUse::ShortHold);
DataLock gSizeCacheLock("gSizeCacheLock", MainThreadUse::Never);

namespace {

// The order of the header, checked by debug builds on every take under another lock.
[[maybe_unused]] const bool gOrderDeclared = [] {
    MainThreadLockWaits::declareOrder({{"addressLock"},
                                       {"smsLock", "callLock", "notesLock", "bookmarkLock", "voicemailLock"},
                                       {"backupLock"},
                                       {"localLock"},
                                       {"dbArrayLock", "tempWebViewLock"},
                                       {"saveLock"},
                                       {"gSizeCacheLock"}});
    return true;
}();

} // namespace
