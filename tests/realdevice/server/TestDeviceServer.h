#pragma once
// A device server for tests, never shipped. It speaks usbmuxd's socket protocol and, behind
// it, lockdown, the file service (AFC), house_arrest, the installation proxy and plist
// services such as springboard's icons, for the simulated devices of QUILLON_SIM_DEVICES
// (docs/simulated-device.md). What each device holds and answers comes from the library's
// simulated backend running in this process, so one fixture folder drives both backends and
// its faults.plist applies here too.
//
// Test-only knobs for what the simulated devices cannot do wrong on the wire are read at each
// request from "<QUILLON_SIM_DEVICES>/.wire.plist" (see WireFaults).
//
// Threads: the main thread accepts clients and pumps the library's run-loop source (attach
// and detach); every client connection has a thread of its own. mMutex guards the tables.

#include <mobiledevice/MobileDevice.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testdevice {

// Misbehaviour on the wire, from .wire.plist (all default off).
struct WireFaults
{
    std::vector<std::string> extraListingNames; // "ExtraListingNames": data items added to every listing
    bool afcGarbage = false;                    // "AFCGarbage": a file-service reply is junk with a huge length, then a hang-up
    bool lockdownGarbage = false;               // "LockdownGarbage": a lockdown reply is not a property list, then a hang-up
    bool stallLockdown = false;                 // "StallLockdown": lockdown reads requests and never answers
    bool stallFiles = false;                    // "StallFiles": the file service reads requests and never answers
    uint64_t afcBadStatus = 0;                  // "AFCBadStatus": removes, renames and reads are answered with this status, undone
    int64_t dropAfterReadBytes = -1;            // "DropAfterReadBytes": a file read reaching this offset drops the connection
    bool stallMidRead = false;                  // "StallMidRead": a file read's reply stops half-way, then nothing more is answered
    bool wrongTypes = false;                    // "WrongTypes": values, listings and app lists come back as the wrong node types
    // A phone hangs up a lockdown connection that has been quiet a while; so does the server.
    int64_t lockdownIdleMs = 60000;                // "LockdownIdleMilliseconds": how long a lockdown connection may go without a request
    std::vector<std::string> lockdownHangUpAfter; // "LockdownHangUpAfter": after answering one of these requests ("StartService", or
                                                  // with its domain or service: "GetValue com.apple.mobile.backup") it hangs up
    // The backup services' device link:
    bool backupHugeName = false;      // "BackupHugeName": an upload names its file with a length of almost 4 GiB
    bool backupHugeBlock = false;     // "BackupHugeBlock": a file's data block claims 2 GiB, some arrive, then a hang-up
    bool backupVanishMidFile = false; // "BackupVanishMidFile": the device hangs up halfway through its first file
    bool backupEscapePaths = false;   // "BackupEscapePaths": files named outside the backup folder come first
    bool backupWrongTypes = false;    // "BackupWrongTypes": messages whose parts are nodes of the wrong type come first
};

class Server
{
public:
    explicit Server(std::string devicesRoot);
    int run(const std::string &socketPath);

    // Called by the notification callback on the main thread.
    void deviceAttached(AMDeviceRef device);
    void deviceDetached(AMDeviceRef device);

    WireFaults wireFaults() const;
    // Appends a line to "<QUILLON_SIM_DEVICES>/.wire-events": what the server did of a fault,
    // for a test to wait on.
    void noteEvent(const std::string &line);

private:
    struct Device
    {
        AMDeviceRef ref = nullptr;
        std::string udid;
        bool wifi = false;
        // A Wi-Fi device is reached over TCP at an address of its own on the loopback network,
        // as libimobiledevice reaches a network device at the address usbmuxd gives.
        uint32_t address = 0; // host order, 127.x.y.z
        int lockdownListener = -1;
    };
    struct PendingService
    {
        std::string name;
        AMDServiceConnectionRef sim = nullptr; // null for the services served here directly
        DLConnectionRef link = nullptr;        // the backup services: the simulated device's side
        bool olderBackup = false;
    };

    void serveClient(int fd);
    // Listens on the device's own address; `serve` gets each connection (at most `count`, or
    // any number when 0) on a thread of its own. The listening socket, or -1.
    int listenAt(uint32_t address, uint16_t port, int count, std::function<void(int)> serve);
    void serveLockdown(int fd, uint32_t deviceId, AMDeviceRef device);
    // Waits for the next lockdown request; false when the connection ended or went quiet past
    // the idle limit (which is read again as the wait goes on, so a test may shorten it for a
    // connection already waiting).
    bool awaitLockdownRequest(int fd, std::chrono::steady_clock::time_point quietSince);
    // A client of the device (a lockdown client, or a service one started) comes and goes. A
    // phone keeps a connection and a session for each, while the simulated device keeps one of
    // each: the device is connected while any client holds it, and let go when the last one
    // goes. Counting and connecting happen under one lock, so that a client that comes just as
    // the last one goes never has its new session ended under it.
    void holdDevice(AMDeviceRef device);
    void releaseDevice(AMDeviceRef device);
    // Ends the device's session when `device`'s one client asks to; with others, it stays.
    void stopSessionOfOnlyClient(AMDeviceRef device);
    void serveService(int fd, AMDeviceRef device, const PendingService &service);
    // `area` names what the connection reaches (a device's media area, an app's container), so
    // that file locks taken through one connection hold against the others of the same area.
    void serveAfc(int fd, AFCConnectionRef connection, const std::string &area);
    void serveNotificationProxy(int fd);
    void serveDiagnosticsRelay(int fd, AMDeviceRef device);
    // AFC's advisory lock (flock-like, never waiting): true when `owner` holds it as asked.
    bool lockFile(const std::string &key, const std::string &owner, uint64_t operation);
    void unlockFiles(const std::string &owner);
    void serveHouseArrest(int fd, AMDeviceRef device);
    void serveInstallationProxy(int fd, AMDeviceRef device);
    void servePlistRelay(int fd, AMDServiceConnectionRef service);
    void serveBackup(int fd, AMDeviceRef device, const PendingService &service);
    // The simulated device's side of a backup service; an error answer when it refuses.
    AMDError startBackupService(AMDeviceRef device, PendingService &service);
    plist_t deviceProperties(uint32_t id, const Device &device) const;
    plist_t pairRecord(const std::string &udid);
    void broadcast(plist_t message);

    std::string mRoot;
    std::string mPublicKeyPem;
    mutable std::mutex mMutex;
    uint32_t mNextId = 1;
    uint16_t mNextPort = 49152;
    std::map<uint32_t, Device> mAttached;
    std::set<int> mListeners;
    std::map<std::pair<uint32_t, uint16_t>, PendingService> mPending;
    std::map<std::string, std::vector<char>> mSavedRecords;
    std::mutex mEventsMutex;  // one line of .wire-events at a time
    std::map<uint32_t, int> mOpenLockdowns; // lockdown connections being served, by device id; mMutex
    std::mutex mClientsMutex; // guards mClients and the simulated device's connection with it
    std::map<AMDeviceRef, int> mClients;
    // The open connections to each attached device (by its id): a detach shuts them down, as
    // usbmuxd does, so a client waiting on one hears at once that the device has gone.
    std::map<uint32_t, std::set<int>> mConnections;
    // Records `fd` as a connection to device `id` while `serve` runs on it; false (nothing
    // served) when the device has gone meanwhile.
    bool serveConnection(uint32_t id, int fd, const std::function<void()> &serve);
    struct FileLock
    {
        bool exclusive = false;
        std::set<std::string> owners; // "<connection>:<file handle>"
    };
    std::map<std::string, FileLock> mFileLocks; // by area and path
};

} // namespace testdevice
