// The widget parts of the calls, contacts and bookmarks lists in the main window: each mode's
// views show their controller's models, the calls table sorts and selects through its
// controller, draws the direction image, and drags the call text with "Call History.txt"
// written only when the drop asks; the contacts and bookmarks views hold their group lists.

#include "LiveQuillon.h"
#include "SqlDatabase.h"
#include "RecordingFileOpener.h"
#include "TestHome.h"
#include "TestWait.h"
#include "device/AppController.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "personal/FRAddressInfo.h"
#include "personal/ui/CallTypeDelegate.h"
#include "shell/RecordTreeModel.h"
#include "shell/AppDelegate.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"
#include "window/FRWindow.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QMimeData>
#include <QUrl>


#include <gtest/gtest.h>

namespace {

FRCallInfoPtr call(int id, const QString &name, qint64 date, int seconds)
{
    return FRCallInfo::infoWithInfo({{CallKey::CallID, QString::number(id)},
                                     {CallKey::Name, name},
                                     {CallKey::Number, QStringLiteral("+1555000%1").arg(id)},
                                     {CallKey::Date, QDateTime::fromSecsSinceEpoch(date, Qt::UTC)},
                                     {CallKey::Duration, seconds},
                                     {CallKey::Flags, QString::number(id % 2)}},
                                    nullptr);
}

} // namespace

TEST(PersonalListsView, TheModesShowTheirControllersAndTheCallTableDragsItsText)
{
    TestHome home;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    auto *calls = new CallDataController(&controller, &window);
    auto *contacts = new AddressDataController(&controller, &window);
    auto *bookmarks = new BookmarkDataController(&controller, &window);
    window.showPersonalLists(calls, contacts, bookmarks);
    EXPECT_EQ(window.callDataController(), calls);
    EXPECT_EQ(window.callData(), calls);
    EXPECT_EQ(window.addressData(), contacts);
    EXPECT_EQ(window.bookmarkData(), bookmarks);

    auto *table = window.findChild<FRTableView *>("callTable");
    ASSERT_TRUE(table);
    QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(dynamic_cast<CallTypeDelegate *>(table->itemDelegateForColumn(0)));
    EXPECT_FALSE(CallTypeDelegate::directionImage("missed_video").isNull());

    // Rows come back the way undo puts them back.
    calls->addBackItem(call(1, "Ann", 1000, 30));
    calls->addBackItem(call(2, "Bob", 500, 0));
    calls->updateTable(QList<FRCallInfoPtr>{});
    ASSERT_TRUE(waitUntil([&] { return !calls->isListing(); }));
    ASSERT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(table->model()->index(0, 4).data().toString(), "Bob"); // oldest first
    table->horizontalHeader()->setSortIndicator(4, Qt::DescendingOrder);
    ASSERT_TRUE(waitUntil([&] { return !calls->isListing(); }));
    EXPECT_EQ(table->model()->index(0, 4).data().toString(), "Bob");
    table->horizontalHeader()->setSortIndicator(4, Qt::AscendingOrder);
    ASSERT_TRUE(waitUntil([&] { return !calls->isListing(); }));
    EXPECT_EQ(table->model()->index(0, 4).data().toString(), "Ann");

    table->selectRow(1);
    EXPECT_EQ(calls->selectedRows(), QList<int>{1});
    ASSERT_EQ(calls->getSelectedItems().size(), 1);
    EXPECT_EQ(calls->getSelectedItems().first()->CallName(), "Bob");

    // The drag: the text at once, the file only when a drop asks for the list.
    std::unique_ptr<QMimeData> data(table->model()->mimeData({table->model()->index(0, 0), table->model()->index(1, 2)}));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text().count('\n'), 1);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(QFileInfo(urls.first().toLocalFile()).fileName(), "Call History.txt");
    QFile written(urls.first().toLocalFile());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), data->text());
    // No rows, no drag.
    EXPECT_FALSE(table->model()->mimeData({}));

    // The contacts and bookmarks views show their group lists ("All" before any load).
    auto *groups = window.findChild<QListView *>("groupList");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->model()->rowCount(), 1);
    EXPECT_EQ(groups->model()->index(0, 0).data().toString(), "All");
    auto *outline = window.findChild<FROutlineView *>("webList");
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->model(), static_cast<QAbstractItemModel *>(bookmarks->groupModel()));
    EXPECT_EQ(outline->model()->index(0, 0).data().toString(), "All");
    auto *addresses = window.findChild<FRTableView *>("addressTable");
    ASSERT_TRUE(addresses);
    EXPECT_EQ(addresses->model()->columnCount(), 2);
}

TEST(PersonalListsView, SendToContactsOpensTheSelectedContactsAsOneVCardFile)
{
    TestHome home;
    SimDevices sim;
    RecordingFileOpener opener;
    LiveQuillon q;
    FRWindow &window = *q.window;
    auto *contacts = new AddressDataController(q.controller.get(), &window);
    window.showPersonalLists(nullptr, contacts, nullptr);
    const QByteArray book = sqlDatabaseBytes(
        "CREATE TABLE ABStore (ROWID INTEGER PRIMARY KEY, Name TEXT, AccountIdentifier TEXT, "
        "ExternalIdentifier TEXT);"
        "CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY, Name TEXT, StoreID INTEGER);"
        "CREATE TABLE ABGroupMembers (ROWID INTEGER PRIMARY KEY, group_id INTEGER, member_type INTEGER, "
        "member_id INTEGER);"
        "CREATE TABLE ABMultiValueLabel (ROWID INTEGER PRIMARY KEY, value TEXT);"
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT);"
        "INSERT INTO ABPerson VALUES(1,'Ann','Lee'), (2,'Bob','Ray'), (3,'Cy','Dee');"
        "CREATE TABLE ABMultiValue (ROWID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
        "identifier INTEGER, label INTEGER, value TEXT);"
        "INSERT INTO ABMultiValue VALUES(1,1,3,0,1,'555 123 4567');");
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {}, {{"HomeDomain/Library/AddressBook/AddressBook.sqlitedb", book}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Don't Archive"));
    // The window loads the lists once the question has gone; then the user turns to Contacts.
    ASSERT_TRUE(waitUntil([&] { return contacts->hasData(); }, kLiveDeviceWaitMs)) << contacts->loadError();
    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    auto *table = window.findChild<FRTableView *>("addressTable");
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil([&] { return contacts->displayedAddresses().size() == 3 && table->model()->rowCount() == 3; },
                          kLiveDeviceWaitMs))
        << contacts->numAddresses() << " " << contacts->loadError();
    table->selectionModel()->select(table->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(contacts->getSelectedAddresses().size(), 2)
        << table->model()->rowCount() << " " << contacts->selectedRows().size() << " " << contacts->displayedAddresses().size();
    ASSERT_TRUE(window.validateSelector("AddressBook:"));

    window.performCommand("AddressBook:");
    ASSERT_EQ(opener.calls.size(), 1);
    EXPECT_EQ(opener.calls[0].first, "open");
    const QString file = opener.calls[0].second.value(0);
    EXPECT_EQ(QFileInfo(file).absolutePath(), QDir::cleanPath(getTempDir()));
    EXPECT_EQ(QFileInfo(file).fileName(), FRAddressInfo::makeFileName(contacts->getSelectedAddresses()));
    QFile vcards(file);
    ASSERT_TRUE(vcards.open(QIODevice::ReadOnly));
    const QByteArray text = vcards.readAll();
    EXPECT_EQ(text.count("BEGIN:VCARD"), 2);
    EXPECT_EQ(text, contacts->getExportData().toByteArray());
    // Nothing of the list's is still under way when the device controller ends.
    EXPECT_TRUE(waitUntil([&] { return !contacts->isLoading() && !contacts->isListing(); }, kLiveDeviceWaitMs));
}
