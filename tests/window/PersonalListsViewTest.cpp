// The widget parts of the calls, contacts and bookmarks lists in the main window: each mode's
// views show their controller's models, the calls table sorts and selects through its
// controller, draws the direction image, and drags the call text with "Call History.txt"
// written only when the drop asks; the contacts and bookmarks views hold their group lists.

#include "TestHome.h"
#include "TestWait.h"
#include "device/AppController.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "personal/ui/CallTypeDelegate.h"
#include "shell/RecordTreeModel.h"
#include "shell/AppDelegate.h"
#include "window/FROutlineView.h"
#include "window/FRTableView.h"
#include "window/FRWindow.h"

#include <QAbstractItemModelTester>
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
