// Every list of the program against two simulated phones in turn: what phone A showed is
// gone from every list, count and line of the window once it is unplugged, and phone B,
// which holds none of it, never shows any of it.

#include "LiveQuillon.h"
#include "MediaFixtures.h"
#include "PhoneWithLists.h"
#include "media/iPhotoDataController.h"
#include "media/iTunesDataController.h"
#include "window/LNSSourceListView.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

// Every text the window shows in a list, a line or a view, visible or not.
QStringList shownTexts(FRWindow &window)
{
    QStringList texts{window.statusText(), window.windowTitle()};
    if (window.searchField())
        texts << window.searchField()->text();
    for (QTextBrowser *view : window.findChildren<QTextBrowser *>())
        texts << view->toPlainText();
    const std::function<void(const QAbstractItemModel *, const QModelIndex &)> walk =
        [&](const QAbstractItemModel *model, const QModelIndex &parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                for (int column = 0; column < model->columnCount(parent); ++column)
                    texts << model->index(row, column, parent).data().toString();
                walk(model, model->index(row, 0, parent));
            }
        };
    for (QAbstractItemView *view : window.findChildren<QAbstractItemView *>()) {
        if (view != window.sourceListView() && view->model())
            walk(view->model(), {});
    }
    texts.removeAll(QString());
    return texts;
}

// The texts of `texts` that hold one of `markers`, one a line.
std::string holding(const QStringList &texts, const QStringList &markers)
{
    QStringList found;
    for (const QString &text : texts)
        for (const QString &marker : markers)
            if (text.contains(marker))
                found << text;
    return found.join(QLatin1Char('\n')).toStdString();
}

const QStringList kModesOfA{"CONTACTS", "NOTES", "LOG", "WEB", "VOICEMAIL", "PHOTOS", "SMS"};

} // namespace

TEST(DeviceChange, NothingOfTheFirstPhoneStaysInAnyListWhenItGoesOrAnotherPhoneComes)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);

    ASSERT_TRUE(PhoneWithLists::attach(sim, "a"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));

    // The user looks at every list of A.
    const struct {
        const char *mode;
        const char *table;
        int rows;
        const char *status;
    } shownOfA[] = {
        {"CONTACTS", "addressTable", 3, "Test iPhone Connected via USB (3 Contacts)"},
        {"NOTES", "noteList", 2, "Test iPhone Connected via USB (2 Notes)"},
        {"LOG", "callTable", 3, "Test iPhone Connected via USB (3 Call History Items)"},
        {"WEB", "bookmarkTable", 5, nullptr},
        {"VOICEMAIL", "voicemailTable", 1, "Test iPhone Connected via USB (1 Voicemail)"},
        {"PHOTOS", "photoTable", 7, "Test iPhone Connected via USB (7 Photos)"},
        {"SMS", "smsTable", 1, nullptr},
    };
    for (const auto &shown : shownOfA) {
        SCOPED_TRACE(shown.mode);
        ASSERT_TRUE(window.selectSourceListMode(shown.mode));
        auto *table = window.findChild<QAbstractItemView *>(shown.table);
        ASSERT_TRUE(table);
        if (QLatin1String(shown.mode) == QLatin1String("SMS")) {
            auto *threads = window.findChild<QAbstractItemView *>("threadList");
            ASSERT_TRUE(
                waitUntil([&] { return threads->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs));
            threads->setCurrentIndex(threads->model()->index(0, 0));
        }
        EXPECT_TRUE(waitUntil([&] { return table->model()->rowCount() == shown.rows; },
                              3 * kLiveDeviceWaitMs))
            << table->model()->rowCount();
        if (shown.status) {
            EXPECT_TRUE(q.statusBecomes(shown.status)) << qPrintable(window.statusText());
        }
    }
    // A search typed on A.
    window.searchField()->setText("Ann");
    const QStringList markersOfA{"Test iPhone",   "Ann Lee",      "Cara Moss",     "Family",
                                 "Wiki",          "News",         "Shopping of A", "Plans of A",
                                 "+447700900123", "+15551234567", "Hello from A",  "Trip",
                                 "Anna",          "Ann"};
    const QStringList shownOnA = shownTexts(window);
    for (const char *marker :
         {"Ann Lee", "Family", "Wiki", "Shopping of A", "+447700900123", "Trip"})
        EXPECT_NE(holding(shownOnA, {marker}), "") << marker;

    // Unplugged: the collapsed window's hidden lists hold nothing of A.
    ASSERT_TRUE(sim.detach("a"));
    ASSERT_TRUE(waitUntil([&] { return !window.opened() && !q.controller->connectedStatus(); },
                          kLiveDeviceWaitMs));
    EXPECT_EQ(holding(shownTexts(window), markersOfA), "");
    EXPECT_EQ(window.statusText(), "No Device Connected");

    // Phone B, with no personal data, no photos and no apps.
    ASSERT_TRUE(sim.attach(
        "usb-phone", "b",
        [](QByteArray &plist) {
            plist.replace("00008020-usb-phone", "00008020-other-phone");
            plist.replace("Test iPhone", "Other iPhone");
        },
        {},
        [](const QString &folder) {
            return QDir(folder + "/media/DCIM").removeRecursively() &&
                   QDir(folder + "/apps").removeRecursively() && QDir().mkpath(folder + "/apps");
        }));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    for (const QString &mode : kModesOfA) {
        SCOPED_TRACE(qPrintable(mode));
        ASSERT_TRUE(window.selectSourceListMode(mode));
        // B's loads end (with nothing, or with the error a missing database brings).
        EXPECT_TRUE(
            waitUntil([&] { return !window.spinnerShown(mode) && !window.photosThreadRunning(); },
                      3 * kLiveDeviceWaitMs));
        window.updateStatus();
        EXPECT_EQ(holding(shownTexts(window), markersOfA), "");
        EXPECT_TRUE(window.statusText().startsWith("Other iPhone Connected via USB"))
            << qPrintable(window.statusText());
        EXPECT_FALSE(window.statusText().contains(QRegularExpression("\\([1-9]")))
            << qPrintable(window.statusText());
    }
}

// The phone is unplugged while its music or voice memos still come off it over a slow link
// (the whole load takes about half a minute): the window shows it gone as promptly as when
// nothing loads, its commands are no longer greyed for the load, and nothing the load read
// shows afterwards.
TEST(DeviceChange, APhoneUnpluggedWhileItsMediaLoadSlowlyIsShownGoneAtOnce)
{
    const QStringList tracksOfA{"Night Song", "Morning Song", "Evening Song", "Idea", "Groceries", "Meeting"};
    for (const char *mode : {"MUSIC", "RECORDINGS"}) {
        SCOPED_TRACE(mode);
        TestHome home;
        SimDevices sim;
        LiveQuillon q({}, true);
        FRWindow &window = *q.window;
        iTunesDataController *media = q.lists->media();
        ASSERT_TRUE(PhoneWithLists::attach(sim, "a"));
        ASSERT_TRUE(MediaFixtures::writeDemoMedia(sim.device("a") + "/media"));
        ASSERT_TRUE(q.shown());
        ASSERT_TRUE(PhoneWithLists::dontArchive(window));
        // The lists the connection loads are done with the phone (the voicemail comes last).
        ASSERT_TRUE(waitUntil([&] { return media->hasData() && !media->voicemailLoadRunning(); },
                              3 * kLiveDeviceWaitMs));

        ASSERT_TRUE(PhoneWithLists::slowDown(sim, "a", 300));
        ASSERT_TRUE(window.selectSourceListMode(mode));
        ASSERT_TRUE(media->libraryLoadRunning());
        ASSERT_TRUE(window.running());
        ASSERT_TRUE(sim.detach("a"));
        EXPECT_TRUE(waitUntil(
            [&] {
                return !window.opened() && window.statusText() == "No Device Connected" && !window.running() &&
                       !media->libraryLoadRunning();
            },
            5000))
            << qPrintable(window.statusText());
        // The load's answer, queued as it stopped, has been taken in.
        QCoreApplication::processEvents();
        EXPECT_EQ(holding(shownTexts(window), tracksOfA), "");
        EXPECT_TRUE(media->allRows().isEmpty());
        EXPECT_FALSE(media->musicLoaded());
    }
}
