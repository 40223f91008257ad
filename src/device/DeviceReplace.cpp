#include "device/DeviceReplace.h"

#include "device/AppController.h"
#include "device/DevicePath.h"
#include "device/FileAccessSupport.h"
#include "device/NotedTemporary.h"
#include "shell/VarnekLogger.h"

#include <QFileInfo>

#include <functional>
#include <optional>
#include <random>

namespace {

QString absolute(AppController &controller, const QString &relative)
{
    return DevicePath::join(controller.getStartDir(), relative);
}

// The new item (`from`: made under a hidden name, or moved) takes the place of the old one at
// `target`. `staged`: the new item's note when it is one of ours, settled once it has the name.
int swapIn(AppController &controller, const QString &from, const QString &target, NotedTemporary *staged)
{
    QString aside;
    std::optional<NotedTemporary> asideNote;
    {
        const FileAccess::OnItsConnection steps(controller);
        if (!steps.began())
            return AppController::kFileNoConnection;
        aside = DeviceReplace::hiddenNameBeside(controller, target, "replaced");
        // Noted with the name it stands for (and the upload that is to take it) before it
        // leaves it; each step recorded once made.
        asideNote.emplace(controller, absolute(controller, aside), absolute(controller, target),
                          staged ? absolute(controller, from) : QString());
        if (!asideNote->noted())
            return asideNote->refusal();
        if (const int error = controller.moveFile(target, aside)) {
            VarnekLog("replace: %s not moved aside: %d", qUtf8Printable(target), error);
            return error;
        }
        // A symbolic link is not moved by the controller (it answers 0): it is not replaced.
        if (!controller.fileExistsOniPhone(aside)) {
            VarnekLog("replace: %s was not moved aside", qUtf8Printable(target));
            return AppController::kFileExists;
        }
        asideNote->reached(DeviceTemporaries::kSteppedAside);
        if (const int error = controller.moveFile(from, target)) {
            VarnekLog("replace: %s not moved into place: %d", qUtf8Printable(target), error);
            if (const int back = controller.moveFile(aside, target))
                VarnekLog("replace: %s not put back (kept as %s): %d", qUtf8Printable(target), qUtf8Printable(aside), back);
            else
                asideNote->settled();
            return error;
        }
        // From here on the old item never comes back, whatever becomes of the name.
        asideNote->reached(DeviceTemporaries::kReplaced);
        if (staged)
            staged->settled();
    }
    // The new item has the name. Refused (another phone chosen meanwhile) or cut short, the
    // old one stays noted and goes at its phone's next connection.
    const FileAccess::ItemUnderWay whole;
    if (const int error = controller.trashFile(aside))
        VarnekLog("replace: the replaced item %s was not removed: %d", qUtf8Printable(aside), error);
    else
        asideNote->settled();
    return 0;
}

} // namespace

namespace {

QString freeHiddenName(const QString &path, const char *purpose, const std::function<bool(const QString &)> &taken)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    const QString folder = DevicePath::parent(DevicePath::normalized(path));
    for (;;) {
        const QString name = QStringLiteral(".quillon-%1-%2").arg(QLatin1String(purpose)).arg(random() & 0xffffffffu, 8, 16, QLatin1Char('0'));
        const QString candidate = DevicePath::join(folder, name);
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace

QString DeviceReplace::hiddenNameBeside(AppController &controller, const QString &relativePath, const char *purpose)
{
    return freeHiddenName(relativePath, purpose, [&](const QString &candidate) { return controller.fileExistsOniPhone(candidate); });
}

QString DeviceReplace::_hiddenNameBeside(AppController &controller, const QString &path, const char *purpose)
{
    return freeHiddenName(path, purpose, [&](const QString &candidate) { return controller._fileExistsOniPhone(candidate); });
}

namespace {

// Uploads `localPath` under a hidden name beside `target`, noted before it exists. Stopped or
// failed, what arrived stays noted and goes once the copy has ended (the sheet does not wait for
// it); nothing was put under the target's name.
int uploadStaged(AppController &controller, const QString &localPath, const QString &target, const char *purpose,
                 QString &staged, std::optional<NotedTemporary> &note)
{
    staged = DeviceReplace::hiddenNameBeside(controller, target, purpose);
    note.emplace(controller, absolute(controller, staged));
    if (!note->noted())
        return note->refusal();
    return controller.uploadFile(localPath, staged);
}

} // namespace

int DeviceReplace::uploadWhole(AppController &controller, const QString &localPath, const QString &relativeTarget)
{
    // A file is written under a hidden name and renamed by the upload itself; a link to a
    // folder is not followed.
    const QFileInfo local(localPath);
    if (!local.isDir() || local.isSymLink())
        return controller.uploadFile(localPath, relativeTarget);
    const QString target = DevicePath::normalized(relativeTarget);
    QString staged;
    std::optional<NotedTemporary> note;
    if (const int code = uploadStaged(controller, localPath, target, "copying", staged, note))
        return code;
    const FileAccess::OnItsConnection step(controller);
    if (!step.began())
        return AppController::kFileNoConnection;
    // Never over an item that took the name meanwhile.
    if (controller.fileExistsOniPhone(target))
        return AppController::kFileExists;
    if (const int code = controller.moveFile(staged, target))
        return code;
    note->settled();
    return 0;
}

int DeviceReplace::uploadReplacing(AppController &controller, const QString &localPath, const QString &relativeTarget)
{
    const QString target = DevicePath::normalized(relativeTarget);
    QString staged;
    std::optional<NotedTemporary> note;
    // The old item is not touched until the new one is whole.
    if (const int code = uploadStaged(controller, localPath, target, "replacing", staged, note))
        return code;
    return swapIn(controller, staged, target, &*note);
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
    return swapIn(controller, source, target, nullptr);
}
