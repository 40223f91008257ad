// The app list and app containers: which apps the device lists, opening one app's
// container (or only its Documents folder) as the third file connection, and app icons
// through the springboard service. Every framework call is made under mLock.

#include "device/AppController.h"

#include "device/DeviceRequests.h"
#include "device/FileAccessSupport.h"
#include "device/FrameworkValues.h"
#include "device/MobileDeviceFramework.h"
#include "shell/Defaults.h"
#include "interfaces/FRWindowHub.h"
#include "shell/VarnekLogger.h"

#include <QScopeGuard>

#include <plist/plist.h>

std::atomic<bool> gNotSoAppsMode{false};

namespace {

// One icon worker at a time: a second app list's worker waits for the first.
std::mutex gIconWorkerLock;

const QStringList &listedAppleApps()
{
    static const QStringList ids{
        QStringLiteral("com.apple.Remote"), QStringLiteral("com.apple.Cards"),
        QStringLiteral("com.apple.movietrailers"), QStringLiteral("com.apple.mobileme.fmip1"),
        QStringLiteral("com.apple.mobileme.fmf1"), QStringLiteral("com.apple.store.Jolly"),
        QStringLiteral("com.apple.iwork.KeynoteRemote"), QStringLiteral("com.apple.itunesu")};
    return ids;
}

bool sharesFiles(const QVariantMap &attributes)
{
    return attributes.value(QStringLiteral("UIFileSharingEnabled")).toBool();
}

bool needsSession(AMDError error)
{
    return error == kAMDSessionInactiveError || error == kAMDNotConnectedError;
}

} // namespace

QList<QNSharableApp> AppController::sharableApps() const
{
    return mSharableApps;
}

QString AppController::currentAppID() const
{
    std::lock_guard lock(mCurrentAppIDLock);
    return mCurrentAppID;
}

void AppController::setCurrentAppID(const QString &id)
{
    std::lock_guard lock(mCurrentAppIDLock);
    mCurrentAppID = id;
}

void AppController::loadAppList()
{
    gNotSoAppsMode.store(!hasAllAppsCapability() && !preferenceBool(QStringLiteral("DEV_ALL_APPS_MODE")));
    // Asked on a worker; what it hands over is the phone's of this generation only.
    const int instance = deviceInstance();
    onMain([this, instance] {
        if (instance != deviceInstance())
            return;
        mSharableApps.clear();
        if (DeviceFilesWindow *window = FileAccess::filesWindow(*this))
            window->appsChanged();
    });
    const QList<QNSharableApp> list = QNSharableApp::appInfosForInfoDict(getSharableApps());
    onMain([this, list, instance] {
        if (instance != deviceInstance())
            return;
        mSharableApps = list;
        if (DeviceFilesWindow *window = FileAccess::filesWindow(*this))
            window->appsChanged();
    });
    mDeviceThreads.detach([this, list, instance] { fetchAppIcons(list, instance); });
}

QVariantMap AppController::getSharableApps()
{
    if (!AMDeviceLookupApplications)
        return {};
    QVariantMap all;
    {
        // The lookup stays under mLock like every other framework call.
        std::lock_guard lock(mLock);
        if (makeConnection())
            return {};
        const AMDeviceRef device = dev();
        if (!device || StartSession(device))
            return {};
        plist_t options = plist_new_dict();
        plist_dict_set_item(options, "ApplicationType", plist_new_string("Any"));
        plist_t attributes = plist_new_array();
        for (const char *key : {"CFBundleIdentifier", "CFBundleName", "CFBundleDisplayName", "UIFileSharingEnabled",
                                "CFBundleExecutable"})
            plist_array_append_item(attributes, plist_new_string(key));
        plist_dict_set_item(options, "ReturnAttributes", attributes);
        plist_t apps = nullptr;
        const AMDError error = AMDeviceLookupApplications(device, options, &apps);
        plist_free(options);
        if (error)
            VarnekLog("QNDevLA: %d", error);
        if (apps) {
            all = variantFromPlist(apps).toMap();
            plist_free(apps);
        }
    }

    const bool allApps = !gNotSoAppsMode.load() && preferenceBool(QStringLiteral("ALL_APPS_MODE"));
    QVariantMap kept;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QVariantMap attributes = it.value().toMap();
        bool keep = sharesFiles(attributes);
        if (allApps && !keep)
            keep = !it.key().startsWith(QLatin1String("com.apple")) || listedAppleApps().contains(it.key());
        if (keep)
            kept.insert(it.key(), attributes);
    }
    return kept;
}

void AppController::selectionChanged(const QList<int> &selectedRows, DeviceRequests &requests, std::function<void()> opened)
{
    const bool one = !mSharableApps.isEmpty() && selectedRows.size() == 1 && selectedRows.first() >= 0
                     && selectedRows.first() < mSharableApps.size();
    const AppChoice choice = chooseApp(one ? mSharableApps.at(selectedRows.first()).appID() : QString());
    if (!one) {
        if (opened)
            opened();
        return;
    }
    requests.ask<int>([this, choice] { return connectToApp(choice); },
                      [this, choice, opened = std::move(opened)](int error) {
                          // Another app (or none, or another mode) was chosen meanwhile: the
                          // browser is that choice's, and so is anything said about it.
                          if (!isChosenApp(choice))
                              return;
                          // The user chose this app: a container that did not open is said, not
                          // left as an empty list. (Away was already said by connectToApp; a
                          // phone pulled out is said by its going, which may land just after.)
                          if (error && error != kWiFiAway && error != int(kAMDNotConnectedError)) {
                              VarnekLog("connectToApp (%s): %d", qUtf8Printable(choice.app), error);
                              if (DeviceFilesWindow *window = FileAccess::filesWindow(*this))
                                  window->reportCantGetDirectoriesError(error);
                          }
                          if (opened)
                              opened();
                      },
                      kAppsUnavailable);
}

AppController::AppChoice AppController::chooseApp(const QString &bundleId)
{
    setCurrentAppID(bundleId);
    // A folder the last container could not list is that container's: a refresh asked before
    // this one opens must not report it.
    mListingError.store(0);
    return {bundleId, ++mAppChoices, deviceInstance()};
}

bool AppController::isChosenApp(const AppChoice &choice) const
{
    return mAppChoices.load() == choice.number && deviceInstance() == choice.device;
}

void AppController::settleAppChoice(uint64_t number)
{
    uint64_t settled = mAppChoiceSettled.load();
    while (settled < number && !mAppChoiceSettled.compare_exchange_weak(settled, number)) {
    }
}

int AppController::connectToApp(const AppChoice &choice)
{
    // Opened or not, this choice's container is in place once this returns.
    const auto settled = qScopeGuard([this, &choice] { settleAppChoice(choice.number); });
    if (!dev() || !AMDeviceStartHouseArrestService)
        return kAppsUnavailable;
    if (mStatus.load() == kStatusAway) {
        if (mShowMessage.exchange(false)) {
            onMain([this] {
                if (mWindow)
                    window()->showErrorOnMain();
            });
        }
        return kWiFiAway;
    }

    std::lock_guard lock(mLock);
    // Chosen while the device was busy, and chosen otherwise since (another app, none, another
    // phone): the container open now stays the one to close, and none is opened for it.
    if (!isChosenApp(choice))
        return kAppChoiceOutdated;
    const AMDeviceRef device = dev();
    if (!device)
        return kAppsUnavailable;
    // A folder the last container could not list is that container's: the refresh of this one
    // must not report it.
    mListingError.store(0);
    // The last app's container goes first: whatever fails below, the new selection's file
    // operations must never reach it.
    if (mAppConn) {
        AFCConnectionClose(mAppConn);
        mAppConn = nullptr;
        mAppAFCHandle = nullptr;
        mAppContainerChoice.store(0);
    }
    if (const int error = StartSession(device))
        return error;
    // A phone pulled out fails the opening before its going reaches the window: when it no
    // longer answers, neither the opening nor the listing the browser then asks for (of no
    // container) is reported as refused.
    const auto phoneWent = [this, device] {
        if (!AMDeviceCopyValue || !copyDeviceString(device, "UniqueDeviceID").isEmpty())
            return false;
        mListingError.store(int(kAMDNotConnectedError));
        return true;
    };
    const QByteArray id = choice.app.toUtf8();
    ServiceConnectionRef service = nullptr;
    AMDError result = AMDeviceStartHouseArrestService(device, id.constData(), nullptr, &service);
    if (!service) {
        plist_t options = plist_new_dict();
        plist_dict_set_item(options, "Command",
                            plist_new_string(gNotSoAppsMode.load() ? "VendDocuments" : "VendContainer"));
        result = AMDeviceStartHouseArrestService(device, id.constData(), options, &service);
        plist_free(options);
        if (result || !service) {
            // The container was not opened: never a success.
            VarnekLog("QNDevStartHouseArrest: %d", result);
            if (service && AMDServiceConnectionInvalidate)
                AMDServiceConnectionInvalidate(service);
            return phoneWent() ? int(kAMDNotConnectedError) : kVendRefused;
        }
    }
    AFCConnectionRef connection = nullptr;
    const AFCError opened = AFCConnectionOpen(service, 0, &connection);
    if (opened || !connection) {
        VarnekLog("AFCConnectionOpen (app): %d", opened);
        if (AMDServiceConnectionInvalidate)
            AMDServiceConnectionInvalidate(service);
        if (phoneWent())
            return int(kAMDNotConnectedError);
        return opened ? opened : kAppsUnavailable;
    }
    if (AFCConnectionSetSecureContext && AMDServiceConnectionGetSecureIOContext) {
        if (AMDSecureIOContextRef context = AMDServiceConnectionGetSecureIOContext(service))
            AFCConnectionSetSecureContext(connection, context);
    }
    mAppConn = connection;
    mAppConnOpened = ++mConnectionGeneration;
    mAppConnChoice = choice.number;
    mAppConnApp = choice.app;
    mAppContainerChoice.store(choice.number);
    mAppAFCHandle = service;
    // Settled at the phone's connection already; what this run's writes left since, soon.
    settleLeftoversSoon(connectedDeviceID());
    return 0;
}

bool AppController::disconnectFromApp(std::function<void()> closed)
{
    stopSizeThread();
    // No app is chosen from here on: an opening still to come for the last choice opens nothing.
    // The open container stays the current app's until it is closed (a copy into it labels
    // what it leaves behind with that app).
    const AppChoice none{QString(), ++mAppChoices, deviceInstance()};
    mListingError.store(0);
    // The window never waits for the device (a mode switch lands here): when a worker holds
    // it, the container closes once the device is free, unless an app was chosen again by then.
    std::unique_lock lock(mLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        mDeviceThreads.detach([this, none, closed = std::move(closed)] {
            {
                std::lock_guard later(mLock);
                if (mAppChoices.load() != none.number)
                    return;
                closeAppConnection();
                settleAppChoice(none.number);
            }
            if (closed) {
                onMain([this, none, closed] {
                    if (isChosenApp(none))
                        closed();
                });
            }
        });
        return true;
    }
    const bool wasOpen = closeAppConnection();
    settleAppChoice(none.number);
    if (closed)
        closed();
    return wasOpen;
}

bool AppController::closeAppConnection()
{
    std::lock_guard lock(mLock);
    // An app whose container did not open is let go too: it is not chosen any more.
    setCurrentAppID(QString());
    mAppContainerChoice.store(0);
    if (!mAppConn)
        return false;
    const AFCError result = AFCConnectionClose(mAppConn);
    if (result)
        VarnekLog("AFCConnectionClose (app): %d", result);
    mAppConn = nullptr;
    mAppAFCHandle = nullptr;
    // Its listing failures go with it: the next refresh is of another root.
    mListingError.store(0);
    return true;
}

bool AppController::addFileFromPasteboard(const QStringList &files)
{
    QStringList local;
    for (const QString &file : files) {
        if (!file.isEmpty())
            local << file;
    }
    if (local.isEmpty())
        return false;
    onMainAfter(10, [this, local] {
        if (DeviceFilesWindow *window = FileAccess::filesWindow(*this))
            window->uploadFromPasteboard(local, QStringLiteral("/"));
    });
    return true;
}

QByteArray AppController::getAppPNGData(const QString &bundleId)
{
    std::lock_guard lock(mLock);
    const AMDeviceRef device = dev();
    if (!device)
        return {};
    const bool secure = AMDeviceSecureStartService != nullptr;
    auto start = [&](ServiceConnectionRef *service) {
        return secure ? AMDeviceSecureStartService(device, kAMDSpringBoardService, nullptr, service)
                      : AMDeviceStartService(device, kAMDSpringBoardService, service);
    };
    ServiceConnectionRef service = nullptr;
    AMDError error = start(&service);
    // The session the connection opened normally serves; it is restarted only when gone.
    if (needsSession(error)) {
        if ((error = StartSession(device)) == 0)
            error = start(&service);
    }
    if (error || !service) {
        // An icon is not the connection's business: its failure stays here.
        VarnekLog("QNDevStartService (spring): %d", error);
        return {};
    }

    plist_t request = plist_new_dict();
    plist_dict_set_item(request, "bundleId", plist_new_string(bundleId.toUtf8().constData()));
    plist_dict_set_item(request, "command", plist_new_string("getIconPNGData"));
    plist_t reply = nullptr;
    if (AMDeviceSendMessage && AMDeviceReceiveMessage) {
        error = AMDeviceSendMessage(service, request);
        if (!error)
            error = AMDeviceReceiveMessage(service, &reply);
    } else if (AMDServiceConnectionSendMessage && AMDServiceConnectionReceiveMessage) {
        error = AMDServiceConnectionSendMessage(service, request, kAMDPropertyListXML);
        if (!error)
            error = AMDServiceConnectionReceiveMessage(service, &reply, nullptr);
    } else {
        // A framework with neither message pair cannot ask for icons: no icon, no crash.
        error = kAMDUndefinedError;
    }
    plist_free(request);

    QByteArray png;
    const QVariant answer = reply ? variantFromPlist(reply) : QVariant();
    if (reply)
        plist_free(reply);
    if (answer.typeId() == QMetaType::QVariantMap)
        png = answer.toMap().value(QStringLiteral("pngData")).toByteArray();
    if (png.isEmpty())
        VarnekLog("getting pngs failed %d %s", error, qUtf8Printable(bundleId));
    if (AMDServiceConnectionInvalidate)
        AMDServiceConnectionInvalidate(service);
    return png;
}

void AppController::fetchAppIcons(const QList<QNSharableApp> &list, int instance)
{
    std::lock_guard worker(gIconWorkerLock);
    for (const QNSharableApp &app : list) {
        // Another device (or none) since the list was made: its apps are not this one's.
        if (mDeviceThreads.stopping() || deviceInstance() != instance)
            return;
        if (app.hasIcon())
            continue;
        const QByteArray png = getAppPNGData(app.folderName());
        if (png.isEmpty()) {
            VarnekLog("failed to get icon for %s", qUtf8Printable(app.displayName()));
            continue;
        }
        VarnekLog("got icon for %s", qUtf8Printable(app.displayName()));
        QNSharableApp::storeIconData(app.folderName(), png);
        const QString id = app.folderName();
        onMain([this, id] {
            if (DeviceFilesWindow *window = FileAccess::filesWindow(*this))
                window->appIconFetched(id);
        });
    }
}
