// The main window's side of the calls, contacts and bookmarks lists: the calls list as the
// extraction asks for it, and the lists' widget parts over the mode views' tables.

#include "FRWindow.h"

#include "FROutlineView.h"
#include "FRTableView.h"
#include "device/DownloadEngine.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "personal/ui/BookmarksListView.h"
#include "personal/ui/CallListView.h"
#include "personal/ui/ContactsListView.h"

#include <QListView>
#include <QPointer>

CallListController *FRWindow::callDataController() const
{
    return dynamic_cast<CallDataController *>(callController);
}

void FRWindow::showPersonalLists(CallDataController *calls, AddressDataController *contacts,
                                 BookmarkDataController *bookmarks)
{
    if (calls) {
        calls->setWindow(this);
        setCallController(calls);
        if (auto *table = findChild<FRTableView *>(QStringLiteral("callTable")))
            new CallListView(calls, table);
    }
    if (contacts) {
        contacts->setWindow(this);
        setAddressController(contacts);
        if (auto *table = findChild<FRTableView *>(QStringLiteral("addressTable")))
            new ContactsListView(contacts, table, findChild<QListView *>(QStringLiteral("groupList")));
    }
    if (bookmarks) {
        bookmarks->setWindow(this);
        setBookmarkController(bookmarks);
        QPointer<FRWindow> self(const_cast<FRWindow *>(this));
        if (auto *table = findChild<FRTableView *>(QStringLiteral("bookmarkTable")))
            new BookmarksListView(bookmarks, table, findChild<FROutlineView *>(QStringLiteral("webList")),
                                  [self](const QList<DownloadItem> &items, const QString &folder) {
                                      return self && self->downloadEngine()
                                                 ? self->downloadEngine()->downloadAndWait(items, folder, true)
                                                 : QStringList();
                                  });
    }
}
