// What the user is told when an archive cannot be used as it should: the device's data shows
// all the same, so this notice is the only sign that it went unarchived.

#include "device/AppController.h"

#include "archive/QNArchive.h"
#include "interfaces/FRWindowHub.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString troubleText(const char *text)
{
    return QCoreApplication::translate("AppController", text);
}

} // namespace

void AppController::reportArchiveTrouble(const QString &key, ArchiveTrouble trouble,
                                         const QString &detail)
{
    {
        std::lock_guard lock(mArchiveTroubleLock);
        const QString told = QString::number(int(trouble)) + QLatin1Char('|') + key;
        if (mArchiveTroubleTold.contains(told))
            return;
        // An archive already known to be damaged fails every write: once is enough.
        if (trouble == ArchiveTrouble::WriteFailed &&
            mArchiveTroubleTold.contains(QString::number(int(ArchiveTrouble::Damaged)) +
                                         QLatin1Char('|') + key))
            return;
        mArchiveTroubleTold.insert(told);
    }
    QString name = key;
    if (key == connectedDeviceID() && !deviceName().isEmpty()) {
        name = deviceName();
    } else {
        for (const auto &archive : devicesCopy()) {
            if (archive->uuid() == key)
                name = archive->displayname();
        }
    }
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
