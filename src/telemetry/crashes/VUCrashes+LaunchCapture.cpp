// Crash capture from the first moment of the program, ahead of the rest of the service.
//
// The telemetry component starts once the window has been painted, since listing the loaded
// images and opening its stores would hold up that paint; capture cannot wait that long, or
// a crash while the window is built leaves nothing. So the program enables the reporter
// first thing, with the configuration the service would choose, and the service adopts it
// when it starts instead of configuring one of its own (there can be only one per process).
#include "telemetry/crashes/VUCrashes.h"

#include "telemetry/core/VULogger.h"
#include "telemetry/core/VUServiceAbstract.h"
#include "telemetry/core/VUUserDefaults.h"
#include "telemetry/core/VUUtility.h"
#include "telemetry/core/VUVovUdezir.h"
#include "telemetry/crashes/VUCrashesCXXExceptionHandler.h"
#include "telemetry/crashes/VUCrashesLogBuffer.h"

#include "platform/UserDefaults.h"

#include <mutex>

namespace {

struct LaunchCapture {
    std::shared_ptr<VUCrashReporter> reporter;
    bool enabled = false;
    QString error;
};

std::mutex gLaunchLock;
LaunchCapture gLaunch;

bool serviceSwitchedOff()
{
    const QVariant stored = VUUserDefaults::shared()->objectForKey(
        VUServiceAbstract::isEnabledKeyForGroup(VUCrashes::kServiceName));
    return stored.isValid() && !variantBoolValue(stored);
}

} // namespace

std::shared_ptr<VUCrashReporter> VUCrashes::makeCrashReporter(bool enableUncaughtExceptionHandler)
{
    // This system has no Mach exceptions: crashes arrive as signals whatever the setting.
    const VUCrashReporterConfig config(VUCrashReporterConfig::VUCrashReporterSignalHandlerTypeBSD,
                                       0, enableUncaughtExceptionHandler);
    return std::make_shared<VUCrashReporter>(qUtf8Printable(VUUtility::mainBundleIdentifier()),
                                             qUtf8Printable(VUUtility::appBuild()),
                                             qUtf8Printable(VUUtility::appVersion()), config);
}

void VUCrashes::enableCaptureAtLaunch()
{
    // The service, when it starts, says why it does not capture in these cases.
    if (VUVovUdezir::shouldDisable(kServiceName) || serviceSwitchedOff() ||
        VUVovUdezir::isDebuggerAttached())
        return;
    std::lock_guard guard(gLaunchLock);
    if (gLaunch.reporter)
        return;
    gLaunch.reporter = makeCrashReporter(true);
    gLaunch.reporter->setCrashCallbacks(&vuCrashCallbacks);
    // Listing every loaded image would hold up the first paint: the service lists them.
    gLaunch.reporter->setDefersImageListing(true);
    VUCrashReporterError error = {};
    gLaunch.enabled = gLaunch.reporter->enableCrashReporter(&error);
    if (!gLaunch.enabled) {
        // Told by the service once its logger is set up.
        gLaunch.error = QString::fromUtf8(error.description);
        return;
    }
    VUCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(
        uncaught_cxx_exception_handler);
}

bool VUCrashes::adoptLaunchCapture()
{
    LaunchCapture launch;
    {
        std::lock_guard guard(gLaunchLock);
        launch = gLaunch;
    }
    if (!launch.reporter)
        return false;
    mCrashReporter = launch.reporter;
    if (!launch.enabled) {
        VULogError(kLogTag, "Could not enable crash reporter: %s", qUtf8Printable(launch.error));
        return true;
    }
    VUCrashReporter::listLoadedImages();
    mExceptionHandler = VUCrashGetUncaughtExceptionHandler();
    VULogDebug(kLogTag, "Exception handler successfully initialized.");
    return true;
}
