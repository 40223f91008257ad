#pragma once
// Simulated phones with their own calls, messages and voicemail, and what each phone's archive
// holds of them, counted with SQLite from outside the program: the archive tests of the
// window share them.

#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"

#include "archive/ArchiveFolder.h"
#include "interfaces/ListControllerInterface.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace phonearchive {

// Phone `n`'s own rows: two calls, a message and a voicemail, each naming the phone; and two
// notes, which are not archived, so that an edit can be queued and applied.
inline QStringList callsOf(int n)
{
    return {QStringLiteral("+1555%1001").arg(n), QStringLiteral("+1555%1002").arg(n)};
}
inline QString messageOf(int n) { return QStringLiteral("Message of phone %1").arg(n); }
inline QString voicemailOf(int n) { return QStringLiteral("+4477009%1").arg(n); }

inline QMap<QString, QByteArray> personalDataOf(int n)
{
    const QStringList calls = callsOf(n);
    return {
        {"HomeDomain/Library/AddressBook/AddressBook.sqlitedb", PhoneWithLists::listDatabase("contacts.sql")},
        {"HomeDomain/Library/CallHistoryDB/CallHistory.storedata",
         sqlDatabaseBytes(QStringLiteral(
                              "CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, ZDATE REAL, ZADDRESS TEXT, "
                              "ZDURATION REAL, ZORIGINATED INTEGER, ZCALLTYPE INTEGER, ZSERVICE_PROVIDER TEXT, "
                              "ZNAME TEXT, ZCALL_CATEGORY INTEGER);"
                              "INSERT INTO ZCALLRECORD VALUES(1,600000200,'%1',61,1,1,'com.apple.Telephony',NULL,1);"
                              "INSERT INTO ZCALLRECORD VALUES(2,600000300,'%2',0,0,1,'com.apple.Telephony',NULL,1);")
                              .arg(calls.at(0), calls.at(1)))},
        {"HomeDomain/Library/SMS/sms.db",
         sqlDatabaseBytes(fixtureText(QStringLiteral("devicedata/messages-40.sql"))
                          + QStringLiteral("INSERT INTO handle VALUES(1,'+15551234567');"
                                           "INSERT INTO chat_handle_join VALUES(1,1);"
                                           "INSERT INTO message VALUES(1,'%1','SMS',1,600000000,0,NULL,0,1);"
                                           "INSERT INTO chat_message_join VALUES(1,1);")
                                .arg(messageOf(n)))},
        {"HomeDomain/Library/Notes/notes.sqlite", PhoneWithLists::notesDatabase()},
        // A voicemail is archived with its recording.
        {"HomeDomain/Library/Voicemail/7.amr", QByteArray("#!AMR\n") + QByteArray(64, char(n))},
        {"HomeDomain/Library/Voicemail/voicemail.db",
         sqlDatabaseBytes(QStringLiteral("CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY, date INTEGER, sender TEXT, "
                                         "duration INTEGER, flags INTEGER);"
                                         "INSERT INTO voicemail VALUES(7,1578308000,'%1',15,0);")
                              .arg(voicemailOf(n)))},
    };
}

inline QString uidOf(int n) { return QStringLiteral("00008020-phone-%1").arg(n); }

// Phone `n` plugged in, named "Phone n" unless `name` is given.
inline bool attachPhone(SimDevices &sim, int n, bool older, const QString &name = {})
{
    const QString shownName = name.isEmpty() ? QStringLiteral("Phone %1").arg(n) : name;
    return sim.attach(QStringLiteral("usb-phone"), QStringLiteral("p%1").arg(n),
                      [n, older, shownName](QByteArray &plist) {
                          plist.replace("00008020-usb-phone", uidOf(n).toUtf8());
                          plist.replace("Test iPhone", shownName.toUtf8());
                          if (older)
                              PhoneWithLists::olderProtocol(plist);
                      },
                      personalDataOf(n));
}

inline QString archiveOf(int n) { return archiveFolderPath() + QLatin1Char('/') + uidOf(n) + QStringLiteral(".db"); }

// What phone `n`'s archive holds of calls, messages and voicemail, and its archive flag.
struct Stored
{
    QStringList calls, messages, voicemails, contacts, flag;
};

// The notes and bookmarks of a phone not answered yet keep their pieces in the archive file,
// which they make with its tables: a table still being made holds no row.
inline QStringList rowsOf(const QString &db, const char *table, const QString &sql)
{
    if (sqlRows(db, QStringLiteral("SELECT name FROM sqlite_master WHERE name = '%1'").arg(QLatin1String(table))).isEmpty())
        return {};
    return sqlRows(db, sql);
}

inline Stored storedIn(int n)
{
    const QString db = archiveOf(n);
    if (!QFileInfo::exists(db))
        return {};
    return {rowsOf(db, "call", "SELECT address FROM call ORDER BY address"),
            rowsOf(db, "message", "SELECT text FROM message"), rowsOf(db, "voicemail", "SELECT address FROM voicemail"),
            rowsOf(db, "contacts", "SELECT id FROM contacts"),
            rowsOf(db, "props", "SELECT value FROM props WHERE key = 'archive'")};
}

// Every list that writes into the archive has loaded the phone shown.
inline bool everyArchivingListLoaded(FRWindow &window)
{
    for (ListControllerInterface *list : {window.smsData(), window.callData(), window.itunesData(), window.addressData()})
        if (!list || !list->hasData())
            return false;
    for (const char *row : {"SMS", "LOG", "CONTACTS", "VOICEMAIL"})
        if (window.spinnerShown(QLatin1String(row)))
            return false;
    return true;
}

// Every call, message and voicemail of phone `n`, of it alone (the lists may still be
// writing their last batch), and the "Archive" answer itself: it, not the file, tells an
// answered phone.
inline void expectEveryRowArchived(int n)
{
    EXPECT_TRUE(waitUntil([&] { return storedIn(n).calls == callsOf(n); }, kLiveDeviceWaitMs))
        << qPrintable(storedIn(n).calls.join(", "));
    EXPECT_TRUE(waitUntil([&] { return storedIn(n).messages == QStringList{messageOf(n)}; }, kLiveDeviceWaitMs))
        << qPrintable(storedIn(n).messages.join(", "));
    EXPECT_TRUE(waitUntil([&] { return storedIn(n).voicemails == QStringList{voicemailOf(n)}; }, kLiveDeviceWaitMs))
        << qPrintable(storedIn(n).voicemails.join(", "));
    EXPECT_EQ(storedIn(n).flag, QStringList{"YES"});
}

} // namespace phonearchive
