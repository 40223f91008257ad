// The device controller's start of device handling: the archive read on a worker, then (on
// the main thread) the framework subscription, the endless device threads and the automatic
// device choice after the start-up wait.

#include "device/AppController.h"

#include "archive/QNArchive.h"
#include "device/DeviceTimings.h"
#include "device/KnownDeviceAnswers.h"
#include "device/MobileDeviceFramework.h"
#include "device/MobileDeviceRunLoopSource.h"
#include "interfaces/FRWindowHub.h"
#include "platform/QueuedCall.h"
#include "shell/DataLocks.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

std::atomic<bool> gAFewSecondsHaveGoneBy{false};

void device_callback(const AMDeviceNotificationCallbackInfo *info, void *context)
{
    auto *controller = static_cast<AppController *>(context);
    // A framework without the unsubscribe entry point keeps calling a subscription that could
    // not be ended: only the live controller is reached (both are touched on the main thread
    // only, so the test cannot race the controller's end).
    if (!controller || controller != gSharedAppController.load())
        controller = context ? nullptr : gSharedAppController.load();
    if (!controller || !info)
        return;
    controller->handleDeviceNotification(info->device, info->message);
}

std::unique_ptr<QObject> AppController::makeMainContext()
{
    auto context = std::make_unique<QObject>();
    // Hand-overs run on the main thread whichever thread made the controller.
    if (QCoreApplication::instance())
        context->moveToThread(QCoreApplication::instance()->thread());
    return context;
}

void AppController::onMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(mMainContext.get(), QueuedCall(std::move(work)), Qt::QueuedConnection);
}

void AppController::onMainAfter(int ms, std::function<void()> work)
{
    QObject *context = mMainContext.get();
    auto schedule = [context, ms, work = std::move(work)]() mutable {
        QTimer::singleShot(ms, context, std::move(work));
    };
    if (QThread::currentThread() == context->thread())
        schedule();
    else
        QMetaObject::invokeMethod(context, QueuedCall(std::move(schedule)), Qt::QueuedConnection);
}

AppController::Subscription::~Subscription()
{
    end();
}

void AppController::Subscription::end()
{
    if (ref && AMDeviceNotificationUnsubscribe)
        AMDeviceNotificationUnsubscribe(ref);
    ref = nullptr;
}

void AppController::loadDBsOnThread()
{
    if (mWindow)
        window()->initiateIndeterminateProgressAfterAFewSeconds(
            QCoreApplication::translate("AppController", "Please wait while the database is updated..."));
    mDeviceThreads.detach([this] { doLoadDB(); });
}

void AppController::doLoadDB()
{
    const QList<std::shared_ptr<QNArchive>> archives = QNArchive::getAllDevices();
    // An archive kept before answers were kept beside the known devices holds its phone's
    // answer alone: it is kept there too, so that it outlives damage to the file. Where the
    // two differ (a write cut short between them), the file's, which the loads follow, wins.
    QMap<QString, bool> answers;
    QMap<QString, QString> names;
    for (const auto &archive : archives) {
        if (archive->answered())
            answers.insert(archive->uuid(), archive->archiveThis());
        if (KnownDeviceAnswers::nameFor(archive->uuid()).isEmpty())
            names.insert(archive->uuid(), archive->displayname());
    }
    KnownDeviceAnswers::keep(answers);
    KnownDeviceAnswers::keepNames(names);
    // The window and the archive list belong to the main thread; nothing here waits for it.
    // The device library is then mapped on the main thread, never beside the window's
    // building: while a worker maps a library, the loader holds locks that the main thread's
    // next new thread or first thread-local object waits for.
    onMain([this, archives] {
        if (mWindow)
            window()->setThreadRunning(false);
        auto finish = [this, archives] { finishSettingUp(archives); };
        if (mDeviceStartGate)
            mDeviceStartGate(std::move(finish));
        else
            finish();
    });
}

bool AppController::subscribeToDevices()
{
    passReplyBoundToFramework();
    AMDeviceNotificationRef subscription = nullptr;
    const AMDError result = AMDeviceNotificationSubscribe(device_callback, 0, 0, this, &subscription);
    if (result) {
        VarnekLog("Note subscribe error %d", result);
        if (mWindow)
            window()->reportiTunes81Required();
        VarnekLog("AMDeviceNotificationSubscribe: %x", unsigned(result));
        return false;
    }
    mSubscription.end();
    mSubscription.ref = subscription;
    if (!mRunLoopSource)
        mRunLoopSource = std::make_unique<MobileDeviceRunLoopSource>();
    return true;
}

void AppController::startupChoiceEnded()
{
    if (mStartupChoiceMade.exchange(true))
        return;
    VarnekLog("start-up choice made: %s", dev() ? "a device is shown" : "no device");
    if (mWindow)
        window()->startupDeviceChoiceMade();
}

void AppController::finishSettingUp(const QList<std::shared_ptr<QNArchive>> &archives)
{
    setDevicesOnMain(archives);
    bindDeviceFramework();
    // Without devices to hear of, no choice will come: what waits for it goes on at once.
    if (!AMDeviceNotificationSubscribe) {
        VarnekLog("No frameworks");
        if (mWindow)
            window()->reportiTunes81Required();
        VarnekLog("AMDeviceNotificationSubscribe: %x", 1u);
        startupChoiceEnded();
    } else if (!subscribeToDevices()) {
        startupChoiceEnded();
    } else {
        mDeviceThreads.startEndless([this] { wakeupDeviceOnThread(); },
                                    [] { return deviceTimings().wakeupIntervalMs.load(); });
        mDeviceThreads.startEndless([this] { freeSpaceRound(); },
                                    [] { return deviceTimings().freeSpaceIntervalMs.load(); });
        mWaitingForConnections.store(true);
        onMainAfter(deviceTimings().startupChoiceMs.load(), [this] {
            // A phone chosen meanwhile (the person's pick in the Devices menu) whose backup is
            // running is kept: the choice made for them would cut that backup off and could
            // take another phone. Only a try: a running session holds the lock for minutes.
            std::unique_lock session(backupLock, std::try_to_lock);
            if (mWaitingForConnections.load() || session.owns_lock()) {
                session = {};
                switchToDevice({});
            } else {
                VarnekLog("start-up choice left to the phone already chosen");
            }
            startupChoiceEnded();
        });
        VarnekLog("AMDeviceNotificationSubscribe: %x", 0u);
        deviceStatusChanged(kStatusNone);
    }
    stopPollingBackupFolder();
    observeBackupFolder();
    startPollingBackupFolder();
    if (mWindow)
        window()->loadArchiveWindows();
}
