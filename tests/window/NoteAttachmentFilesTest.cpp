// A newer phone's note pictures as the window shows them after the phone was shown again: its
// backup session brings only what changed, so the pictures' bytes come from what an earlier
// session brought; a picture no session brought is its placeholder, and never an empty file.

#include "ImageFixtures.h"
#include "NoteStoreEncoder.h"
#include "NotesViewerRig.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"

#include "archive/ArchiveFolder.h"
#include "platform/Paths.h"
#include "shell/DeviceTempFolder.h"
#include "window/FRWebView.h"
#include "window/NotePictures.h"

#include <QDirIterator>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QString kGroup = QStringLiteral("AppDomainGroup-group.com.apple.notes");
const QString kUid = QStringLiteral("00008020-usb-phone");

NoteStoreEncoder::Run attachmentRun(const char *identifier, const char *type)
{
    NoteStoreEncoder::Run run{1};
    run.attachmentIdentifier = QString::fromLatin1(identifier);
    run.attachmentType = QString::fromLatin1(type);
    return run;
}

// One note, "Pictures": a drawing (its widest preview), a photo, and a photo whose file the
// phone does not hold.
QByteArray noteStore()
{
    return database(
        "CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZFOLDERTYPE INTEGER, ZFOLDER INTEGER,"
        " ZMODIFICATIONDATE1 REAL, ZTITLE1 TEXT, ZNOTEDATA INTEGER, ZIDENTIFIER TEXT, ZTITLE TEXT,"
        " ZURLSTRING TEXT, ZFILENAME TEXT, ZMEDIA INTEGER, ZWIDTH INTEGER);"
        "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZDATA BLOB);"
        "CREATE TABLE Z_4PREVIEWIMAGES (Z_4ATTACHMENTS INTEGER, Z_5PREVIEWIMAGES INTEGER);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZFOLDERTYPE) VALUES (1, 0);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZWIDTH) VALUES (30, 'DRAW-1', NULL),"
        " (32, 'DRAW-1-big', 400);"
        "INSERT INTO Z_4PREVIEWIMAGES VALUES (30, 32);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZMEDIA) VALUES (40, 'PHOTO-1', 41),"
        " (46, 'GONE', 47);"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZIDENTIFIER, ZFILENAME) VALUES (41, 'MEDIA-1', 'IMG_1.jpg'),"
        " (47, 'MEDIA-GONE', 'missing.jpg');"
        "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZFOLDER, ZMODIFICATIONDATE1, ZTITLE1, ZNOTEDATA) VALUES"
        " (10, 1, 700000000, 'Pictures', 110);",
        [](sqlite3 *db) {
            const QString kFFFC(QChar::ObjectReplacementCharacter);
            const QByteArray body = NoteStoreEncoder::body(
                QStringLiteral("Look") + kFFFC + kFFFC + kFFFC,
                {NoteStoreEncoder::Run{4}, attachmentRun("DRAW-1", "com.apple.notes.sketch"),
                 attachmentRun("PHOTO-1", "public.jpeg"), attachmentRun("GONE", "public.jpeg")});
            sqlite3_stmt *insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO ZICNOTEDATA VALUES (110, ?)", -1, &insert, nullptr);
            sqlite3_bind_blob(insert, 1, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_finalize(insert);
        });
}

QMap<QString, QByteArray> notesWithPictures()
{
    return {
        {kGroup + "/NoteStore.sqlite", noteStore()},
        {kGroup + "/Previews/DRAW-1-big.png", ImageFixtures::encoded(ImageFixtures::quadrants(80, 40), "PNG")},
        {kGroup + "/Media/MEDIA-1/IMG_1.jpg", ImageFixtures::jpegWithOrientation(ImageFixtures::quadrants(60, 20), 1)},
    };
}

// The pictures the viewer's document names, each with the picture it is given now.
QList<std::pair<QString, QImage>> picturesGiven(QTextDocument &document)
{
    QList<std::pair<QString, QImage>> given;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextImageFormat image = it.fragment().charFormat().toImageFormat(); image.isValid()) {
                const QVariant picture = document.resource(QTextDocument::ImageResource,
                                                           document.baseUrl().resolved(QUrl(image.name())));
                given.append({image.name(), picture.value<QImage>()});
            }
    return given;
}

// A picture drawn from its file: no placeholder, and red in one of its top quarters (the
// drawing is turned a quarter, so its red corner is the top right).
bool drawnFromItsFile(const QString &source, const QImage &picture)
{
    if (picture.isNull() || picture == NotePictures::placeholder(source, picture.size()))
        return false;
    const auto red = [&](int x, int y) {
        const QColor c = picture.pixelColor(x, y);
        return c.red() > 180 && c.green() < 90 && c.blue() < 90;
    };
    return red(picture.width() / 4, picture.height() / 4) || red(picture.width() * 3 / 4, picture.height() / 4);
}

// The note's two pictures the phone holds are drawn from their files, and the one it does not
// hold is its placeholder.
bool picturesDrawn(FRWebView &view, QString *found)
{
    int drawn = 0, placeholders = 0;
    found->clear();
    for (const auto &[source, picture] : picturesGiven(*view.document())) {
        const bool fromFile = drawnFromItsFile(source, picture);
        drawn += fromFile;
        placeholders += !fromFile && source.endsWith(QLatin1String("missing.jpg"));
        *found += QStringLiteral("%1: %2; ").arg(source.section(QLatin1Char('/'), -1),
                                                  fromFile ? QStringLiteral("drawn") : QStringLiteral("not drawn"));
    }
    return drawn == 2 && placeholders == 1;
}

// Every note attachment file the program has: in the temporary folders of the run and in the
// archive's piece folders.
QStringList attachmentFiles()
{
    QStringList files;
    for (const QString &root : {getTempDir(), archiveFolderPath()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("-NoteAttachment-")))
                files << path;
        }
    }
    return files;
}

// Note attachment files of no byte, and cached note attachments that hold nothing.
QStringList emptyAttachments()
{
    QStringList empty;
    for (const QString &path : attachmentFiles())
        if (QFileInfo(path).size() == 0)
            empty << path;
    const QString archive = archiveFolderPath() + QLatin1Char('/') + kUid + QStringLiteral(".db");
    if (QFileInfo::exists(archive))
        empty << sqlRows(archive, "SELECT uuid FROM smspieces WHERE uuid LIKE '%-NoteAttachment-%' AND "
                                  "ifnull(length(data), 0) = 0 AND ifnull(path, '') = ''");
    return empty;
}

} // namespace

// Shown, shown again after another phone, and after an unplug and replug, the later backups
// not bringing the pictures again: each time the note's drawing and photo are drawn, the photo the phone lacks is its placeholder, and no attachment
// is empty.
TEST(NoteAttachmentFiles, ANewerPhonesNotePicturesAreDrawnEachTimeItIsShown)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    NotesOnShow list(q);
    FRWindow &window = *q.window;
    auto *view = window.findChild<QWidget *>(QStringLiteral("noteArea"))->findChild<FRWebView *>();
    ASSERT_TRUE(list.table && view);
    QString found;
    // As a phone may, its later backups leave out the pictures an earlier one sent unchanged.
    const auto sendsPicturesOnce = [](QByteArray &plist) {
        const qsizetype root = plist.indexOf("<dict>");
        plist.insert(root + 6, "<key>BackupOmitsSentUnchanged</key><string>*.[jp][pn]g</string>");
    };
    // The phone's one note listed and chosen, its pictures drawn.
    const auto shownWithPictures = [&](const char *when) {
        SCOPED_TRACE(when);
        if (!waitUntil([&] { return list.titles() == QStringList{QStringLiteral("Pictures")}; }, kLiveStartWaitMs)) {
            ADD_FAILURE() << "listed: " << list.titles().join(QStringLiteral(", ")).toStdString();
            return;
        }
        list.table->selectRow(0);
        EXPECT_TRUE(waitUntil([&] { return picturesDrawn(*view, &found); }, kLiveDeviceWaitMs)) << found.toStdString();
        EXPECT_EQ(emptyAttachments().join(QStringLiteral(", ")).toStdString(), "");
    };

    ASSERT_TRUE(sim.attach(QStringLiteral("usb-phone"), QStringLiteral("a"), sendsPicturesOnce, notesWithPictures()));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode(QStringLiteral("NOTES")));
    shownWithPictures("first shown");
    EXPECT_GE(attachmentFiles().size(), 2);

    // Another phone shown, then this one again.
    ASSERT_TRUE(sim.attach(QStringLiteral("usb-phone"), QStringLiteral("b"), PhoneWithLists::asOtherPhone()));
    ASSERT_TRUE(PhoneWithLists::choose(q, QStringLiteral("Other iPhone"), QStringLiteral("00008020-other-phone")));
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(PhoneWithLists::choose(q, QStringLiteral("Test iPhone"), kUid));
    shownWithPictures("shown again after another phone");

    // Unplugged and plugged in again, the only phone there.
    ASSERT_TRUE(sim.detach(QStringLiteral("b")));
    ASSERT_TRUE(sim.detach(QStringLiteral("a")));
    ASSERT_TRUE(q.noneShown());
    ASSERT_TRUE(sim.attach(QStringLiteral("usb-phone"), QStringLiteral("a"), sendsPicturesOnce, notesWithPictures()));
    ASSERT_TRUE(q.shown());
    if (!window.isNotesMode()) {
        ASSERT_TRUE(window.selectSourceListMode(QStringLiteral("NOTES")));
    }
    shownWithPictures("plugged in again");
}
