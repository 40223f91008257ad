// The bubble table's row heights: the rows in view sized at once, the others in later turns of
// the event loop, each finally as its record measures it at the column's width, also after the
// width changed.

#include "messages/FRMMSInfo.h"
#include "messages/MessagesTableModel.h"
#include "messages/ui/BubbleRowHeights.h"
#include "messages/ui/FRSMSCell.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "RefusedThreads.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Messages of one to four lines, many more than fit the view.
QList<FRSMSInfoPtr> parts(int count)
{
    QList<FRSMSInfoPtr> rows;
    const QString words = QStringLiteral("and then a few more words that make this message wrap ");
    for (int i = 0; i < count; ++i) {
        const auto message = FRSMSInfo::infoWithInfo({{SMSKey::Text, QStringLiteral("Message %1 ").arg(i) + words.repeated(i % 4)},
                                                      {SMSKey::Flags, qint64(i % 2)},
                                                      {SMSKey::Address, QStringLiteral("+15551234567")},
                                                      {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + i)}},
                                                     nullptr);
        for (const FRMMSInfoPtr &part : FRMMSInfo::objectsFromSMSInfo(message))
            rows.append(part);
    }
    return rows;
}

int measured(const QTableView &table, const FRSMSInfoPtr &row)
{
    return int(std::ceil(row->heightOfRowForWidth(table.columnWidth(0))));
}

void waitUntilFilled(const BubbleRowHeights &heights)
{
    QElapsedTimer clock;
    clock.start();
    while (!heights.filled() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A bubble table of the messages list's kind, 700 by 500, measuring with the window's layout.
struct BubbleTable
{
    MessagesTableModel model{nullptr, {{QStringLiteral("SMSRow"), QStringLiteral("Message")}}};
    QTableView table;

    BubbleTable()
    {
        static QtMessageTextLayout layout;
        MessageTextLayout::install(&layout);
        table.setModel(&model);
        table.setItemDelegate(new FRSMSCell(&table));
        table.horizontalHeader()->setStretchLastSection(true);
        table.verticalHeader()->hide();
        table.resize(700, 500);
    }
};

} // namespace

TEST(BubbleRowHeights, RowsInViewAtOnceTheRestInLaterTurnsEachAsItsRecordMeasures)
{
    const QList<FRSMSInfoPtr> rows = parts(4000);
    BubbleTable bubbles;
    MessagesTableModel &model = bubbles.model;
    QTableView &table = bubbles.table;
    table.show();
    auto *heights = new BubbleRowHeights(&table);
    model.setRecords(rows);
    const int untouched = table.rowHeight(rows.size() - 1);

    heights->refill();
    // The rows the person sees have their heights before anything else runs...
    for (int row = 0; row <= table.rowAt(table.viewport()->height() - 1); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(table.rowHeight(row), measured(table, rows.at(row)));
    }
    // ...and the main thread is let go before the rows below them are measured: a screenful
    // is measured at once, not as many rows as would fit at the least height a row may have.
    EXPECT_FALSE(heights->filled());
    EXPECT_EQ(table.rowHeight(table.rowAt(table.viewport()->height() - 1) + 8), untouched);
    EXPECT_EQ(table.rowHeight(rows.size() - 1), untouched);

    waitUntilFilled(*heights);
    ASSERT_TRUE(heights->filled());
    int wrong = 0;
    for (int row = 0; row < rows.size(); ++row)
        wrong += table.rowHeight(row) != measured(table, rows.at(row)) ? 1 : 0;
    EXPECT_EQ(wrong, 0);

    // Narrower, the long messages wrap onto more lines: every row is sized again.
    const int wideHeight = table.rowHeight(3);
    const int wideColumn = table.columnWidth(0);
    table.resize(350, 500);
    QElapsedTimer clock;
    clock.start();
    while (table.columnWidth(0) == wideColumn && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_LT(table.columnWidth(0), wideColumn);
    waitUntilFilled(*heights);
    EXPECT_GT(table.rowHeight(3), wideHeight);
    for (int row = 0; row < rows.size(); ++row)
        wrong += table.rowHeight(row) != measured(table, rows.at(row)) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
    MessageTextLayout::install(nullptr);
}

TEST(BubbleRowHeights, NoRowsNothingToSize)
{
    MessagesTableModel model(nullptr, {{QStringLiteral("SMSRow"), QStringLiteral("Message")}});
    QTableView table;
    table.setModel(&model);
    BubbleRowHeights heights(&table);
    heights.refill();
    EXPECT_TRUE(heights.filled());
    // Rows that went while the walk ran end it.
    model.setRecords(parts(300));
    heights.refill();
    model.setRecords({});
    waitUntilFilled(heights);
    EXPECT_TRUE(heights.filled());
}

namespace {

// In a child: the system refuses the thread that lays texts out ahead; the table lays them
// out itself, and every row still gets its height.
void fillOnceThreadsAreRefused()
{
    const QList<FRSMSInfoPtr> rows = parts(600);
    // Not shown: Qt's painting waits for helper threads of its own, which are refused too.
    BubbleTable bubbles;
    MessagesTableModel &model = bubbles.model;
    QTableView &table = bubbles.table;
    auto *heights = new BubbleRowHeights(&table);
    model.setRecords(rows);
    if (!refuseNewThreads()) {
        std::fprintf(stderr, "cannot refuse threads here\n");
        std::_Exit(0);
    }
    heights->refill();
    waitUntilFilled(*heights);
    int wrong = heights->filled() ? 0 : 1;
    for (int row = 0; row < rows.size(); ++row)
        wrong += table.rowHeight(row) != measured(table, rows.at(row)) ? 1 : 0;
    std::_Exit(wrong == 0 ? 0 : 1);
}

} // namespace

TEST(BubbleRowHeights, WithoutAThreadTheTableLaysTheRowsOutItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fillOnceThreadsAreRefused(), ::testing::ExitedWithCode(0), "");
}
