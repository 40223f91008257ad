// A header click re-sorts a list off the main thread; the commands meanwhile act on the rows
// the person sees chosen. Chosen while the re-sort still runs, a call is the one Copy carries
// and Delete queues; chosen before it, it is still the one chosen once the list shows its
// new order. Applied, the phone's call database loses exactly those calls. The same for Copy
// in the contacts and the bookmarks.
//
// The re-sort is held by the main thread itself: the person's click, choice and commands run
// before it takes anything else, so the listing the worker hands back cannot land between
// them however fast the worker is.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"
#include "WindowItems.h"
#include "WindowSheets.h"

#include "personal/RecordListBase.h"
#include "window/FRInfoPanel.h"
#include "window/FRTableView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace resortedlists {

using WindowItems::clickRow;
using WindowItems::commandItems;

int columnTitled(const QAbstractItemView *table, const QString &title)
{
    const QAbstractItemModel *model = table->model();
    for (int column = 0; column < model->columnCount(); ++column)
        if (model->headerData(column, Qt::Horizontal).toString() == title)
            return column;
    return -1;
}

// A click on the header of `column`, as the mouse does it.
void clickHeader(FRTableView *table, int column)
{
    QHeaderView *header = table->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

QString cell(const QAbstractItemView *table, int row, int column)
{
    return table->model()->index(row, column).data().toString();
}

// The rows the view shows chosen.
QList<int> chosenRows(const QAbstractItemView *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

void trigger(FRWindow &window, const QString &selector)
{
    const QList<QAction *> items = commandItems(window, selector);
    ASSERT_FALSE(items.isEmpty()) << qPrintable(selector);
    ASSERT_TRUE(items.first()->isEnabled()) << qPrintable(selector);
    items.first()->trigger();
}

QString copied(FRWindow &window)
{
    QApplication::clipboard()->clear();
    trigger(window, QStringLiteral("copy:"));
    return QApplication::clipboard()->text();
}

// Whether the column shows its cells in order, either way.
bool inOrder(const QAbstractItemView *table, int column, Qt::SortOrder order)
{
    for (int row = 1; row < table->model()->rowCount(); ++row) {
        const QString before = cell(table, row - 1, column), after = cell(table, row, column);
        if (order == Qt::AscendingOrder ? after < before : before < after)
            return false;
    }
    return true;
}

constexpr int kCalls = 2000;

// Call i (1..kCalls) of the older call database: numbers in no order of the dates.
QString numberOf(int i)
{
    return QStringLiteral("+1555%1").arg(qint64(i) * 7919 % 10000000, 7, 10, QLatin1Char('0'));
}

QByteArray manyCallsDatabase()
{
    QString sql =
        QStringLiteral("CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                       "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '4');"
                       "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, "
                       "date INTEGER, duration INTEGER, flags INTEGER);");
    for (int i = 1; i <= kCalls; ++i)
        sql += QStringLiteral("INSERT INTO call VALUES(%1,'%2',%3,%4,%5);")
                   .arg(i)
                   .arg(numberOf(i))
                   .arg(1600000000 + qint64(i) * 60)
                   .arg(i % 97)
                   .arg(i % 2);
    return sqlDatabaseBytes(sql);
}

// The program with its window wide enough for every column, and no phone yet.
struct Program
{
    Program() { window.resize(1100, 700); }
    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
};

} // namespace resortedlists

TEST(ResortedLists, ACallChosenWhileTheLogResortsIsTheOneCopiedDeletedAndApplied)
{
    using namespace resortedlists;
    Program p;
    FRWindow &window = p.window;
    ASSERT_TRUE(p.sim.attach(
        "usb-phone", "older",
        [](QByteArray &plist) {
            PhoneWithLists::olderProtocol(plist);
            plist.replace("<key>Interface</key>",
                          "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
        },
        {{"HomeDomain/Library/CallHistory/call_history.db", manyCallsDatabase()}}));
    ASSERT_TRUE(p.q.shown() && PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("LOG"));
    auto *table = window.findChild<FRTableView *>("callTable");
    auto *calls = dynamic_cast<RecordListBase *>(window.callData());
    ASSERT_TRUE(table && calls);
    ASSERT_TRUE(waitUntil(
        [&] {
            return table->model()->rowCount() == kCalls && !calls->isListing() &&
                   window.attachedSheets().isEmpty();
        },
        3 * kLiveDeviceWaitMs));
    const int number = columnTitled(table, "Number");
    ASSERT_GE(number, 0);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Chosen while the re-sort runs: what the row shows is what Copy and Delete take.
    clickHeader(table, number);
    ASSERT_TRUE(calls->isListing()) << "the re-sort ran on the main thread";
    clickRow(table, 2, number);
    ASSERT_EQ(chosenRows(table), QList<int>{2});
    const QString first = cell(table, 2, number);
    const QString firstCopy = copied(window);
    EXPECT_TRUE(firstCopy.contains(first) && !firstCopy.contains('\n'))
        << qPrintable(first) << " copied as " << qPrintable(firstCopy);
    trigger(window, QStringLiteral("trash:"));
    ASSERT_TRUE(calls->isListing()) << "the re-sort landed before the commands: nothing was held";

    // The re-sort lands: the list is in the order asked, without the call deleted.
    ASSERT_TRUE(
        waitUntil([&] { return !calls->isListing() && table->model()->rowCount() == kCalls - 1; },
                  kLiveDeviceWaitMs));
    const Qt::SortOrder order = table->horizontalHeader()->sortIndicatorOrder();
    EXPECT_TRUE(inOrder(table, number, order));
    EXPECT_EQ(WindowItems::rowHolding(table, first), -1);

    // Chosen before the other way round is asked for: once the list shows it, the same call
    // is chosen, wherever it went, and Copy and Delete take it.
    clickRow(table, 5, number);
    const QString second = cell(table, 5, number);
    clickHeader(table, number);
    ASSERT_TRUE(waitUntil([&] { return !calls->isListing(); }, kLiveDeviceWaitMs));
    ASSERT_NE(table->horizontalHeader()->sortIndicatorOrder(), order);
    EXPECT_TRUE(inOrder(table, number, table->horizontalHeader()->sortIndicatorOrder()));
    const QList<int> chosen = chosenRows(table);
    ASSERT_EQ(chosen.size(), 1) << "the choice did not follow its call";
    EXPECT_EQ(cell(table, chosen.first(), number), second);
    const QString secondCopy = copied(window);
    EXPECT_TRUE(secondCopy.contains(second) && !secondCopy.contains('\n'))
        << qPrintable(second) << " copied as " << qPrintable(secondCopy);
    trigger(window, QStringLiteral("trash:"));
    ASSERT_TRUE(
        waitUntil([&] { return !calls->isListing() && table->model()->rowCount() == kCalls - 2; },
                  kLiveDeviceWaitMs));

    // Applied: the phone lost those two calls and no other.
    ASSERT_TRUE(WindowSheets::applyConfirmed(window));
    ASSERT_TRUE(
        waitUntil([&] { return WindowSheets::panelTitled(window, "Changes applied") != nullptr; },
                  3 * kLiveDeviceWaitMs));
    WindowSheets::panelTitled(window, "Changes applied")->button(1)->click();
    QStringList every;
    for (int i = 1; i <= kCalls; ++i)
        every << numberOf(i);
    QStringList deleted;
    for (const QString &address : std::as_const(every))
        if (address == first || address == second)
            deleted << address;
    ASSERT_EQ(deleted.size(), 2) << qPrintable(first) << ", " << qPrintable(second);
    const QStringList left =
        sqlRows(p.sim.device("older") + "/personal/HomeDomain/Library/CallHistory/call_history.db",
                "SELECT address FROM call");
    const QSet<QString> kept(left.begin(), left.end());
    QStringList lost;
    for (const QString &address : std::as_const(every))
        if (!kept.contains(address))
            lost << address;
    EXPECT_EQ(lost.join(", ").toStdString(), deleted.join(", ").toStdString());
    EXPECT_EQ(left.size(), kCalls - 2);
}

TEST(ResortedLists, ContactsAndBookmarksCopyTheRowChosenWhileTheyResort)
{
    using namespace resortedlists;
    Program p;
    FRWindow &window = p.window;
    ASSERT_TRUE(PhoneWithLists::attach(p.sim, "a") && p.q.shown() &&
                PhoneWithLists::dontArchive(window));

    const struct {
        const char *mode;
        const char *table;
        ListControllerInterface *(FRWindow::*list)() const;
    } lists[] = {{"CONTACTS", "addressTable", &FRWindow::addressData},
                 {"WEB", "bookmarkTable", &FRWindow::bookmarkData}};
    for (const auto &list : lists) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        auto *table = window.findChild<FRTableView *>(list.table);
        auto *records = dynamic_cast<RecordListBase *>((window.*list.list)());
        ASSERT_TRUE(table && records);
        ASSERT_TRUE(waitUntil(
            [&] {
                return table->model()->rowCount() > 1 && !records->isListing() &&
                       window.attachedSheets().isEmpty();
            },
            3 * kLiveDeviceWaitMs));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const int column = table->model()->columnCount() - 1;

        // Chosen while the re-sort runs.
        clickHeader(table, column);
        ASSERT_TRUE(records->isListing());
        clickRow(table, 0, column);
        const QString first = cell(table, 0, column);
        // A row the copy of the first cannot hold by chance (bookmarks and visits share addresses).
        QString other;
        for (int row = table->model()->rowCount() - 1; row > 0 && other.isEmpty(); --row)
            if (!cell(table, row, column).contains(first) &&
                !first.contains(cell(table, row, column)))
                other = cell(table, row, column);
        ASSERT_FALSE(other.isEmpty());
        const QString firstCopy = copied(window);
        EXPECT_TRUE(firstCopy.contains(first))
            << qPrintable(first) << " copied as " << qPrintable(firstCopy);
        EXPECT_FALSE(firstCopy.contains(other))
            << qPrintable(other) << " copied as " << qPrintable(firstCopy);
        ASSERT_TRUE(records->isListing());

        // Once the re-sort landed, the same record is chosen and copied.
        ASSERT_TRUE(waitUntil([&] { return !records->isListing(); }, kLiveDeviceWaitMs));
        const QList<int> chosen = chosenRows(table);
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(cell(table, chosen.first(), column), first);
        EXPECT_EQ(copied(window), firstCopy);
    }
}
