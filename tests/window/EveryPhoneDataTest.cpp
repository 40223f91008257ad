// Every phone's data arrives in the window, whatever its backup service: a phone that gives
// no backup version (older phones, some iPads) speaks the older protocol and shows its lists,
// and one database of it that cannot be read costs only that list, which the alert names.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "window/FRInfoPanel.h"

#include <QAbstractItemView>

#include <gtest/gtest.h>

namespace {

// The fixture phone without the backup domain's "Version".
void withoutBackupVersion(QByteArray &plist)
{
    const qsizetype from = plist.indexOf("<key>Domains</key>");
    const qsizetype to = plist.indexOf("</dict>\n\t</dict>\n", from);
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from);
    plist.remove(from, to + qsizetype(strlen("</dict>\n\t</dict>\n")) - from);
    ASSERT_FALSE(plist.contains("com.apple.mobile.backup"));
}

// The notes database of the oldest generation, the one such phones keep.
QByteArray oldestNotesDatabase()
{
    return sqlDatabaseBytes("CREATE TABLE Note (ROWID INTEGER PRIMARY KEY, modification_date REAL, title TEXT, "
                            "summary TEXT);"
                            "CREATE TABLE note_bodies (note_id INTEGER, data TEXT);"
                            "INSERT INTO Note VALUES (1, 500000000, 'Old phone note', 'summary');"
                            "INSERT INTO note_bodies VALUES (1, '<div>kept</div>');");
}

FRInfoPanel *downloadErrorPanel(const FRWindow &window)
{
    for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
        if (panel->objectName() == QLatin1String("downloadErrorPanel"))
            return panel;
    return nullptr;
}

int rowsOf(const FRWindow &window, const char *table)
{
    const auto *view = window.findChild<QAbstractItemView *>(table);
    return view && view->model() ? view->model()->rowCount() : -1;
}

bool shows(LiveQuillon &q, const char *mode, const char *table, int rows)
{
    if (!q.window->selectSourceListMode(mode))
        return false;
    return waitUntil([&] { return rowsOf(*q.window, table) == rows; }, 3 * kLiveDeviceWaitMs);
}

} // namespace

TEST(EveryPhoneData, APhoneWithoutABackupVersionShowsItsLists)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    QMap<QString, QByteArray> personal = PhoneWithLists::personalData();
    personal.insert("HomeDomain/Library/Notes/notes.db", oldestNotesDatabase());
    ASSERT_TRUE(sim.attach("usb-phone", "old", withoutBackupVersion, personal));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(*q.window));

    EXPECT_TRUE(shows(q, "CONTACTS", "addressTable", 3)) << rowsOf(*q.window, "addressTable");
    EXPECT_TRUE(shows(q, "LOG", "callTable", 3)) << rowsOf(*q.window, "callTable");
    EXPECT_TRUE(shows(q, "NOTES", "noteList", 1)) << rowsOf(*q.window, "noteList");
    EXPECT_TRUE(shows(q, "VOICEMAIL", "voicemailTable", 1)) << rowsOf(*q.window, "voicemailTable");
    ASSERT_TRUE(q.window->selectSourceListMode("SMS"));
    EXPECT_TRUE(waitUntil([&] { return rowsOf(*q.window, "threadList") > 0; }, 3 * kLiveDeviceWaitMs));
    const FRInfoPanel *panel = downloadErrorPanel(*q.window);
    EXPECT_EQ(panel, nullptr) << qPrintable(panel ? panel->message() : QString());
}

TEST(EveryPhoneData, AnUnreadableNotesDatabaseIsAllTheAlertNames)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    QMap<QString, QByteArray> personal = PhoneWithLists::personalData();
    // A notes database that lost its tables.
    personal.insert("HomeDomain/Library/Notes/notes.db", sqlDatabaseBytes("CREATE TABLE unrelated (x INTEGER);"));
    ASSERT_TRUE(sim.attach("usb-phone", "old", withoutBackupVersion, personal));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(*q.window));

    ASSERT_TRUE(waitUntil([&] { return downloadErrorPanel(*q.window) != nullptr; }, 3 * kLiveDeviceWaitMs));
    const QString message = downloadErrorPanel(*q.window)->message();
    EXPECT_TRUE(message.startsWith("Quillon was unable to download the Notes from the iPhone.")) << qPrintable(message);
    for (const char *loaded : {"Contacts", "Call Log", "Messages", "Bookmarks", "Voicemails"})
        EXPECT_FALSE(message.contains(loaded)) << loaded << ": " << qPrintable(message);
    // And what did load shows.
    EXPECT_TRUE(shows(q, "CONTACTS", "addressTable", 3)) << rowsOf(*q.window, "addressTable");
    EXPECT_TRUE(shows(q, "LOG", "callTable", 3)) << rowsOf(*q.window, "callTable");
}
