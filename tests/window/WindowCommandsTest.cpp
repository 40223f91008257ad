// Commands and views of the main window against simulated phones, chosen as a person would:
// the "Show All Apps" box, the archive folder shown from the settings, the Backups item of a
// backup folder the system refuses, play controls only where something plays, the mark of
// an unheard voicemail, sort arrows that point the way the list is sorted, columns that give
// short values all their width, and settings that leave a maximised window as it is.

#include "AudioFixtures.h"
#include "DividerDrag.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "ReadsAsAUser.h"
#include "RecordingFileOpener.h"
#include "archive/ArchiveFolder.h"
#include "backup/DeviceBackup.h"
#include "device/AppListModel.h"
#include "media/iTunesDataController.h"
#include "media/ui/MediaPlaybackBar.h"
#include "platform/Paths.h"
#include "window/ColumnWidths.h"
#include "window/FRInfoPanel.h"
#include "window/FRTableView.h"
#include "window/SettingsWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QList<FRInfoPanel *> panelsTitled(FRWindow &window, const QString &title)
{
    QList<FRInfoPanel *> found;
    for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
        if (panel->isVisible() && panel->title() == title)
            found << panel;
    return found;
}

QStringList appNames(FRWindow &window)
{
    QStringList names;
    const AppListModel *model = window.appListModel();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->data(model->index(row, 0), Qt::DisplayRole).toString();
    return names;
}

QAction *toolbarItem(FRWindow &window, const QString &identifier)
{
    for (QToolBar *toolbar : window.findChildren<QToolBar *>())
        for (QAction *item : toolbar->actions())
            if (item->objectName() == identifier)
                return item;
    return nullptr;
}

QAction *menuCommand(FRWindow &window, const QString &selector)
{
    for (QAction *action : window.menuBarInStrip()->findChildren<QAction *>())
        if (action->property("selector").toString() == selector)
            return action;
    return nullptr;
}

// A phone of a given system version, shown, its archive question answered.
bool phoneShown(SimDevices &sim, LiveQuillon &q, const QString &name, const QByteArray &version)
{
    const bool attached = sim.attach("usb-phone", name, [&](QByteArray &plist) {
        plist.replace("<string>10.2</string>", "<string>" + version + "</string>");
    });
    return attached && q.shown() && PhoneWithLists::dontArchive(*q.window);
}

// The phone with something in every list (and `extra` files), shown, its archive question
// answered.
bool listsPhoneShown(SimDevices &sim, LiveQuillon &q, const QMap<QString, QByteArray> &extra = {})
{
    return PhoneWithLists::attach(sim, "a", extra) && q.shown() &&
           PhoneWithLists::dontArchive(*q.window);
}

// Which way the sort arrow of `column` points: +1 down, -1 up, 0 none found. The arrow is
// what differs between the section drawn with each order, so the title is left out.
int arrowDirection(QHeaderView *header, int column, Qt::SortOrder order)
{
    auto drawn = [&](Qt::SortOrder o) {
        const QSignalBlocker quiet(header);
        header->setSortIndicator(column, o);
        return header
            ->grab(QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                         header->height()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const QImage other =
        drawn(order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    const QImage shown = drawn(order);
    const QColor base = header->palette().color(QPalette::Button);
    int top = shown.height(), bottom = -1;
    QList<int> inked(shown.height(), 0);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) == other.pixel(x, y))
                continue;
            // Only the arrow's own ink, not the background the other arrow left.
            if (qAbs(qGray(shown.pixel(x, y)) - qGray(base.rgb())) < 40)
                continue;
            ++inked[y];
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    if (bottom < top)
        return 0;
    int upper = 0, lower = 0;
    const int middle = (top + bottom) / 2;
    for (int y = top; y <= bottom; ++y)
        (y < middle ? upper : y > middle ? lower : upper) += inked[y];
    return upper > lower ? 1 : upper < lower ? -1 : 0;
}

// The media list's load threads read the device controller, which goes with the test's
// program: they are waited for first.
struct MediaLoadsFinish {
    FRWindow &window;
    ~MediaLoadsFinish()
    {
        if (auto *media = dynamic_cast<iTunesDataController *>(window.itunesData()))
            waitUntil(
                [&] { return !media->libraryLoadRunning() && !media->voicemailLoadRunning(); },
                kLiveDeviceWaitMs);
    }
};

// The program in a home of its own, with simulated devices to attach; shown() attaches the phone
// with lists in a window `width` wide.
struct ListsPhoneRun {
    bool shown(int width, const QMap<QString, QByteArray> &extra = {})
    {
        window.resize(width, 640);
        return listsPhoneShown(sim, q, extra);
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
    MediaLoadsFinish loads{window};
};

} // namespace

TEST(WindowCommands, ShowAllAppsListsEveryAppWhereTheDeviceOffersThem)
{
    ListsPhoneRun run;
    FRWindow &window = run.window;
    window.resize(1000, 640);
    ASSERT_TRUE(phoneShown(run.sim, run.q, "older", "8.2"));
    ASSERT_TRUE(window.selectSourceListMode("FILESHARING"));
    QCheckBox *box = window.allAppsBox();
    ASSERT_TRUE(box);
    // The apps that share files.
    ASSERT_TRUE(
        waitUntil([&] { return appNames(window) == QStringList{"Notes Pro"}; }, kLiveDeviceWaitMs))
        << qPrintable(appNames(window).join(", "));
    ASSERT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Show All Apps");
    EXPECT_FALSE(box->isChecked());
    // Enabled once the work the new device started is done.
    ASSERT_TRUE(waitUntil([&] { return box->isEnabled(); }, kLiveDeviceWaitMs));

    // Ticked: the notice once, the key stored, every app listed.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return panelsTitled(window, "All Apps Mode").size() == 1; }));
    panelsTitled(window, "All Apps Mode").first()->button(1)->click();
    EXPECT_TRUE(preferenceBool("ALL_APPS_MODE"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return appNames(window) == QStringList{"Game", "Notes Pro"};
        },
        kLiveDeviceWaitMs))
        << qPrintable(appNames(window).join(", "));

    // Unticked: back to the apps that share files, and no notice this time.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(
        waitUntil([&] { return appNames(window) == QStringList{"Notes Pro"}; }, kLiveDeviceWaitMs));
    EXPECT_FALSE(preferenceBool("ALL_APPS_MODE"));
    EXPECT_TRUE(panelsTitled(window, "All Apps Mode").isEmpty());

    // The developer setting lists every app itself: the box goes.
    menuCommand(window, "settings:")->trigger();
    ASSERT_TRUE(window.settingsWindow());
    window.settingsWindow()->checkBox("devMode")->click();
    for (FRInfoPanel *panel : panelsTitled(window, "Developer Mode"))
        panel->button(1)->click();
    EXPECT_FALSE(box->isVisible());
}

TEST(WindowCommands, AppsModeListsTheAttachedDevicesAppsWithoutShowAllAppsWhereOnlySharedFilesOpen)
{
    ListsPhoneRun run;
    FRWindow &window = run.window;
    window.resize(1000, 640);
    ASSERT_TRUE(phoneShown(run.sim, run.q, "newer", "10.2"));
    ASSERT_TRUE(window.selectSourceListMode("FILESHARING"));
    ASSERT_TRUE(
        waitUntil([&] { return appNames(window) == QStringList{"Notes Pro"}; }, kLiveDeviceWaitMs));
    EXPECT_FALSE(window.allAppsBox()->isVisible());
}

TEST(WindowCommands, TheSettingsShowTheArchiveFolder)
{
    TestHome home;
    SimDevices sim;
    RecordingFileOpener opener;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    MediaLoadsFinish loads{window};
    ASSERT_TRUE(
        waitUntil([&] { return window.statusText() == "No Device Connected"; }, kLiveDeviceWaitMs));
    menuCommand(window, "settings:")->trigger();
    auto *show = window.settingsWindow()->findChild<QPushButton *>("revealArchiveLocation");
    ASSERT_TRUE(show);
    window.validateCommands();
    ASSERT_TRUE(show->isVisible() && show->isEnabled());
    show->click();
    ASSERT_EQ(opener.calls.size(), 1);
    EXPECT_EQ(opener.calls.first().first, "reveal");
    EXPECT_EQ(opener.calls.first().second, QStringList{Paths::resolveUserPath(archiveLocation())});
}

TEST(WindowCommands, TheBackupsItemExplainsABackupFolderTheSystemRefusesUntilItAllowsItAgain)
{
    TestHome home;
    SimDevices sim;
    const QString backups = Paths::backupFolder();
    ASSERT_TRUE(QDir().mkpath(backups));
    struct Reset {
        QString folder;
        ~Reset()
        {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            gBackupsBlocked = false;
        }
    } reset{backups};
    gBackupsBlocked = false;
    LiveQuillon q({}, true);
    deviceTimings().backupWatchLatencyMs = 100;
    FRWindow &window = *q.window;
    MediaLoadsFinish loads{window};
    window.resize(1000, 640);
    ASSERT_TRUE(phoneShown(sim, q, "a", "10.2"));
    QAction *item = toolbarItem(window, "Backups Item Identifier");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->property("selector").toString(), "showBackups:");
    EXPECT_TRUE(item->menu());

    // The system refuses the folder: the next listing, after the change, finds it so.
    ReadsAsAUser asAUser;
    ASSERT_TRUE(QFile::setPermissions(backups, {}));
    // The window enables its commands in a later turn than it swaps the item.
    ASSERT_TRUE(waitUntil(
        [&] {
            QAction *now = toolbarItem(window, "Backups Item Identifier");
            return now && now->property("selector").toString() == "showBackupsMessage:" && now->isEnabled();
        },
        kLiveDeviceWaitMs));
    item = toolbarItem(window, "Backups Item Identifier");
    EXPECT_FALSE(item->menu());
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    QWidget *help = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        help = window.findChild<QWidget *>("QNSecurityWindow");
        return help && help->isVisible();
    }));
    help->close();

    // Allowed again, the folder lists: the item offers the backups once more.
    ASSERT_TRUE(QFile::setPermissions(backups, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(waitUntil(
        [&] {
            QAction *now = toolbarItem(window, "Backups Item Identifier");
            return now && now->property("selector").toString() == "showBackups:" && now->menu();
        },
        kLiveDeviceWaitMs));
    EXPECT_FALSE(gBackupsBlocked.load());
}

TEST(WindowCommands, PlayControlsOnlyWhereSomethingPlaysAndUnheardVoicemailIsMarked)
{
    ListsPhoneRun run;
    // The voicemail with its recording.
    ASSERT_TRUE(
        run.shown(1000, {{"HomeDomain/Library/Voicemail/7.amr", AudioFixtures::amrSpeech(50)}}));
    FRWindow &window = run.window;

    const struct {
        const char *mode;
        bool controls;
    } modes[] = {{"MUSIC", true},    {"VIDEO", false},  {"AUDIOBOOK", false}, {"PODCAST", true},
                 {"RINGTONE", true}, {"PHOTOS", false}, {"RECORDINGS", true}, {"VOICEMAIL", true},
                 {"VIDEO", false},   {"NOTES", false}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        ASSERT_TRUE(window.selectSourceListMode(m.mode));
        QList<MediaPlaybackBar *> shown;
        for (MediaPlaybackBar *bar : window.findChildren<MediaPlaybackBar *>())
            if (bar->isVisible())
                shown << bar;
        EXPECT_EQ(shown.size(), m.controls ? 1 : 0);
    }

    // Voicemail mode: the phone's voicemail has not been listened to.
    ASSERT_TRUE(window.selectSourceListMode("VOICEMAIL"));
    auto *table = window.findChild<FRTableView *>("voicemailTable");
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 1; }, 3 * kLiveDeviceWaitMs));
    const QModelIndex dot = table->model()->index(0, 0);
    EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), "");
    EXPECT_EQ(dot.data(Qt::DisplayRole).toString(), "");
    const QImage unheard = dot.data(Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_FALSE(unheard.isNull());

    // Played (whether or not this machine has a sound output), it is heard: the mark changes.
    // A press and release, then the second press as the double click.
    const QPoint row = table->visualRect(table->model()->index(0, 2)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
    ASSERT_TRUE(waitUntil([&] {
        return table->model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage() !=
               unheard;
    }));
    EXPECT_FALSE(table->model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
}

TEST(WindowCommands, SortArrowsPointTheWayTheListIsSorted)
{
    ListsPhoneRun run;
    ASSERT_TRUE(run.shown(1000));
    FRWindow &window = run.window;
    const struct {
        const char *mode;
        const char *table;
        Qt::SortOrder opensWith; // newest first, but the call log oldest first
    } lists[] = {{"NOTES", "noteList", Qt::DescendingOrder},
                 {"VOICEMAIL", "voicemailTable", Qt::DescendingOrder},
                 {"RECORDINGS", "recordingsTable", Qt::DescendingOrder},
                 {"LOG", "callTable", Qt::AscendingOrder}};
    for (const auto &list : lists) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        auto *table = window.findChild<FRTableView *>(list.table);
        ASSERT_TRUE(table);
        QHeaderView *header = table->horizontalHeader();
        ASSERT_TRUE(waitUntil([&] { return header->isVisible() && header->width() > 200; }));
        const int column = header->sortIndicatorSection();
        const Qt::SortOrder order = header->sortIndicatorOrder();
        EXPECT_EQ(order, list.opensWith);
        EXPECT_EQ(arrowDirection(header, column, Qt::DescendingOrder), 1)
            << "descending points down";
        EXPECT_EQ(arrowDirection(header, column, Qt::AscendingOrder), -1) << "ascending points up";
        header->setSortIndicator(column, order);
    }
}

TEST(WindowCommands, ShortColumnsGetTheirWholeWidthAndTheNameTheRest)
{
    ListsPhoneRun run;
    ASSERT_TRUE(run.shown(900));
    FRWindow &window = run.window;
    const struct {
        const char *mode;
        const char *table;
    } lists[] = {{"VOICEMAIL", "voicemailTable"}, {"LOG", "callTable"}};
    for (const auto &list : lists) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        auto *table = window.findChild<FRTableView *>(list.table);
        ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() > 0 && table->isVisible(); },
                              3 * kLiveDeviceWaitMs));
        QHeaderView *header = table->horizontalHeader();
        const int last = header->logicalIndex(header->count() - 1);
        // Given its turn after the rows came.
        ASSERT_TRUE(waitUntil([&] {
            for (int column = 0; column < header->count(); ++column)
                if (column != last && !table->itemDelegateForColumn(column) &&
                    header->sectionSize(column) <
                        static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column))
                    return false;
            return true;
        })) << "a short column is cut";
        for (int column = 0; column < header->count(); ++column)
            if (column != last) {
                EXPECT_LT(header->sectionSize(column), table->viewport()->width() / 3) << column;
            }
        EXPECT_GT(header->sectionSize(last), table->viewport()->width() / 4)
            << "the name has the rest";
        int total = 0;
        for (int column = 0; column < header->count(); ++column)
            total += header->sectionSize(column);
        EXPECT_LE(total, table->viewport()->width() + 1) << "nothing beyond the table's edge";
    }
}

TEST(WindowCommands, ColumnsShareWhatIsLeftWithTheWidestCutFirst)
{
    const struct {
        QList<int> wanted;
        int available;
        QList<int> widths;
    } cases[] = {
        {{90, 60, 300}, 600, {90, 60, 300}},   // all fit: each what it asks
        {{90, 60, 300}, 300, {90, 60, 150}},   // only the widest is cut
        {{90, 200, 300}, 400, {90, 155, 155}}, // the two widest share what is left
        {{90, 60, 300}, 90, {30, 30, 30}},     // too little for any: equal shares
        {{50}, 0, {0}},
        {{}, 100, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ColumnWidths::allot(c.wanted, c.available), c.widths) << c.available;
}

TEST(WindowCommands, NoSettingChangesTheSizeOfAMaximisedWindow)
{
    ListsPhoneRun run;
    FRWindow &window = run.window;
    ASSERT_TRUE(phoneShown(run.sim, run.q, "a", "10.2"));
    ASSERT_TRUE(window.selectSourceListMode("FILE"));
    window.showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized(); }));
    waitUntil([] { return false; }, 200);
    const QRect maximised = window.geometry();
    QAction *settingsCommand = menuCommand(window, "settings:");
    ASSERT_TRUE(waitUntil([&] { return settingsCommand->isEnabled(); }));
    settingsCommand->trigger();
    SettingsWindow *settings = window.settingsWindow();
    ASSERT_TRUE(settings);
    for (const char *name :
         {"prefsAdvanced", "showAllBursts", "individualFiles", "useNewStyle", "convertPref",
          "dragSavesMedia", "smsCheckbox", "waCheckbox", "devMode", "prefsAdvanced"}) {
        SCOPED_TRACE(name);
        settings->checkBox(name)->click();
        for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
            if (panel->isVisible())
                panel->button(1)->click();
        waitUntil([] { return false; }, 150);
        EXPECT_TRUE(window.isMaximized());
        EXPECT_EQ(window.geometry(), maximised);
    }
}

namespace {

QWidget *pane(FRWindow &window, const char *name)
{
    return window.findChild<QWidget *>(name);
}

} // namespace

TEST(WindowCommands, TheMessagePanesKeepTheirPlaceAcrossADeviceChangeAndARestart)
{
    for (const bool oneRow : {false, true}) {
        SCOPED_TRACE(oneRow ? "one row per message" : "bubbles");
        TestHome home;
        SimDevices sim;
        UserDefaults::standard().setBool(oneRow, "useLegacySMSView2");
        int threads = 0, browser = 0, text = 0;
        // The panes as they were left: the two columns' widths, and the typing area's height in
        // the one-row layout.
        const auto expectPanesAsLeft = [&](FRWindow &window) {
            EXPECT_TRUE(waitUntil([&] {
                return qAbs(pane(window, "threadView")->width() - threads) <= 2 &&
                       qAbs(pane(window, "smsBrowser")->width() - browser) <= 2;
            })) << pane(window, "threadView")->width() << " " << pane(window, "smsBrowser")->width();
            if (oneRow) {
                EXPECT_NEAR(pane(window, "smsArea")->height(), text, 2);
            }
        };
        {
            LiveQuillon q({}, true);
            FRWindow &window = *q.window;
            MediaLoadsFinish loads{window};
            ASSERT_TRUE(listsPhoneShown(sim, q));
            // As wide as the screen allows: a window is never made wider than its screen.
            const QRect screen = window.screen()->availableGeometry();
            window.resize(screen.width() - 40, screen.height() - 60);
            ASSERT_TRUE(window.selectSourceListMode("SMS"));
            auto *smsView = window.findChild<QSplitter *>("smsView");
            ASSERT_TRUE(waitUntil([&] { return smsView->width() > screen.width() / 2; }));
            dragDivider(smsView, 210);
            QSplitter *side = window.findChild<QSplitter *>("smsSide");
            ASSERT_EQ(side != nullptr, oneRow);
            if (side)
                dragDivider(side, side->height() - 180);
            threads = pane(window, "threadView")->width();
            browser = pane(window, "smsBrowser")->width();
            text = side ? pane(window, "smsArea")->height() : 0;
            ASSERT_NEAR(threads, 210, 12);

            // Unplugged and plugged in again.
            ASSERT_TRUE(sim.detach("a"));
            ASSERT_TRUE(waitUntil([&] { return !window.opened(); }, kLiveDeviceWaitMs));
            ASSERT_TRUE(PhoneWithLists::attach(sim, "a"));
            ASSERT_TRUE(q.shown());
            ASSERT_TRUE(window.selectSourceListMode("SMS"));
            expectPanesAsLeft(window);
            q.delegate.applicationWillTerminate(); // the quit
            ASSERT_TRUE(sim.detach("a"));
        }
        // The next run.
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        MediaLoadsFinish loads{window};
        ASSERT_TRUE(PhoneWithLists::attach(sim, "a"));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(window.selectSourceListMode("SMS"));
        expectPanesAsLeft(window);
        UserDefaults::standard().removeObject("useLegacySMSView2");
    }
}

TEST(WindowCommands, ToolbarLabelsNeverRunIntoEachOther)
{
    ListsPhoneRun run;
    FRWindow &window = run.window;
    ASSERT_TRUE(phoneShown(run.sim, run.q, "a", "10.2"));
    QToolBar *toolbar = window.findChild<QToolBar *>("toolbar");
    ASSERT_TRUE(toolbar);
    for (const int width : {460, 620, 1100}) {
        window.resize(width, 500);
        for (const char *mode : {"FILE", "NOTES", "SMS", "PHOTOS"}) {
            SCOPED_TRACE(qPrintable(QStringLiteral("%1 wide, %2").arg(width).arg(mode)));
            ASSERT_TRUE(window.selectSourceListMode(mode));
            waitUntil([] { return false; }, 50);
            // Every item is there to be clicked, none pushed out of sight.
            QList<QWidget *> shown;
            for (QAction *item : toolbar->actions()) {
                QWidget *widget = toolbar->widgetForAction(item);
                if (!widget || item->objectName() == "Flexible Space")
                    continue;
                EXPECT_TRUE(widget->isVisible()) << qPrintable(item->objectName());
                if (widget->isVisible())
                    shown << widget;
            }
            ASSERT_GE(shown.size(), 3);
            for (int i = 0; i < shown.size(); ++i) {
                EXPECT_LE(shown[i]->geometry().right(), toolbar->contentsRect().right()) << i;
                for (int j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                        << i << " " << j;
                // A label shown is shown whole.
                if (auto *button = qobject_cast<QToolButton *>(shown[i]);
                    button && button->toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
                    EXPECT_GE(button->width(),
                              button->fontMetrics().horizontalAdvance(button->text()))
                        << i;
                }
            }
            if (width == 1100) {
                EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon)
                    << "room for the labels";
            }
        }
    }
}
