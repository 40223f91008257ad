// A note's pictures as its document is given them: decoded at the size they are drawn at, each
// file once, away from the main thread, while the note's text shows at once and each picture is
// a placeholder naming its file until it arrives; HEIC photos drawn; a picture that cannot be
// drawn (too large, missing, not a picture) its placeholder, never dropped.

#include "ImageFixtures.h"
#include "NotesViewerRig.h"
#include "SqlDatabase.h"
#include "TestHome.h"

#include "shell/DeviceTempFolder.h"
#include "shell/WrittenHTML.h"
#include "window/NoteEditSheet.h"
#include "window/NotePictures.h"

#ifdef QUILLON_HAVE_LIBHEIF
#include "HeifFixtures.h"
#endif

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

namespace {

QByteArray solidJPEG(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// `bytes` (a baseline JPEG) whose header says it is `size`: its pixels are those of a small one.
QByteArray withHeaderSize(QByteArray bytes, QSize size)
{
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        return {};
    bytes[frame + 5] = char(size.height() >> 8);
    bytes[frame + 6] = char(size.height() & 0xFF);
    bytes[frame + 7] = char(size.width() >> 8);
    bytes[frame + 8] = char(size.width() & 0xFF);
    return bytes;
}

bool writePictureFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// How many colours a picture shows (a placeholder: its ground, frame and name).
int coloursIn(const QImage &image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

} // namespace

TEST(NotePictures, APictureThatCannotBeDecodedIsAPlaceholderNamingIt)
{
    TestHome home;
    QTemporaryDir folder;
    const QString html = QStringLiteral("<p><img src=\"fine.jpg\" width=\"300\"><img src=\"huge.jpg\" width=\"400\"></p>");
    const QByteArray small = solidJPEG(QSize(800, 600));
    ASSERT_TRUE(writePictureFile(folder.filePath(QStringLiteral("fine.jpg")), small));
    // 20,000 x 20,000 by its header: past what is decoded.
    ASSERT_TRUE(writePictureFile(folder.filePath(QStringLiteral("huge.jpg")), withHeaderSize(small, QSize(20000, 20000))));

    const WrittenHTML::Layout read = WrittenHTML::forLayout(html, true, true, [&](const QString &source) {
        return NotePictures::storedSize(source, folder.path());
    });
    ASSERT_EQ(read.pictures.size(), 2);
    EXPECT_EQ(read.pictures[1].stored, QSize(20000, 20000));
    const QList<QImage> given = NotePictures::decoded(read, folder.path());
    ASSERT_EQ(given.size(), 2);
    const QList<QSize> shown{{300, 225}, {400, 400}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(read.pictures[i].source.toStdString());
        EXPECT_EQ(read.pictures[i].shown, shown[i]);
        ASSERT_FALSE(given[i].isNull());
    }
    // The photo at the size it is drawn at; the placeholder in its proportions, which the
    // document scales to it.
    EXPECT_EQ(given[0].size(), shown[0]);
    EXPECT_EQ(given[1].width(), given[1].height());
    EXPECT_EQ(given[1], NotePictures::placeholder(QStringLiteral("huge.jpg"), shown[1]));
    // The photo is its own colour; the other shows its frame and name on a plain ground.
    EXPECT_LE(std::abs(given[0].pixelColor(150, 110).blue() - 200), 8);
    EXPECT_GE(coloursIn(given[1]), 3);
    EXPECT_GT(std::abs(given[1].pixelColor(5, 5).blue() - 200), 20);
}

namespace {

// Every decode of a note's pictures held where it begins until the test lets them go, and
// counted by file name. Let go at the latest when it ends (a failed test leaves no decode
// waiting), and at a bound far above any run.
class HeldDecodes
{
public:
    HeldDecodes()
    {
        NotePictures::setBeforeDecode([this](const QString &path) {
            std::unique_lock<std::mutex> lock(mLock);
            ++mDecodes[QFileInfo(path).fileName()];
            mLetGo.wait_for(lock, std::chrono::minutes(2), [this] { return mReleased; });
        });
    }
    ~HeldDecodes()
    {
        release();
        NotePictures::setBeforeDecode({});
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        mReleased = true;
        mLetGo.notify_all();
    }
    int decodesOf(const QString &name)
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return mDecodes.value(name);
    }

private:
    std::mutex mLock;
    std::condition_variable mLetGo;
    bool mReleased = false;
    QHash<QString, int> mDecodes;
};

// A picture in the one format a comparison needs, whatever it was kept in.
QImage drawn(const QImage &picture)
{
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The picture `document` draws for the source `source`.
QImage pictureGiven(QTextDocument &document, const QString &source)
{
    // A view on the main thread is given pixmaps.
    const QVariant given = document.resource(QTextDocument::ImageResource, document.baseUrl().resolved(QUrl(source)));
    return drawn(given.typeId() == QMetaType::QPixmap ? given.value<QPixmap>().toImage() : given.value<QImage>());
}

// The sizes `document` draws its pictures at, by source.
QMultiHash<QString, QSize> picturesShown(const QTextDocument &document)
{
    QMultiHash<QString, QSize> shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextImageFormat image = it.fragment().charFormat().toImageFormat(); image.isValid())
                shown.insert(image.name(), QSize(qRound(image.width()), qRound(image.height())));
    return shown;
}

// A picture file where the phone's notes find their pictures (the phone's temporary folder).
bool placePicture(const QString &name, const QByteArray &bytes)
{
    const QString path = DeviceTempFolder::path() + name;
    QFile::remove(path);
    return !bytes.isEmpty() && writePictureFile(path, bytes);
}

QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(90);
    return writer.write(image) ? bytes : QByteArray();
}

QImage solid(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The note of the older phone titled `title` chosen again, read with its pictures in place (the
// phone's own note chosen first: the list chose the newest before the pictures were there).
bool chooseAgain(NotesViewerRig &rig, int row, int other)
{
    rig.table->selectRow(other);
    return rig.waitUntilShown() && select(rig, row);
}

} // namespace

// One large picture named at 100 sizes: the note's text shows while the picture is still to be
// decoded, every showing of it the placeholder naming its file; the editor opens on it with OK
// on and shares the decode under way; an edit saved before the picture arrived keeps all 100
// pictures on the phone; and the picture is decoded once, at the largest size it is drawn at.
TEST(NotePictures, APictureNamedAtAHundredSizesShowsTheTextAtOnceAndIsDecodedOnce)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    QByteArray body = "<div>Above the pictures</div><div>";
    for (int i = 1; i <= 100; ++i)
        body += "<img src=\"large.png\" width=\"" + QByteArray::number(10 * i) + "\" height=\""
                + QByteArray::number(10 * i) + "\">";
    body += "</div><div>Below the pictures</div>";
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")),
                                             {{"Large", body}}),
                                   3));
    static const QByteArray large = encoded(solid(QSize(6000, 6000), qRgb(250, 140, 20)), "PNG");
    ASSERT_TRUE(placePicture(QStringLiteral("large.png"), large));
    // What the test itself draws to compare with is drawn before the watch: its cost is not
    // the program's.
    const QImage named = drawn(NotePictures::placeholder(QStringLiteral("large.png"), QSize(1000, 1000)));
    HeldDecodes held;
    MainThreadWatchdog watchdog;
    ASSERT_TRUE(chooseAgain(rig, 0, 2));
    const QString shown = rig.view->toPlainText();
    EXPECT_TRUE(shown.contains(QLatin1String("Above the pictures")) && shown.contains(QLatin1String("Below the pictures")))
        << qPrintable(shown.left(200));
    EXPECT_EQ(picturesShown(*rig.view->document()).size(), 100);
    EXPECT_EQ(pictureGiven(*rig.view->document(), QStringLiteral("large.png")), named);

    // The editor: the whole note, OK on, its pictures on their way too. The event loop turns
    // between what the person does, as it does between a person's key presses and clicks:
    // each is a hold of its own.
    MainThreadWatchdog::letTicksIn();
    QPointer<NoteEditSheet> sheet = rig.openEditor();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->okButton->isEnabled());
    EXPECT_EQ(pictureGiven(*sheet->editSheetWeb->document(), QStringLiteral("large.png")), named);
    MainThreadWatchdog::letTicksIn();
    QTextCursor(sheet->editSheetWeb->document()).insertText(QStringLiteral("Edited "));
    MainThreadWatchdog::letTicksIn();
    sheet->okButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    held.release();
    QImage arrived;
    EXPECT_TRUE(waitUntil(
        [&] {
            arrived = pictureGiven(*rig.view->document(), QStringLiteral("large.png"));
            return arrived.size() == QSize(1000, 1000) && arrived.pixel(500, 500) == qRgb(250, 140, 20);
        },
        kLiveDeviceWaitMs));
    EXPECT_EQ(held.decodesOf(QStringLiteral("large.png")), 1);
    rig.view->viewport()->repaint();
    MainThreadWatchdog::letTicksIn();
    EXPECT_LT(watchdog.worstOnCoreMs(), 100) << "of processor time at once on the main thread; "
                                             << watchdog.worstWallLateMs() << " ms by the clock";

    rig.window.apply();
    ASSERT_TRUE(waitUntil([&] { return !rig.window.applying() && rig.window.syncList().isEmpty(); }, kLiveDeviceWaitMs));
    const QStringList saved =
        sqlRows(rig.notesDb(), "SELECT data FROM note_bodies, Note WHERE note_id = Note.ROWID AND title = 'Large'");
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved[0].contains(QLatin1String("Edited")));
    EXPECT_EQ(saved[0].count(QLatin1String("src=\"large.png\"")), 100) << qPrintable(saved[0].left(300));
    EXPECT_TRUE(saved[0].contains(QLatin1String("width=\"1000\" height=\"1000\"")));
}

// Sixteen camera photos, as progressive JPEGs at their own size and drawn 4000 x 1: each note's
// text shows while its photos are still to be decoded, each photo the placeholder naming its own
// file, and each arrives decoded at the size it is drawn at; the main thread never spends 100 ms
// of processor time at once on them.
TEST(NotePictures, SixteenPhotosShowTheTextAtOnceAndArriveNamedUntilDrawn)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    QByteArray progressive = "<div>Sixteen progressive photos</div><div>";
    QByteArray thin = "<div>Sixteen thin photos</div><div>";
    for (int i = 0; i < 16; ++i) {
        progressive += "<img src=\"progressive-" + QByteArray::number(i) + ".jpg\">";
        thin += "<img src=\"thin-" + QByteArray::number(i) + ".jpg\" width=\"4000\" height=\"1\">";
    }
    progressive += "</div><div>After the photos</div>";
    thin += "</div><div>After the photos</div>";
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")),
                                             {{"Progressive", progressive}, {"Thin", thin}}),
                                   4));
    static const QByteArray photo =
        encoded(ImageFixtures::grained(ImageFixtures::quadrants(4000, 3000)), "JPEG", true);
    ASSERT_FALSE(photo.isEmpty());
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(placePicture(QStringLiteral("progressive-%1.jpg").arg(i), photo));
        ASSERT_TRUE(placePicture(QStringLiteral("thin-%1.jpg").arg(i), photo));
    }
    for (int row = 0; row < 2; ++row) {
        const QString title = rig.table->model()->index(row, 1).data().toString();
        SCOPED_TRACE(title.toStdString());
        const QString prefix = title == QLatin1String("Progressive") ? QStringLiteral("progressive-") : QStringLiteral("thin-");
        const QSize size = title == QLatin1String("Progressive") ? QSize(468, 351) : QSize(4000, 1);
        // The placeholders the test compares with, drawn before the watch: their cost is the
        // test's, not the program's.
        QHash<QString, QImage> placeholders;
        for (int i = 0; i < 16; ++i) {
            const QString source = prefix + QString::number(i) + QStringLiteral(".jpg");
            placeholders.insert(source, drawn(NotePictures::placeholder(source, size)));
        }
        MainThreadWatchdog watchdog;
        {
            HeldDecodes held;
            ASSERT_TRUE(chooseAgain(rig, row, 3));
            EXPECT_TRUE(rig.view->toPlainText().contains(QLatin1String("After the photos")));
            const QMultiHash<QString, QSize> shown = picturesShown(*rig.view->document());
            ASSERT_EQ(shown.size(), 16);
            for (int i = 0; i < 16; ++i) {
                const QString source = prefix + QString::number(i) + QStringLiteral(".jpg");
                EXPECT_EQ(shown.value(source), size) << qPrintable(source);
                EXPECT_EQ(pictureGiven(*rig.view->document(), source), placeholders.value(source)) << qPrintable(source);
            }
        }
        // Let go: each arrives.
        for (int i = 0; i < 16; ++i) {
            const QString source = prefix + QString::number(i) + QStringLiteral(".jpg");
            QImage arrived;
            EXPECT_TRUE(waitUntil(
                [&] {
                    arrived = pictureGiven(*rig.view->document(), source);
                    return arrived.size() == size && arrived != placeholders.value(source);
                },
                kLiveDeviceWaitMs))
                << qPrintable(source);
            if (size.height() > 1)
                EXPECT_TRUE(qRed(arrived.pixel(size.width() / 4, size.height() / 4)) > 180) << qPrintable(source);
        }
        rig.view->viewport()->repaint();
        MainThreadWatchdog::letTicksIn();
        EXPECT_LT(watchdog.worstOnCoreMs(), 100) << "of processor time at once on the main thread; "
                                                 << watchdog.worstWallLateMs() << " ms by the clock";
    }
}

#ifdef QUILLON_HAVE_LIBHEIF
// A note's HEIC photos, upright and turned, are drawn through the program's own decoder; a
// name with spaces around it finds its file; a picture whose file is missing or no picture is
// the placeholder naming it, at the size the note gives it, never a small file icon.
TEST(NotePictures, HEICPhotosAreDrawnAndAPictureThatCannotBeIsItsNamedPlaceholder)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QByteArray body = "<div>Pictures</div><div><img src=\"upright.heic\"><img src=\"turned.heic\">"
                            "<img src=\" spaced.png \"></div><div><img src=\"gone.jpg\" style=\"width:90%;\">"
                            "<img src=\"garbled.png\" width=\"200\" height=\"100\"></div><div>After them</div>";
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")),
                                             {{"Pictures", body}}),
                                   3));
    const QRgb purple = qRgb(140, 0, 255);
    ASSERT_TRUE(placePicture(QStringLiteral("upright.heic"), HeifFixtures::heicWithOrientation(solid(QSize(80, 40), purple), 1)));
    ASSERT_TRUE(placePicture(QStringLiteral("turned.heic"), HeifFixtures::heicWithOrientation(ImageFixtures::quadrants(80, 40), 6)));
    ASSERT_TRUE(placePicture(QStringLiteral("spaced.png"), encoded(solid(QSize(60, 40), qRgb(0, 200, 0)), "PNG")));
    ASSERT_TRUE(placePicture(QStringLiteral("garbled.png"), QByteArray("no picture at all")));
    ASSERT_TRUE(chooseAgain(rig, 0, 2));
    QTextDocument &document = *rig.view->document();
    const QMultiHash<QString, QSize> shown = picturesShown(document);
    EXPECT_EQ(shown.value(QStringLiteral("upright.heic")), QSize(80, 40));
    EXPECT_EQ(shown.value(QStringLiteral("turned.heic")), QSize(40, 80)); // upright, as the phone shows it
    EXPECT_EQ(shown.value(QStringLiteral(" spaced.png ")), QSize(60, 40));
    EXPECT_EQ(shown.value(QStringLiteral("gone.jpg")), QSize(421, 316));
    EXPECT_EQ(shown.value(QStringLiteral("garbled.png")), QSize(200, 100));
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 && std::abs(qBlue(a) - qBlue(b)) < 40;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage upright = pictureGiven(document, QStringLiteral("upright.heic"));
            const QImage turned = pictureGiven(document, QStringLiteral("turned.heic"));
            const QImage spaced = pictureGiven(document, QStringLiteral(" spaced.png "));
            return upright.size() == QSize(80, 40) && near(upright.pixel(40, 20), purple) && turned.size() == QSize(40, 80)
                   && spaced.size() == QSize(60, 40) && near(spaced.pixel(30, 20), qRgb(0, 200, 0));
        },
        kLiveDeviceWaitMs));
    // Turned upright: red (top left as stored) shows top right.
    const QImage turned = pictureGiven(document, QStringLiteral("turned.heic"));
    EXPECT_TRUE(near(turned.pixel(30, 20), qRgb(255, 0, 0)));
    EXPECT_TRUE(near(turned.pixel(10, 60), qRgb(0, 0, 0)));
    EXPECT_EQ(pictureGiven(document, QStringLiteral("gone.jpg")),
              drawn(NotePictures::placeholder(QStringLiteral("gone.jpg"), QSize(421, 316))));
    EXPECT_EQ(pictureGiven(document, QStringLiteral("garbled.png")),
              drawn(NotePictures::placeholder(QStringLiteral("garbled.png"), QSize(200, 100))));
    // As painted: the purple photo is on show.
    rig.view->viewport()->repaint();
    const QImage painted = rig.view->viewport()->grab().toImage();
    int purplePixels = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            purplePixels += near(painted.pixel(x, y), purple) ? 1 : 0;
    EXPECT_GT(purplePixels, 80 * 40 / 2);
}
#endif
