// A phone's long first load of messages through the window: the bubbles' texts are laid out
// off the main thread, which lays out only the rows in view and sets the others' heights as
// they come measured, so the window's events never wait behind thousands of layouts.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"
#include "messages/FRSMSInfo.h"
#include "messages/ui/BubbleRowHeights.h"
#include "messages/ui/FRSMSCell.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "messages/MessagesTableModel.h"

#include <QTableView>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr int kMessages = 2000;

// The window's own text layout, counting the texts it lays out on the main thread.
class MainThreadLayouts final : public MessageTextLayout
{
public:
    MainThreadLayouts() { MessageTextLayout::install(this); }
    ~MainThreadLayouts() override { MessageTextLayout::install(&mLayout); }

    QSizeF measure(const TypedAttributedString &text, double width) override
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            mOnMain.fetch_add(1);
        return mLayout.measure(text, width);
    }
    int onMain() const { return mOnMain.load(); }

private:
    QtMessageTextLayout mLayout;
    std::atomic<int> mOnMain{0};
};

// `count` one-line messages in 20 conversations, a minute apart.
QByteArray messages(int count)
{
    return sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
                            + QStringLiteral(
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                                  "INSERT INTO handle SELECT i, '+1555000' || (1000 + i) FROM n;"
                                  "INSERT INTO chat_handle_join SELECT ROWID, ROWID FROM handle;"
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                  "INSERT INTO message SELECT i, 'Message number ' || i || ' of the long load', "
                                  "'SMS', 1 + i % 20, 600000000 + i * 60, i % 2, NULL, 0, 1 FROM n;"
                                  "INSERT INTO chat_message_join SELECT handle_id, ROWID FROM message;")
                                  .arg(count));
}

} // namespace

TEST(LongMessageLoad, TheMainThreadLaysOutOnlyTheBubblesInViewAndEveryRowGetsItsHeight)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    MainThreadLayouts layouts;
    ASSERT_TRUE(PhoneWithLists::attach(sim, "a", {{"HomeDomain/Library/SMS/sms.db", messages(kMessages)}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));

    const QList<BubbleRowHeights *> tables = window.findChildren<BubbleRowHeights *>();
    ASSERT_FALSE(tables.isEmpty());
    auto *table = qobject_cast<QTableView *>(tables.first()->parent());
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil(
        [&] {
            bool filled = true;
            for (const BubbleRowHeights *heights : tables)
                filled = filled && heights->filled();
            return !window.spinnerShown("SMS") && table->model()->rowCount() == kMessages && filled;
        },
        6 * kLiveDeviceWaitMs));

    // What the person sees is as before: every row as tall as its bubble measures.
    const auto *model = dynamic_cast<const MessagesTableModel *>(table->model());
    ASSERT_TRUE(model);
    int wrong = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        const FRSMSInfoPtr &record = model->records().at(row);
        wrong += record && table->rowHeight(row) != FRSMSCell::rowHeight(*record, table->columnWidth(0)) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    // A row lays out a few texts (its header's pieces, its body). The rows in view are laid
    // out again as the list fills and the window takes its size: some hundreds of texts.
    // Every row laid out on the main thread is several times the number of rows.
    EXPECT_LT(layouts.onMain(), kMessages / 2) << "texts laid out on the main thread";
}
