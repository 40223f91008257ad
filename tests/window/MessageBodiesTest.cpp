// Messages as real phones store them, through the main window: a simulated phone whose
// messages database holds bodies written by phones (tests/fixtures/platform/message-bodies)
// and the picture files they name, loaded as the window loads it.

#include "ImageFixtures.h"
#include "LiveQuillon.h"
#include "PhoneBodies.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"
#include "TypedStreamBuilder.h"
#include "archive/ArchiveFolder.h"
#include "messages/FRMMSInfo.h"
#include "shell/RecordTableModel.h"

#include <QAbstractItemView>
#include <QDir>

#include <gtest/gtest.h>

namespace {

const QString kFirst = PhoneBodies::kFirstPicture;
const QString kSecond = PhoneBodies::kSecondPicture;
const QString kLost = QStringLiteral("77777777-8888-4999-AAAA-BBBBBBBBBBBB");

QString blob(const QByteArray &bytes)
{
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

QString attachmentPath(const QString &guid, const QString &name)
{
    return QStringLiteral("Library/SMS/Attachments/0c/12/%1/%2").arg(guid, name);
}

// One chat with Ann: a text kept only in the body, a text in both, the two pictures of a
// phone's body, a body cut short whose message still names a picture through the join, and
// a picture whose file is not on the phone. Phones put U+FFFC in a message's text where its
// attachments go.
QByteArray phonesMessages()
{
    const QByteArray lostBody =
        TypedStreamBuilder()
            .attributedRoot(QString(QChar(0xFFFC)),
                            {{1, {{PhoneBodies::kGuidKey, kLost}, {PhoneBodies::kPartKey, 0}}}})
            .data();
    const QByteArray pictures = PhoneBodies::bytes("two-pictures");
    QString sql = fixtureText(QStringLiteral("devicedata/messages-40.sql"));
    sql += QStringLiteral("INSERT INTO handle VALUES(1,'+15551234567');"
                          "INSERT INTO chat_handle_join VALUES(1,1);"
                          "INSERT INTO attachment VALUES(1,'%1','image/jpeg','~/%2'),(2,'%3','image/png','~/%4'),"
                          "(3,'%5','image/jpeg','~/%6');"
                          "INSERT INTO message_attachment_join VALUES(3,1),(3,2),(4,1),(5,3);")
               .arg(kFirst, attachmentPath(kFirst, "IMG_4021.jpeg"), kSecond, attachmentPath(kSecond, "IMG_4022.png"),
                    kLost, attachmentPath(kLost, "IMG_4023.jpeg"));
    sql += QStringLiteral("INSERT INTO message VALUES(1,NULL,'iMessage',1,600000000,0,%1,0,1),"
                          "(2,'%2','iMessage',1,600000100,1,%3,0,1),"
                          "(3,'%4','iMessage',1,600000200,0,%5,0,1),"
                          "(4,'Cut short%4','iMessage',1,600000300,0,%6,0,1),"
                          "(5,'%7','iMessage',1,600000400,0,%8,0,1);"
                          "INSERT INTO chat_message_join VALUES(1,1),(1,2),(1,3),(1,4),(1,5);")
               .arg(blob(PhoneBodies::bytes("text")), QStringLiteral("Older"), blob(PhoneBodies::bytes("older-phone")),
                    QString(2, QChar(0xFFFC)), blob(pictures), blob(pictures.left(pictures.size() / 2)),
                    QString(QChar(0xFFFC)), blob(lostBody));
    return sqlDatabaseBytes(sql);
}

// The bubbles top to bottom: a picture as "picture <piece name>", a text as its text.
QStringList shownParts(const QAbstractItemView &table)
{
    QStringList parts;
    for (int row = 0; row < table.model()->rowCount(); ++row) {
        const auto record = table.model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>();
        const auto part = std::dynamic_pointer_cast<FRMMSInfo>(record);
        if (!part)
            parts << QStringLiteral("record");
        else if (part->mediaType() == FRMMSInfo::Image)
            parts << QStringLiteral("picture ") + part->contents().section(QLatin1Char('/'), -1);
        else
            parts << part->contents();
    }
    return parts;
}

} // namespace

TEST(MessageBodies, APhonesBodiesShowTheirTextsAndPicturesAndAnUnreadableOneItsFilesByTheJoin)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    const QByteArray jpeg = ImageFixtures::encoded(ImageFixtures::quadrants(40, 30), "JPEG");
    const QByteArray png = ImageFixtures::encoded(ImageFixtures::quadrants(30, 40), "PNG");
    ASSERT_TRUE(sim.attach("usb-phone", "phone", {},
                           {{"HomeDomain/Library/SMS/sms.db", phonesMessages()},
                            {"MediaDomain/" + attachmentPath(kFirst, "IMG_4021.jpeg"), jpeg},
                            {"MediaDomain/" + attachmentPath(kSecond, "IMG_4022.png"), png}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));

    ASSERT_TRUE(window.selectSourceListMode("SMS"));
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    ASSERT_TRUE(waitUntil([&] { return threads->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs));
    threads->setCurrentIndex(threads->model()->index(0, 0));
    const QString first = QStringLiteral("picture ") + kFirst + QStringLiteral("-iMessage-IMG_4021.jpeg");
    const QString second = QStringLiteral("picture ") + kSecond + QStringLiteral("-iMessage-IMG_4022.png");
    const QStringList expected{
        // A text bubble shows its text trimmed.
        PhoneBodies::text("text").trimmed(),
        PhoneBodies::text("older-phone"),
        first,
        second,
        first,
        QStringLiteral("Cut short"),
        QStringLiteral("[MEDIA UNAVAILABLE]"),
    };
    EXPECT_TRUE(waitUntil([&] { return shownParts(*table) == expected; }, kLiveDeviceWaitMs))
        << shownParts(*table).join(" | ").toStdString();

    // The pictures were taken off the phone as they are.
    const QStringList archives = QDir(archiveFolderPath()).entryList({QStringLiteral("*.db")});
    ASSERT_EQ(archives.size(), 1);
    EXPECT_EQ(sqlRows(archiveFolderPath() + QLatin1Char('/') + archives.first(),
                      "SELECT uuid || ' ' || hex(data) FROM smspieces WHERE uuid LIKE '%-iMessage-%' "
                      "AND substr(uuid, 1, 6) != 'thumb_' ORDER BY uuid")
                  .join('\n')
                  .toStdString(),
              (QStringList{kFirst + "-iMessage-IMG_4021.jpeg " + QString::fromLatin1(jpeg.toHex().toUpper()),
                           kSecond + "-iMessage-IMG_4022.png " + QString::fromLatin1(png.toHex().toUpper())})
                  .join('\n')
                  .toStdString());
}
