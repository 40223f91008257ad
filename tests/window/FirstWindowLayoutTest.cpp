// The first window a person sees with a phone, laid out on a screen: the whole source list
// without scrolling, toolbar labels that do not run into each other, and a conversation
// column wide enough for the conversations' names.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "Screenshot.h"
#include "SqlDatabase.h"
#include "window/LNSSourceListView.h"

#include <QAbstractItemView>
#include <QLayout>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Ann alone, and Ann with Cara in a group.
QByteArray conversations()
{
    return sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
                            + QStringLiteral("INSERT INTO handle VALUES(1,'+15551234567');"
                                             "INSERT INTO handle VALUES(2,'+15557778888');"
                                             "INSERT INTO chat_handle_join VALUES(1,1);"
                                             "INSERT INTO chat_handle_join VALUES(2,1);"
                                             "INSERT INTO chat_handle_join VALUES(2,2);"
                                             "INSERT INTO message VALUES(1,'Hello from A','SMS',1,600000000,0,NULL,0,1);"
                                             "INSERT INTO chat_message_join VALUES(1,1);"
                                             "INSERT INTO message VALUES(2,'Hello both','SMS',2,600000100,0,NULL,0,1);"
                                             "INSERT INTO chat_message_join VALUES(2,2);"));
}

} // namespace

TEST(FirstWindow, ShowsTheWholeSourceListLabelsApartAndNamesWhole)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(sim, "phone", {{"HomeDomain/Library/SMS/sms.db", conversations()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
    ASSERT_TRUE(waitUntil([&] { return window.height() > FRWindow::kCollapsedHeight; }));
    QCoreApplication::processEvents();
    screenshot(&window, "first-window");

    // Every mode down to Photos and past it, with nothing to scroll.
    LNSSourceListView *list = window.sourceListView();
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
    ASSERT_TRUE(list->selectMode("PHOTOS"));
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->currentIndex())));
    ASSERT_TRUE(list->selectMode("SMS"));

    // Each label shows whole under its own button; no button runs into another.
    auto *toolbar = window.findChild<QToolBar *>("toolbar");
    ASSERT_TRUE(toolbar);
    QList<QToolButton *> buttons;
    for (QToolButton *button : toolbar->findChildren<QToolButton *>())
        if (button->isVisible() && button->parentWidget() == toolbar)
            buttons << button;
    ASSERT_FALSE(buttons.isEmpty());
    for (QToolButton *button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width());
        for (QToolButton *other : buttons)
            if (other != button) {
                EXPECT_FALSE(button->geometry().intersects(other->geometry())) << other->text().toStdString();
            }
    }

    // The conversations' names, the group's too, show whole in their column.
    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    ASSERT_TRUE(threads);
    ASSERT_TRUE(waitUntil([&] { return threads->model()->rowCount() == 3; }, kLiveDeviceWaitMs))
        << threads->model()->rowCount();
    threads->setCurrentIndex(threads->model()->index(1, 0));
    QCoreApplication::processEvents();
    for (int row = 0; row < threads->model()->rowCount(); ++row) {
        const QModelIndex index = threads->model()->index(row, 0);
        const QString name = index.data().toString();
        SCOPED_TRACE(name.toStdString());
        const QRect cell = threads->visualRect(index);
        EXPECT_LE(cell.left() + threads->fontMetrics().horizontalAdvance(name), threads->viewport()->width());
    }
    screenshot(&window, "messages-mode");
}
