#pragma once
// What an archive window needs of the list controller it owns, in the controller's archive
// role: its views, loading a source, and the selection as records for the delete and its
// undo. One implementation per kind wraps that kind's controller (messages: SMSDataController;
// calls and voicemail: theirs), so the window holds no kind-specific list code.
//
// Main thread only. The controller reports back through the window (WindowInterface).

#include "archive/ArchiveItemDeletion.h"
#include "backup/DeviceBackup.h"
#include "device/DownloadItem.h"

#include <QList>
#include <QString>

#include <variant>

class AppController;
class ListControllerInterface;
class QWidget;
class WindowInterface;

class ArchiveListRole
{
public:
    using Source = std::variant<DeviceBackupPtr, QString>;

    // The selected records of the list, as the delete takes them (messages whole, even when
    // a part was selected).
    struct Items
    {
        QList<FRSMSInfoPtr> messages;
        QList<FRCallInfoPtr> calls;
        QList<int> rowids() const;
        int size() const { return int(messages.size() + calls.size()); }
        bool isEmpty() const { return size() == 0; }
    };

    virtual ~ArchiveListRole() = default;

    virtual ListControllerInterface *controller() const = 0;
    // The list (and, for messages, the conversation sidebar beside it) made inside `parent`.
    virtual QWidget *buildViews(QWidget *parent, WindowInterface *window) = 0;
    // Loads a backup or an archive; with `keepSelection` the rows (and conversations)
    // selected now are selected again afterwards.
    virtual void loadBackup(const Source &source, bool keepSelection) = 0;
    virtual void flush() = 0;
    virtual bool isLoading() const = 0;
    // At quit, before the device controller goes: loads that use it end or are waited for.
    virtual void endLoads() {}

    virtual int listRows() const = 0;
    virtual int listSelected() const = 0;
    virtual int sidebarSelected() const { return 0; }
    virtual Items selectedItems() const = 0;
    virtual bool deleteWillAffectOthers() const { return false; }
    // After a committed delete / undo: the list drops or regains the records.
    virtual void removeFromList(const Items &items) = 0;
    virtual void putBackInList(const Items &items) = 0;

    // The list's own Save: writes the selection into `folder` (or as `fileName` there).
    // The files written; failures described in *error.
    virtual QStringList save(const QString &folder, const QString &fileName, QString *error)
    {
        (void)folder, (void)fileName, (void)error;
        return {};
    }
    // The selection as items the main window's export engine writes into a folder (voicemail
    // recordings); empty for kinds that write their own files through save().
    virtual QList<DownloadItem> downloadItems() { return {}; }
    // The conversation order changed (messages): the sidebar is ordered again.
    virtual void sortThreads() {}
    // Another source was chosen: the list starts from its top.
    virtual void scrollToTop() {}
    // What Copy puts on the clipboard for the selection.
    virtual QString copyText() const;
    // The conversation name of a single selected conversation (messages), else empty.
    virtual QString singleThreadName() const { return {}; }
    // Selects every list row (tests and Select All).
    virtual void selectRows(const QList<int> &rows) = 0;
};
