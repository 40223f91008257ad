#pragma once
// The decisions of the archive and backup windows (archive/ui/ArchiveWindow), as plain
// functions over plain values so they are tested without a display: which commands are
// enabled, what the source popup lists and which entry it selects, what a refresh does,
// which question a delete asks first.
//
// Threads: any; nothing here keeps state.

#include "archive/ArchiveItemDeletion.h"
#include "archive/QNArchive.h"
#include "backup/DeviceBackup.h"

#include <QList>
#include <QString>

#include <optional>

namespace ArchiveWindowLogic {

using Kind = ArchiveItemDeletion::Kind;

// "Message Archive", "Call History iTunes Backups", ... (localised).
QString windowTitle(Kind kind, bool backup);
// The user default holding the selected popup index: the title and "ARCHIVE_SELECTED_INDEX".
QString selectedIndexKey(const QString &title);

// --- Commands ------------------------------------------------------------------------------
struct SelectorState
{
    Kind kind = Kind::Messages;
    bool backup = false;
    int numDevices = 0;
    int listRows = 0;         // rows the item list shows
    int listSelected = 0;     // of them selected
    int sidebarSelected = 0;  // conversations selected (messages windows)
};
// Whether the command named by its selector ("download:", "trash:", ...) is enabled.
bool validateSelector(const QString &selector, const SelectorState &state);

// --- Source popup --------------------------------------------------------------------------
struct PopupEntry
{
    QString title;
    bool enabled = true;
    bool separator = false;
    bool manageArchives = false; // "Manage Archives..."
    QString shortcut;            // "1" .. "9" for the first nine archives
    DeviceBackupPtr backup;      // backup windows
    QString archiveId;           // archive windows
    // What identifies the source across a rebuild: the backup's folder, the archive's key.
    QString sourceKey() const;
    bool isSource() const { return backup || !archiveId.isEmpty(); }
};
struct Popup
{
    QList<PopupEntry> entries;
    int newestIndex = -1; // backup windows: the newest selectable backup
};

// Backups in list order; `hasDecrypt` as HASDECRYPT.
Popup backupPopup(const QList<DeviceBackupPtr> &backups, bool hasDecrypt);
// Archives (counts already read) holding items of the kind, then a separator and "Manage
// Archives..." when any was listed.
Popup archivePopup(const QList<QNArchivePtr> &archives, Kind kind);
// Whether an archive belongs in the popup of the kind.
bool archiveHoldsKind(const QNArchive &archive, Kind kind);
// Sources listed (without the separator and "Manage Archives...").
int numDevices(const Popup &popup, bool backup);
// The index setupWindow selects: the stored one when within the entries (a backup this host
// cannot decrypt gives way to the newest), else the newest, else 0. -1 without entries.
int initialIndex(const Popup &popup, std::optional<int> stored, bool hasDecrypt);
// "Manage Archives..." chosen: the entry to reselect (the stored one when above 0 and a
// source, else 0).
int reselectAfterManage(const Popup &popup, int stored);

// --- Refresh ---------------------------------------------------------------------------------
// Backup windows, after the list was rebuilt: the entry of the backup at `previousPath` when it
// is still listed and selectable, else -1 (the caller selects the first entry).
int backupReselect(const Popup &popup, const QString &previousPath, bool hasDecrypt);
// Archive windows: whether the popup must be rebuilt (an archive reports `updated`, or the
// popup lists another number of archives than belong in it).
bool archivePopupNeedsRebuild(const Popup &current, const QList<QNArchivePtr> &archives, Kind kind);
// After a rebuild: the entry of the archive selected before, else -1.
int archiveReselect(const Popup &popup, const QString &previousArchiveId);

// --- Delete ----------------------------------------------------------------------------------
enum class DeleteQuestion { None, MultiPart, Many };
// Messages ask when a selected part belongs to a message with others (multi-part), else when
// 10 or more are selected; other kinds never ask.
DeleteQuestion deleteQuestion(Kind kind, int count, bool affectsOthers);

// --- Printing ---------------------------------------------------------------------------------
// "Messages with <name>" for one conversation of a messages window, else the window title.
QString printTitle(Kind kind, const QString &windowTitle, const QString &singleThreadName);

} // namespace ArchiveWindowLogic
