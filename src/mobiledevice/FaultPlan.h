#pragma once
// The failures a test asks of one simulated device, read from its "faults.plist".
//
// Keys of the file (a dictionary; every key optional):
//   "FailCalls"  array of {"EntryPoint": name, "Call": N (1 = the first call), "Error": code,
//                "Repeat": bool}: the Nth call of that entry point on this device fails with
//                the code (default: kAFCUnknownError for AFC…, else kAMDUndefinedError); with
//                "Repeat" every call from the Nth on fails.
//   "ShortReads" array of {"Path": device path (optional), "Offset": n}: a read that would
//                cross the offset stops there (the next read goes on normally).
//   "ReadErrors" array of {"Path": optional, "Offset": n, "Error": code (default
//                kAFCReadError)}: reads stop short of the offset, and a read starting there
//                fails.
//   "Disconnect" {"Path": optional, "Offset": n}: a read or write reaching the offset
//                unplugs the device (it detaches; every later call on it fails) until the
//                fault file changes or goes away.
//   "Slow"       {"CallDelayMilliseconds": n, "BytesPerSecond": n}: every call waits, and
//                reads and writes take at least their size at that rate.
//   "HeldServices" array of service names: a start of one of them waits, without failing,
//                until the fault file no longer names it; meanwhile the file "held" lies
//                beside the fault file.
//   "HeldCalls"  array of entry-point names: a call of one of them waits in the same way
//                (after any slow-device delay), holding whatever its caller holds. An item
//                may instead be {"EntryPoint": name, "Path": shell pattern (optional),
//                "Call": N (optional)}: only calls whose device path matches the pattern
//                (fnmatch, "*" crossing "/"; a rename's path is its source) wait, and with
//                "Call" only the Nth of those, counted since the file changed.
//   "HeldOpens"  array of device paths (as the service names them, e.g. "/Books/Books.plist"):
//                an open of one of them waits in the same way, before it opens anything.
// Call counts start again whenever the file changes. The file is looked at again by every
// call but the reads of what an earlier call opened (a folder's names, an item's information)
// and the transfer checks of a read or write, which its own call just looked: a listing of
// 100,000 names must not cost 100,000 stat() calls. A fault file written while a folder or an
// item's information is open applies from the next call that opens something, except on a
// slow device, whose every call looks again. Thread-safe.

#include "PlistFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mobiledevice {

class FaultPlan
{
public:
    explicit FaultPlan(const std::string &path);

    // Counts a call of `entryPoint` (after the slow-device delay) and returns the error it
    // must fail with, if any. `reread` false keeps the plan as the last call found it.
    std::optional<int32_t> call(const char *entryPoint, bool reread = true);
    // The same for a call that names a device path (`path` may be null).
    std::optional<int32_t> call(const char *entryPoint, const char *path, bool reread);

    struct Transfer
    {
        uint32_t length = 0;              // bytes to move now (may be less than asked)
        std::optional<int32_t> error;     // fail this call instead
        bool unplug = false;              // unplug the device (after moving `length`)
    };
    // Cuts a read or write of `length` bytes at `position` of `path` by the faults asked, as
    // the plan stood at the call's own check.
    Transfer transfer(const std::string &path, uint64_t position, uint32_t length, bool isRead);
    // Sleeps as a slow device would for `bytes`.
    void throttle(uint64_t bytes);
    // Returns once the fault file no longer holds starts of `service` (at once if it never did).
    void holdServiceStart(const std::string &service);
    // Returns once the fault file no longer holds opens of `devicePath`.
    void holdOpen(const std::string &devicePath);

private:
    struct FailCall { std::string entryPoint; long long call = 0; int32_t error = 0; bool repeat = false; };
    struct Cut { std::string path; uint64_t offset = 0; int32_t error = 0; };
    // A "HeldCalls" dictionary: `seen` counts the calls it matched since the plan was read.
    struct HeldCall
    {
        std::string entryPoint;
        std::string path;
        long long call = 0;
        long long seen = 0;
        bool sameRule(const HeldCall &other) const
        {
            return entryPoint == other.entryPoint && path == other.path && call == other.call;
        }
    };
    struct Plan
    {
        std::vector<FailCall> failCalls;
        std::vector<Cut> shortReads;
        std::vector<Cut> readErrors;
        std::optional<Cut> disconnect;
        long long callDelayMs = 0;
        long long bytesPerSecond = 0;
        std::vector<std::string> heldServices;
        std::vector<std::string> heldCalls;
        std::vector<HeldCall> heldCallRules;
        std::vector<std::string> heldOpens;
    };
    // Returns once the fault file no longer names `name` in `list` (looked at first when
    // `lookFirst`, else as the plan stands unless it holds something).
    void holdWhileNamed(std::vector<std::string> Plan::*list, const std::string &name, bool lookFirst);
    // Returns once `held` (asked under mMutex of the plan as it stands) is false; `marker` is
    // what the "held" file says meanwhile. `lookFirst` as above.
    void holdWhile(const std::function<bool(const Plan &)> &held, const std::string &marker, bool lookFirst,
                   bool (*holdsAnything)(const Plan &));
    void refresh(); // mMutex held

    PlistFile mFile;
    std::string mHeldMarker; // "held" beside the fault file
    std::mutex mMutex;
    Plan mPlan;
    std::map<std::string, long long> mCounts;
};

} // namespace mobiledevice
