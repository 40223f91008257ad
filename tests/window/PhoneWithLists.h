#pragma once
// A simulated phone holding something in every list of the window: contacts in a group,
// calls, bookmarks and history, two notes, a voicemail, a message and a photo library. Beside
// it, the older databases and the second phone the tests set against it, and a phone chosen
// in the Devices menu.

#include "LiveQuillon.h"
#include "PhotoFixtures.h"
#include "SqlDatabase.h"
#include "WindowItems.h"

#include <QAbstractButton>
#include <QMap>
#include <QMessageBox>

#include <functional>

namespace PhoneWithLists {

inline QByteArray listDatabase(const QString &script)
{
    return sqlDatabaseBytes(fixtureText(QStringLiteral("lists/") + script));
}

inline QByteArray notesDatabase()
{
    return sqlDatabaseBytes(
        "CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZMODIFICATIONDATE REAL, ZTITLE TEXT, "
        "ZDELETEDFLAG INTEGER);"
        "CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZCONTENT TEXT);"
        "INSERT INTO ZNOTE VALUES (1, 500000000, 'Shopping of A', 0), (2, 500000100, 'Plans of A', "
        "0);"
        "INSERT INTO ZNOTEBODY VALUES (1, 1, '<div>milk</div>'), (2, 2, '<div>trip</div>');");
}

inline QByteArray voicemailDatabase()
{
    return sqlDatabaseBytes(
        "CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY, date INTEGER, sender TEXT, "
        "duration INTEGER, flags INTEGER);"
        "INSERT INTO voicemail VALUES(7,1578308000,'+447700900123',15,0);");
}

inline QByteArray messagesDatabase()
{
    return sqlDatabaseBytes(
        fixtureText(QStringLiteral("devicedata/messages-40.sql")) +
        QStringLiteral("INSERT INTO handle VALUES(1,'+15551234567');"
                       "INSERT INTO chat_handle_join VALUES(1,1);"
                       "INSERT INTO message VALUES(1,'Hello from A','SMS',1,600000000,0,NULL,0,1);"
                       "INSERT INTO chat_message_join VALUES(1,1);"));
}

// Three calls, of +15550000201 to 203, in the older call database (the one an Apply writes
// back), at "HomeDomain/Library/CallHistory/call_history.db".
inline QByteArray olderCallsDatabase()
{
    return sqlDatabaseBytes("CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                            "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '4');"
                            "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, "
                            "duration INTEGER, flags INTEGER);"
                            "INSERT INTO call VALUES(1,'+15550000201',1600000000,60,1);"
                            "INSERT INTO call VALUES(2,'+15550000202',1600000300,5,0);"
                            "INSERT INTO call VALUES(3,'+15550000203',1600000600,9,0);");
}

// Three notes ("Bread", "Packing", "Sums") in the oldest notes database, at
// "HomeDomain/Library/Notes/notes.db".
inline QByteArray olderNotesDatabase()
{
    return sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/notes-5.sql")));
}

// The fixture phone's device.plist made one of the older protocol.
inline void olderProtocol(QByteArray &plist)
{
    plist.replace("<string>2.0</string>", "<string>1.6</string>");
}

// The USB phone fixture as a second phone of its own ("Other iPhone", 00008020-other-phone),
// of the older protocol when asked.
inline std::function<void(QByteArray &)> asOtherPhone(bool older = false)
{
    return [older](QByteArray &plist) {
        plist.replace("00008020-usb-phone", "00008020-other-phone");
        plist.replace("Test iPhone", "Other iPhone");
        if (older)
            olderProtocol(plist);
    };
}

// The phone titled `title` chosen in File > Connected Devices once it is listed there, until
// the controller has it (`uid`) as the phone shown.
inline bool choose(LiveQuillon &q, const QString &title, const QString &uid)
{
    QAction *item = nullptr;
    if (!waitUntil([&] { return (item = WindowItems::deviceItem(*q.window, title)) != nullptr; }, kLiveDeviceWaitMs))
        return false;
    item->trigger();
    return waitUntil([&] { return q.controller->connectedDeviceID() == uid; }, kLiveDeviceWaitMs);
}

// The archive question a new phone brings, answered "Don't Archive".
inline bool dontArchive(FRWindow &window)
{
    return answerArchiveQuestion(window, QStringLiteral("Don't Archive"));
}

// All of the above, by their places in the phone's personal data.
inline QMap<QString, QByteArray> personalData()
{
    return {
        {"HomeDomain/Library/AddressBook/AddressBook.sqlitedb", listDatabase("contacts.sql")},
        {"HomeDomain/Library/CallHistoryDB/CallHistory.storedata", listDatabase("calls.sql")},
        {"HomeDomain/Library/Safari/Bookmarks.db", listDatabase("bookmarks.sql")},
        {"HomeDomain/Library/Safari/History.db", listDatabase("history.sql")},
        {"HomeDomain/Library/Notes/notes.sqlite", notesDatabase()},
        {"HomeDomain/Library/Voicemail/voicemail.db", voicemailDatabase()},
        {"HomeDomain/Library/SMS/sms.db", messagesDatabase()},
    };
}

// Attaches a copy of the fixture phone under `name` with all of the above, and `extra`
// files in its personal data; `edit` may change its device.plist (olderProtocol).
inline bool attach(SimDevices &sim, const QString &name, const QMap<QString, QByteArray> &extra = {},
                   const std::function<void(QByteArray &plist)> &edit = {})
{
    QMap<QString, QByteArray> personal = personalData();
    personal.insert(extra);
    return sim.attach("usb-phone", name, edit, personal, [](const QString &folder) {
        return PhotoFixtures::writeLibrary(folder + "/media", PhotoFixtures::demoLibrary());
    });
}

// Every call to the phone `name` waits `ms` from now on, as over a slow link.
inline bool slowDown(SimDevices &sim, const QString &name, int ms)
{
    QFile faults(sim.device(name) + QStringLiteral("/faults.plist"));
    return faults.open(QIODevice::WriteOnly)
           && faults.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          "<key>Slow</key><dict><key>CallDelayMilliseconds</key><integer>%1</integer>"
                                          "</dict></dict></plist>")
                               .arg(ms)
                               .toUtf8())
                  > 0;
}

} // namespace PhoneWithLists
