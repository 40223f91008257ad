#include "archive/ArchiveWindowLogic.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>

namespace ArchiveWindowLogic {

namespace {

QString tr(const char *text) { return QCoreApplication::translate("ArchiveWindow", text); }

const QString kLocked = QStringLiteral("\U0001F512");
const QString kUnlocked = QStringLiteral("\U0001F513");

bool selectable(const DeviceBackup &backup, bool hasDecrypt)
{
    return hasDecrypt || !backup.encrypted();
}

} // namespace

QString windowTitle(Kind kind, bool backup)
{
    const QString word = kind == Kind::Messages ? tr("Message") : kind == Kind::Voicemail ? tr("Voicemail")
                                                                                          : tr("Call History");
    return QStringLiteral("%1 %2").arg(word, backup ? tr("iTunes Backups") : tr("Archive"));
}

QString selectedIndexKey(const QString &title)
{
    return QStringLiteral("%1 %2").arg(title, QStringLiteral("ARCHIVE_SELECTED_INDEX"));
}

bool validateSelector(const QString &selector, const SelectorState &state)
{
    if (selector == QLatin1String("makeKeyAndOrderFront:") || selector == QLatin1String("limitSearch:")
        || selector == QLatin1String("doSearch:"))
        return state.numDevices != 0;
    if (selector == QLatin1String("performClose:") || selector == QLatin1String("performMiniaturize:")
        || selector == QLatin1String("performZoom:") || selector == QLatin1String("find:"))
        return true;
    const bool anySelected = state.listSelected > 0 || state.sidebarSelected > 0;
    if (selector == QLatin1String("download:") || selector == QLatin1String("printAction:")
        || selector == QLatin1String("savePDFAction:") || selector == QLatin1String("copy:")) {
        if (state.kind == Kind::Messages)
            return state.listRows > 0 && anySelected;
        return state.listRows > 0;
    }
    if (state.backup)
        return false;
    return selector == QLatin1String("trash:") && anySelected;
}

QString PopupEntry::sourceKey() const
{
    return backup ? backup->backupPath() : archiveId;
}

Popup backupPopup(const QList<DeviceBackupPtr> &backups, bool hasDecrypt)
{
    Popup popup;
    QSet<QString> seen;
    QDateTime newest;
    for (const DeviceBackupPtr &backup : backups) {
        if (!backup)
            continue;
        PopupEntry entry;
        entry.backup = backup;
        const QString name = backup->displayName();
        const QString folded = name.toCaseFolded();
        entry.title = name;
        if (seen.contains(folded))
            entry.title = QStringLiteral("%1 %2").arg(
                name, tr("(Created %1)").arg(QLocale().toString(backup->createDate().date(), QLocale::ShortFormat)));
        seen.insert(folded);
        if (backup->encrypted() && hasDecrypt)
            entry.title += QLatin1Char(' ') + (backup->hasUnlockedKeybag() ? kUnlocked : kLocked);
        entry.enabled = backup->canBeSelected();
        if (selectable(*backup, hasDecrypt)
            && (popup.newestIndex < 0 || (backup->backupDate().isValid() && backup->backupDate() > newest))) {
            popup.newestIndex = int(popup.entries.size());
            newest = backup->backupDate();
        }
        popup.entries.append(entry);
    }
    return popup;
}

bool archiveHoldsKind(const QNArchive &archive, Kind kind)
{
    switch (kind) {
    case Kind::Messages:
        return archive.numMessages() > 0;
    case Kind::Voicemail:
        return archive.numVoicemails() > 0;
    case Kind::Calls:
        break;
    }
    return archive.numCalls() > 0;
}

Popup archivePopup(const QList<QNArchivePtr> &archives, Kind kind)
{
    Popup popup;
    for (const QNArchivePtr &archive : archives) {
        if (!archive || !archiveHoldsKind(*archive, kind))
            continue;
        PopupEntry entry;
        entry.archiveId = archive->uuid();
        entry.title = archive->displayname();
        if (popup.entries.size() < 9)
            entry.shortcut = QString::number(popup.entries.size() + 1);
        popup.entries.append(entry);
    }
    if (!popup.entries.isEmpty()) {
        PopupEntry separator;
        separator.separator = true;
        separator.enabled = false;
        popup.entries.append(separator);
        PopupEntry manage;
        manage.manageArchives = true;
        manage.title = tr("Manage Archives...");
        popup.entries.append(manage);
    }
    return popup;
}

int numDevices(const Popup &popup, bool backup)
{
    const int count = int(popup.entries.size());
    if (backup)
        return count;
    return count > 0 ? count - 2 : 0;
}

int initialIndex(const Popup &popup, std::optional<int> stored, bool hasDecrypt)
{
    if (popup.entries.isEmpty())
        return -1;
    const int fallback = popup.newestIndex >= 0 ? popup.newestIndex : 0;
    if (!stored || *stored < 0 || *stored >= popup.entries.size())
        return fallback;
    const PopupEntry &entry = popup.entries.at(*stored);
    if (!entry.isSource())
        return fallback;
    if (entry.backup && !selectable(*entry.backup, hasDecrypt))
        return fallback;
    return *stored;
}

int reselectAfterManage(const Popup &popup, int stored)
{
    if (stored > 0 && stored < popup.entries.size() && popup.entries.at(stored).isSource())
        return stored;
    return 0;
}

int backupReselect(const Popup &popup, const QString &previousPath, bool hasDecrypt)
{
    if (previousPath.isEmpty())
        return -1;
    for (int i = 0; i < popup.entries.size(); ++i) {
        const PopupEntry &entry = popup.entries.at(i);
        if (entry.backup && entry.backup->backupPath() == previousPath && selectable(*entry.backup, hasDecrypt))
            return i;
    }
    return -1;
}

bool archivePopupNeedsRebuild(const Popup &current, const QList<QNArchivePtr> &archives, Kind kind)
{
    int belonging = 0;
    for (const QNArchivePtr &archive : archives) {
        if (!archive)
            continue;
        if (archive->updated() != QNArchive::kUpdatedNone)
            return true;
        if (archiveHoldsKind(*archive, kind))
            ++belonging;
    }
    if (numDevices(current, false) != belonging)
        return true;
    // Same count, other archives (one removed, another gained items of the kind).
    QSet<QString> listed;
    for (const PopupEntry &entry : current.entries) {
        if (!entry.archiveId.isEmpty())
            listed.insert(entry.archiveId);
    }
    for (const QNArchivePtr &archive : archives) {
        if (archive && archiveHoldsKind(*archive, kind) && !listed.contains(archive->uuid()))
            return true;
    }
    return false;
}

int archiveReselect(const Popup &popup, const QString &previousArchiveId)
{
    if (previousArchiveId.isEmpty())
        return -1;
    for (int i = 0; i < popup.entries.size(); ++i) {
        if (popup.entries.at(i).archiveId == previousArchiveId)
            return i;
    }
    return -1;
}

DeleteQuestion deleteQuestion(Kind kind, int count, bool affectsOthers)
{
    if (kind != Kind::Messages)
        return DeleteQuestion::None;
    if (affectsOthers)
        return DeleteQuestion::MultiPart;
    if (count >= 10)
        return DeleteQuestion::Many;
    return DeleteQuestion::None;
}

QString printTitle(Kind kind, const QString &windowTitle, const QString &singleThreadName)
{
    if (kind == Kind::Messages && !singleThreadName.isEmpty())
        return tr("Messages with ") + singleThreadName;
    return windowTitle;
}

} // namespace ArchiveWindowLogic
