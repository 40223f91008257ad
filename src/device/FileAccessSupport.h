#pragma once
// Small helpers shared by the device controller's file-access sources.

#include "device/AppController.h"
#include "device/AskedFor.h"
#include "platform/FileNameBytes.h"
#include "device/FolderNames.h"
#include "interfaces/DeviceFilesWindow.h"
#include "interfaces/FRWindowHub.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FileAccess {

// A device path as the framework takes it: UTF-8, with the bytes of names that are not UTF-8
// given back as they came (FileNameBytes).
inline QByteArray utf8(const QString &path)
{
    return FileNameBytes::encode(path);
}

inline DeviceFilesWindow *filesWindow(const AppController &controller)
{
    return dynamic_cast<DeviceFilesWindow *>(controller.window());
}

// On the thread of a piece of work asked of the device (a copy, a file command, a check):
// what it was asked for (AskedFor), and for a copy the app container it began with (its
// opening's generation). Its items are found and written where the person chose them,
// whatever the window shows meanwhile, and never on another phone, over a later connection
// of the same one, or in a container opened since.
struct TransferPin
{
    DeviceFilesWindow::Mode mode;
    uint64_t appContainer = 0; // 0: any opening of the chosen app's container
    bool asked = false;        // pinned to what it was asked for (below)
    int device = 0;            // the device generation asked of
    bool phoneless = false;    // asked while no phone was chosen
    uint64_t appChoice = 0;    // Apps mode: the app choice asked under; 0: not pinned
    std::shared_ptr<const std::atomic<bool>> stop{}; // the operation's Cancel (AskedFor::stop)
    QString phone{};           // the UniqueDeviceID asked of
};
inline thread_local std::optional<TransferPin> tTransferPin;
// Called first on the work's thread with what it was asked for (taken on the main thread
// when it was asked: a switch meanwhile must not move it); a copy's TransferScope adds its
// container. endTransferIn forgets it, for a thread that goes on to other work.
inline void beginTransferIn(const AskedFor &asked)
{
    tTransferPin = TransferPin{asked.mode, 0, true, asked.device, asked.phone.isEmpty(), asked.appChoice, asked.stop,
                               asked.phone};
}
inline void endTransferIn()
{
    tTransferPin.reset();
}
// The pin for a scope: a worker that changes a phone holds one from its first device call
// to its last (mayWrite refuses a write reached without one). The thread's pin before it
// (a request's, around a step of its own) is back at its end.
class PinnedTo
{
public:
    explicit PinnedTo(const AskedFor &asked) : mOuter(tTransferPin) { beginTransferIn(asked); }
    ~PinnedTo() { tTransferPin = mOuter; }
    PinnedTo(const PinnedTo &) = delete;
    PinnedTo &operator=(const PinnedTo &) = delete;

private:
    std::optional<TransferPin> mOuter;
};
// Steps that must end once begun, whatever the person cancels meanwhile (a replaced item's
// removal once the new one took its name): ItemUnderWay's scope.
inline thread_local int tItemsUnderWay = 0;
struct ItemUnderWay
{
    ItemUnderWay() { ++tItemsUnderWay; }
    ~ItemUnderWay() { --tItemsUnderWay; }
    ItemUnderWay(const ItemUnderWay &) = delete;
    ItemUnderWay &operator=(const ItemUnderWay &) = delete;
};
// Whether the person cancelled the operation this thread works for: tested before each item
// of its loops (and each item of a folder being deleted), so at most the item under way
// completes.
inline bool stopRequested()
{
    return tItemsUnderWay == 0 && tTransferPin && tTransferPin->stop && tTransferPin->stop->load();
}
// The steps of one item on the phone that must not be parted (a replace's swap, the voice
// memos' database taking its place with its journals): OnItsConnection's scope.
inline thread_local int tOnItsConnection = 0;
// Whether the work on this thread was asked of another phone, of an earlier connection of
// this one, or of none: then none of its requests may reach the device. Any thread.
inline bool askedOfAnother(const AppController &controller)
{
    // Its connection is still the one it began on: no connection closes or opens while the
    // device lock is held, and the steps have held it since they began as their phone's own.
    if (tOnItsConnection > 0)
        return false;
    return tTransferPin && tTransferPin->asked
           && (tTransferPin->phoneless || tTransferPin->device != controller.deviceInstance());
}
// The phone the work on this thread is for (its pin's), else the one connected.
inline QString phoneOfWork(const AppController &controller)
{
    return tTransferPin && tTransferPin->asked ? tTransferPin->phone : controller.connectedDeviceID();
}
// Makes the steps of one item on the phone complete on their own phone and connection: the
// device lock is held from the first step to the last, so a switch or an unplug, which puts
// the closing of the connection off to the lock's next taker (DeviceLock), closes it only
// once they are done, and none of them is refused for a connection the person left meanwhile.
// Begun only while the work is still its phone's (began()); a Cancel does not part them
// either. An unplug still fails the steps left: each is noted first (NotedTemporary), and the
// phone's next connection finishes or undoes them. On the thread of the work.
class OnItsConnection
{
public:
    explicit OnItsConnection(AppController &controller);
    ~OnItsConnection();
    OnItsConnection(const OnItsConnection &) = delete;
    OnItsConnection &operator=(const OnItsConnection &) = delete;

    bool began() const { return mBegan; }

private:
    AppController &mController;
    bool mBegan = false;
};

// Every call that changes a phone asks this first, `what` naming the change. A worker's write
// goes only to the phone and connection its work was asked of (its pin): false once they
// changed. The main thread writes to the phone it shows. A write reached on a worker with no
// phone named is a road that forgot its phone: debug builds end the program there with its
// stack, as a lock order inversion does; other builds refuse it and log it.
bool mayWrite(const AppController &controller, const char *what);

inline DeviceFilesWindow::Mode windowMode(const AppController &controller)
{
    if (tTransferPin)
        return tTransferPin->mode;
    const DeviceFilesWindow *window = filesWindow(controller);
    return window ? window->windowMode() : DeviceFilesWindow::Mode::Other;
}

// Whether a listing shows `name` (the sidecar, companions, "." and ".." stay hidden).
bool isVisibleName(const QString &name);
// The same for a name's bytes as the device gave them.
bool isVisibleName(std::string_view name);
bool isCompanionName(const QString &name);

} // namespace FileAccess

namespace FileAccess {

// Every name in a device folder but "." and ".." (decoded with FileNameBytes, so no name is
// lost or changed), in the device's order. A read that fails is the listing's error, never
// its end: `names` is then emptied. The folder's open error is returned as it came (4: not
// a folder). The caller holds mLock.
AFCError listDeviceFolder(AFCConnectionRef connection, const QString &path, QStringList &names);

// Makes one request to the device (calls `request`), or refuses it (false) when the reading
// is to stop: the connection was closed meanwhile, or its reader gave up.
using DeviceRequest = std::function<bool(const std::function<void()> &request)>;

// The same names as they came from the device, undecoded: one buffer of bytes and each
// name's place in it. For listings that decode only what they keep, in the order they keep it.
// With `each`, every request goes through it (a listing that takes the device lock a request
// at a time; the names are read a run of about a millisecond a request) and a refused one ends
// the reading with kAFCUnknownError, nothing more asked.
AFCError readDeviceFolder(AFCConnectionRef connection, const QString &path, FolderNames &names,
                          const DeviceRequest &each = {});

// Reads `length` bytes at `offset` of a device file (fewer at its end), looping over short
// reads. The caller holds mLock. On failure `data` is emptied and the code returned.
AFCError readDeviceRange(AFCConnectionRef connection, const QString &path, uint64_t offset,
                         uint64_t length, QByteArray &data);

} // namespace FileAccess
