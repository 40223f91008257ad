#include "device/DeviceReplace.h"

#include "device/AppController.h"
#include "device/DevicePath.h"
#include "device/FileAccessSupport.h"
#include "shell/VarnekLogger.h"

#include <random>

namespace {

// The old item is out of the way; the new one (`staged`) takes its name, or the old one
// returns. Then the old one is deleted.
int swapIn(AppController &controller, const QString &staged, const QString &target)
{
    // One item: a Cancel meanwhile never leaves the old one aside or half removed.
    const FileAccess::ItemUnderWay whole;
    const QString aside = DeviceReplace::hiddenNameBeside(controller, target, "replaced");
    if (const int error = controller.moveFile(target, aside)) {
        VarnekLog("replace: %s not moved aside: %d", qUtf8Printable(target), error);
        return error;
    }
    // A symbolic link is not moved by the controller (it answers 0): it is not replaced.
    if (!controller.fileExistsOniPhone(aside)) {
        VarnekLog("replace: %s was not moved aside", qUtf8Printable(target));
        return AppController::kFileExists;
    }
    if (const int error = controller.moveFile(staged, target)) {
        VarnekLog("replace: %s not moved into place: %d", qUtf8Printable(target), error);
        if (const int back = controller.moveFile(aside, target))
            VarnekLog("replace: %s not put back (kept as %s): %d", qUtf8Printable(target), qUtf8Printable(aside), back);
        return error;
    }
    if (const int error = controller.trashFile(aside))
        VarnekLog("replace: the replaced item %s was not removed: %d", qUtf8Printable(aside), error);
    return 0;
}

} // namespace

QString DeviceReplace::hiddenNameBeside(AppController &controller, const QString &relativePath, const char *purpose)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    const QString folder = DevicePath::parent(DevicePath::normalized(relativePath));
    for (;;) {
        const QString name = QStringLiteral(".quillon-%1-%2").arg(QLatin1String(purpose)).arg(random() & 0xffffffffu, 8, 16, QLatin1Char('0'));
        const QString candidate = DevicePath::join(folder, name);
        if (!controller.fileExistsOniPhone(candidate))
            return candidate;
    }
}

int DeviceReplace::uploadReplacing(AppController &controller, const QString &localPath, const QString &relativeTarget)
{
    const QString target = DevicePath::normalized(relativeTarget);
    const QString staged = hiddenNameBeside(controller, target, "replacing");
    const int code = controller.uploadFile(localPath, staged);
    if (code) {
        // Whatever part of the new item arrived goes; the old item was never touched.
        const FileAccess::ItemUnderWay whole;
        if (controller.fileExistsOniPhone(staged))
            controller.trashFile(staged);
        return code;
    }
    if (const int error = swapIn(controller, staged, target)) {
        const FileAccess::ItemUnderWay whole;
        controller.trashFile(staged);
        return error;
    }
    return 0;
}

int DeviceReplace::moveReplacing(AppController &controller, const QString &relativeSource, const QString &relativeTarget)
{
    const QString source = DevicePath::normalized(relativeSource);
    const QString target = DevicePath::normalized(relativeTarget);
    // The target would take the source with it when it stepped aside.
    if (source == target || DevicePath::isBelow(source, target))
        return AppController::kFileExists;
    // The controller does not move a link; the old item must not go for a move that did not happen.
    if (controller.isSymLink(DevicePath::join(controller.getStartDir(), source)))
        return AppController::kFileExists;
    return swapIn(controller, source, target);
}
