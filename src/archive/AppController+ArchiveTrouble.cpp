// What the user is told when an archive cannot be used as it should: the device's data shows
// all the same, so this notice is the only sign that it went unarchived.

#include "device/AppController.h"

#include "archive/QNArchive.h"
#include "device/KnownDeviceAnswers.h"
#include "interfaces/FRWindowHub.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

QString troubleText(const char *text)
{
    return QCoreApplication::translate("AppController", text);
}

} // namespace

QString AppController::phoneNameForTrouble(const QString &key) const
{
    // The phone's name where it is known (the phone shown, its listed archive, the name kept
    // with its answer), else the archive's key. Two phones of one name are told apart by the
    // end of their identifiers.
    const auto archives = devicesCopy();
    QString name;
    if (key == connectedDeviceID() && !deviceName().isEmpty())
        name = deviceName();
    if (name.isEmpty())
        for (const auto &archive : archives)
            if (archive->uuid() == key)
                name = archive->displayname();
    if (name.isEmpty())
        name = KnownDeviceAnswers::nameFor(key);
    if (name.isEmpty())
        return key;
    const bool shared = std::any_of(archives.begin(), archives.end(), [&](const auto &archive) {
        const QString other = archive->uuid();
        return other != key && !other.startsWith(QLatin1String("DETACHED")) && archive->displayname() == name;
    }) || KnownDeviceAnswers::phonesNamed(name).size() > (KnownDeviceAnswers::phonesNamed(name).contains(key) ? 1 : 0);
    if (!shared)
        return name;
    return QStringLiteral("%1 (\u2026%2)").arg(name, key.right(6));
}

void AppController::reportArchiveTrouble(const QString &key, ArchiveTrouble trouble,
                                         const QString &detail)
{
    {
        std::lock_guard lock(mArchiveTroubleLock);
        const QString told = QString::number(int(trouble)) + QLatin1Char('|') + key;
        if (mArchiveTroubleTold.contains(told))
            return;
        // An archive already known to be damaged, or that could not be made, fails every
        // write: once is enough.
        const auto toldBefore = [&](ArchiveTrouble earlier) {
            return mArchiveTroubleTold.contains(QString::number(int(earlier)) + QLatin1Char('|') + key);
        };
        if (trouble == ArchiveTrouble::WriteFailed && (toldBefore(ArchiveTrouble::Damaged) || toldBefore(ArchiveTrouble::NotMade)))
            return;
        mArchiveTroubleTold.insert(told);
    }
    const QString name = phoneNameForTrouble(key);
    QString title;
    QString text;
    switch (trouble) {
    case ArchiveTrouble::SetAside:
        title = troubleText("Archive Damaged");
        text = troubleText("The archive of \u201c%1\u201d is damaged. It was kept as \u201c%2\u201d "
                           "in the archive folder, and a new archive was started.")
                   .arg(name, QFileInfo(detail).fileName());
        break;
    case ArchiveTrouble::Damaged:
        title = troubleText("Archive Damaged");
        text = troubleText("The archive of \u201c%1\u201d is damaged and could not be moved aside, "
                           "so nothing is archived for it. Move \u201c%2\u201d out of the archive "
                           "folder to start a new archive.")
                   .arg(name, detail);
        break;
    case ArchiveTrouble::ReadOnly:
        title = troubleText("Archive Is Read Only");
        text = troubleText("The archive of \u201c%1\u201d can be read but not changed, so nothing "
                           "new is archived for it. Make \u201c%2\u201d and its folder writable to "
                           "archive again.")
                   .arg(name, detail);
        break;
    case ArchiveTrouble::Missing:
        title = troubleText("Archive Missing");
        text = troubleText("The archive of \u201c%1\u201d is missing or empty, so what it held is gone. A new "
                           "archive was started, as you answered for this phone.")
                   .arg(name);
        break;
    case ArchiveTrouble::Unreadable:
        title = troubleText("Archive Unreadable");
        text = troubleText("The archive of \u201c%1\u201d cannot be read. It was kept as \u201c%2\u201d in the "
                           "archive folder, and a new one takes its place.")
                   .arg(name, QFileInfo(detail).fileName());
        break;
    case ArchiveTrouble::NotMade:
        title = troubleText("Unable to Archive");
        text = troubleText("Your answer for \u201c%1\u201d is kept, but its archive could not be made (%2), so "
                           "nothing is archived for it yet. Quillon tries again the next time it loads the "
                           "phone\u2019s data.")
                   .arg(name, detail);
        break;
    case ArchiveTrouble::WriteFailed:
        title = troubleText("Unable to Archive");
        text = troubleText("Quillon could not write to the archive of \u201c%1\u201d (%2). The "
                           "data is shown, but what is new was not archived.")
                   .arg(name, detail);
        break;
    }
    VarnekLog("%s: %s", qUtf8Printable(title), qUtf8Printable(text));
    onMain([this, title, text] {
        if (mWindow)
            window()->showInformationPanel(title, text);
    });
}
