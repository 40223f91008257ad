// A phone's pictures and emoji as a person meets them in the main window: a phone of the older
// backup protocol holds a message body as phones write them with a JPEG and a PNG; the
// bubbles draw the pictures (read from the painted table), also when the archive cannot be
// written, and the conversation's PDF, from Copy From and from File > Save as PDF, holds both
// pictures and both emoji of "😀🎉" (read back with poppler's pdfimages). A missing picture
// is marked in its place.

#include "ImageFixtures.h"
#include "MainThreadWatchdog.h"
#include "LiveQuillon.h"
#include "ModelNodes.h"
#include "SqlDatabase.h"
#include "TypedStreamBuilder.h"
#include "Unwritable.h"
#include "archive/ArchiveFolder.h"
#include "interfaces/MessagePDFWriter.h"
#include "messages/FRMMSInfo.h"
#include "messages/SMSDataController.h"
#include "messages/ui/BubbleThumbnails.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "platform/MainThread.h"
#include "shell/RecordTableModel.h"
#include "window/FRWebView.h"
#include "window/MessagesPDF.h"

#ifdef QUILLON_HAVE_LIBHEIF
#include "HeifFixtures.h"
#endif

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace {

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x8E\x89"); // 😀🎉

// The JPEG: red, green, blue and black quadrants. The PNG: one purple no bubble has.
const QByteArray &jpegPicture()
{
    static const QByteArray bytes = ImageFixtures::encoded(ImageFixtures::quadrants(40, 30), "JPEG");
    return bytes;
}

const QByteArray &pngPicture()
{
    static const QByteArray bytes = [] {
        QImage purple(30, 20, QImage::Format_RGB32);
        purple.fill(qRgb(140, 0, 255));
        return ImageFixtures::encoded(purple, "PNG");
    }();
    return bytes;
}

bool isRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 70 && qBlue(p) < 70; }
bool isGreen(QRgb p) { return qRed(p) < 70 && qGreen(p) > 200 && qBlue(p) < 70; }
bool isBlue(QRgb p) { return qRed(p) < 70 && qGreen(p) < 70 && qBlue(p) > 200; }
bool isPurple(QRgb p) { return qRed(p) > 100 && qRed(p) < 180 && qGreen(p) < 70 && qBlue(p) > 200; }
bool isVivid(QRgb p)
{
    return std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 100;
}

int countOf(const QImage &image, const std::function<bool(QRgb)> &colour)
{
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            count += colour(rgb.pixel(x, y)) ? 1 : 0;
    return count;
}

// A conversation of two iMessages from +15557778888: a body as a phone wrote it with two
// pictures, the JPEG and the PNG (each found through its file-transfer run), and the two
// emoji.
QByteArray messagesDatabase(const QString &second = QStringLiteral("IMG_4022.png"),
                            const QString &secondKind = QStringLiteral("image/png"))
{
    QFile body(fixturePath(QStringLiteral("platform/message-bodies/attributedBody-two-pictures.bin")));
    const QByteArray pictures = body.open(QIODevice::ReadOnly) ? body.readAll() : QByteArray();
    const QByteArray emoji =
        TypedStreamBuilder()
            .attributedRoot(kEmoji, {{int(kEmoji.size()), {{"__kIMMessagePartAttributeName", 0}}}})
            .data();
    return sqlDatabaseBytes(
        fixtureText(QStringLiteral("devicedata/messages-40.sql")) +
        QStringLiteral("INSERT INTO handle VALUES(1,'+15557778888');"
                       "INSERT INTO chat_handle_join VALUES(1,1);"
                       "INSERT INTO attachment VALUES(1,'11111111-2222-4333-8444-555555555555','image/jpeg',"
                       "'~/Library/SMS/Attachments/ab/11111111-2222-4333-8444-555555555555/IMG_4021.jpeg');"
                       "INSERT INTO attachment VALUES(2,'66666666-7777-4888-9999-AAAAAAAAAAAA','%5',"
                       "'~/Library/SMS/Attachments/cd/66666666-7777-4888-9999-AAAAAAAAAAAA/%6');"
                       "INSERT INTO message VALUES(1,'%1','iMessage',1,600000000,0,X'%2',0,1);"
                       "INSERT INTO message VALUES(2,'%3','iMessage',1,600000200,0,X'%4',0,1);"
                       "INSERT INTO chat_message_join VALUES(1,1),(1,2);")
            .arg(QString(2, QChar(0xFFFC)), QString::fromLatin1(pictures.toHex()), kEmoji,
                 QString::fromLatin1(emoji.toHex()), secondKind, second));
}

QStringList run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {QStringLiteral("(failed)")};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What a PDF's pictures show: how many hold the JPEG, the PNG, and an emoji drawn in colour.
struct PdfPictures
{
    int jpeg = 0, png = 0, emoji = 0;
};

PdfPictures picturesOf(const QString &pdf)
{
    PdfPictures found;
    QTemporaryDir out;
    run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, out.filePath(QStringLiteral("img"))});
    for (const QString &name : QDir(out.path()).entryList({QStringLiteral("*.png")}, QDir::Files)) {
        const QImage image(out.filePath(name));
        if (image.isNull() || image.isGrayscale())
            continue; // masks
        const int pixels = image.width() * image.height();
        if (countOf(image, isRed) > pixels / 20 && countOf(image, isGreen) > pixels / 20
            && countOf(image, isBlue) > pixels / 20)
            ++found.jpeg;
        else if (countOf(image, isPurple) > pixels / 5)
            ++found.png;
        // Neither picture, about one emoji's shape, in colour: an emoji of the colour font
        // (the bubbles and the person pictures are grey or one colour at most).
        else if (image.width() < 3 * image.height() && image.height() < 3 * image.width()
                 && countOf(image, isVivid) > pixels / 20)
            ++found.emoji;
    }
    return found;
}

const QString kPhoneId = QStringLiteral("00008020-pictures");
const QString kJpegFile =
    QStringLiteral("MediaDomain/Library/SMS/Attachments/ab/11111111-2222-4333-8444-555555555555/IMG_4021.jpeg");

// The phone of the older backup protocol with that conversation; `withJpeg` false leaves the
// first picture's file off the phone.
bool attachPicturesPhone(SimDevices &sim, bool withJpeg = true)
{
    QMap<QString, QByteArray> files{
        {QStringLiteral("HomeDomain/Library/SMS/sms.db"), messagesDatabase()},
        {QStringLiteral("MediaDomain/Library/SMS/Attachments/cd/66666666-7777-4888-9999-AAAAAAAAAAAA/IMG_4022.png"),
         pngPicture()}};
    if (withJpeg)
        files.insert(kJpegFile, jpegPicture());
    return sim.attach(
        "usb-phone", "older",
        [](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
            // A phone of its own: the contacts other tests' phones leave in the process's name
            // caches would name this conversation.
            plist.replace("00008020-usb-phone", kPhoneId.toLatin1());
        },
        files);
}

// Shows the conversation with +15557778888 in the message table; false when it never fills.
bool showConversation(FRWindow &window, int rows)
{
    if (!window.selectSourceListMode("SMS"))
        return false;
    auto *threads = window.findChild<QAbstractItemView *>("threadList");
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    if (!threads || !table
        || !waitUntil([&] { return nodeNamed(threads->model(), "+15557778888").isValid(); }, 3 * kLiveDeviceWaitMs))
        return false;
    threads->setCurrentIndex(nodeNamed(threads->model(), "+15557778888"));
    // The conversation's own rows, not the whole list's that may count as many: its pass hands
    // them over by a queued call posted before it counts itself done, and new rows leave none
    // chosen, so a row chosen before they land would be dropped.
    SMSDataController *list = window.smsDataController();
    if (!list || !waitUntil([&] { return list->passesRunning() == 0; }, kLiveDeviceWaitMs))
        return false;
    QCoreApplication::sendPostedEvents();
    return waitUntil([&] { return table->model()->rowCount() == rows; }, kLiveDeviceWaitMs);
}

// The pictures' phone attached to `q`'s window and answered "Archive", its conversation shown
// in bubbles: the table, or null (with the failure said) when it never showed.
QAbstractItemView *bubblesShown(LiveQuillon &q, SimDevices &sim)
{
    FRWindow &window = *q.window;
    window.resize(1100, 900);
    const bool shown = attachPicturesPhone(sim) && q.shown()
                       && answerArchiveQuestion(window, QStringLiteral("Archive")) && showConversation(window, 3);
    EXPECT_TRUE(shown) << "the conversation never showed";
    return shown ? window.findChild<QAbstractItemView *>("smsTable") : nullptr;
}

// Waits until the conversation's bubbles, as painted, show both pictures (their thumbnails
// made); a failure tells how much of each colour was there at the last look.
testing::AssertionResult bothPicturesPainted(QAbstractItemView *table)
{
    QImage painted;
    const bool drawn = waitUntil([&] {
        painted = table->viewport()->grab().toImage();
        return countOf(painted, isRed) > 200 && countOf(painted, isPurple) > 200;
    }, 3 * kLiveDeviceWaitMs);
    return (drawn ? testing::AssertionSuccess() : testing::AssertionFailure())
           << countOf(painted, isRed) << " red and " << countOf(painted, isPurple) << " purple pixels";
}

QFileDialog *shownPanel(QWidget &window, const char *objectName = nullptr)
{
    QFileDialog *panel = nullptr;
    waitUntil([&] {
        for (QFileDialog *shown : window.findChildren<QFileDialog *>())
            if (shown->isVisible() && (!objectName || shown->objectName() == QLatin1String(objectName)))
                panel = shown;
        return panel != nullptr;
    });
    return panel;
}

} // namespace

TEST(MessagePictures, BubblesAndTheConversationsPDFsShowThePicturesAndEveryEmoji)
{
    TestHome home;
    SimDevices sim;
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    static MessagesPDF pdfWriter;
    MessagePDFWriter::install(&pdfWriter);
    // A bubble for each picture, and thumbnails made.
    UserDefaults::standard().setBool(false, "useLegacySMSView2");
    UserDefaults::standard().setBool(false, "nothumbs");
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    QAbstractItemView *table = bubblesShown(q, sim);
    ASSERT_TRUE(table);

    // The bubbles as painted: both pictures show once their thumbnails are made.
    const testing::AssertionResult drawn = bothPicturesPainted(table);
    if (const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS"); !folder.isEmpty())
        window.grab().save(folder + QStringLiteral("/message-pictures.png"));
    ASSERT_TRUE(drawn);
    // The archive holds their thumbnails, as JPEG.
    for (int row = 0; row < 2; ++row) {
        const auto part = std::dynamic_pointer_cast<FRMMSInfo>(
            table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>());
        ASSERT_TRUE(part);
        EXPECT_EQ(part->mediaType(), FRMMSInfo::Image);
        EXPECT_FALSE(QImage::fromData(part->thumbnailBytes(), "JPEG").isNull()) << qPrintable(part->contents());
    }

    // Copy From, as a PDF of the conversation.
    const QString documents = home.path() + QStringLiteral("/Documents/Messages From iPhone");
    window.download();
    QFileDialog *panel = shownPanel(window);
    ASSERT_TRUE(panel);
    auto *format = panel->findChild<QComboBox *>("saveFormat");
    ASSERT_TRUE(format);
    format->setCurrentIndex(format->findData(3));
    const QString copied = documents + QStringLiteral("/Messages with +15557778888.pdf");
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(copied).size() > 0; }, kLiveDeviceWaitMs)) << qPrintable(copied);

    // File > Save as PDF of the same conversation.
    UserDefaults::standard().setBool(false, "print_viewPDF");
    window.performCommand("savePDFAction:");
    QFileDialog *save = shownPanel(window, "savePDFPanel");
    ASSERT_TRUE(save);
    QTemporaryDir saved;
    const QString printed = saved.filePath(QStringLiteral("printed.pdf"));
    save->selectFile(printed);
    QMetaObject::invokeMethod(save, "accept");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(printed).size() > 0; }, kLiveDeviceWaitMs));

    for (const QString &pdf : {copied, printed}) {
        SCOPED_TRACE(qPrintable(pdf));
        if (const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS"); !folder.isEmpty())
            QFile::copy(pdf, folder + QLatin1Char('/') + QFileInfo(pdf).fileName());
        const PdfPictures found = picturesOf(pdf);
        EXPECT_EQ(found.jpeg, 1);
        EXPECT_EQ(found.png, 1);
        EXPECT_EQ(found.emoji, 2);
    }
}

// The bubbles' thumbnails are read from the archive and decoded on the list's workers, each at
// its bubble's height in pixels and once: the table painted again and again decodes nothing
// more, and nothing is ever decoded on the main thread.
TEST(MessagePictures, BubblesDecodeTheirThumbnailsOnceAwayFromTheMainThread)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(false, "useLegacySMSView2");
    UserDefaults::standard().setBool(false, "nothumbs");
    struct Decode
    {
        bool onMainThread;
        int heightPixels;
    };
    std::mutex decodesLock;
    std::vector<Decode> decodes;
    const auto decoded = [&] {
        std::lock_guard lock(decodesLock);
        return decodes;
    };
    BubbleThumbnails::setBeforeDecode([&](QSize, int heightPixels) {
        std::lock_guard lock(decodesLock);
        decodes.push_back({MainThread::isMainThread(), heightPixels});
    });
    const auto unhook = qScopeGuard([] { BubbleThumbnails::setBeforeDecode({}); });
    LiveQuillon q({}, true);
    QAbstractItemView *table = bubblesShown(q, sim);
    ASSERT_TRUE(table);
    ASSERT_TRUE(bothPicturesPainted(table));

    const size_t whenDrawn = decoded().size();
    for (int paint = 0; paint < 5; ++paint) {
        table->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(bothPicturesPainted(table));
    const std::vector<Decode> all = decoded();
    EXPECT_EQ(all.size(), whenDrawn) << "decoded again when painted again";
    EXPECT_GE(whenDrawn, 2u);
    for (const Decode &decode : all) {
        EXPECT_FALSE(decode.onMainThread);
        EXPECT_GT(decode.heightPixels, 0) << "decoded whole, not at the bubble's height";
    }
}

// With the phone's archive unwritable (a read-only file in its place) the data still shows, and
// so do the pictures: their thumbnails cannot be kept in the archive's piece cache.
TEST(MessagePictures, BubblesShowBothPicturesWhenTheArchiveCannotBeWritten)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(false, "useLegacySMSView2");
    UserDefaults::standard().setBool(false, "nothumbs");
    ASSERT_TRUE(QDir().mkpath(archiveFolderPath()));
    const QString archive = archiveFolderPath() + QLatin1Char('/') + kPhoneId + QStringLiteral(".db");
    {
        QFile empty(archive);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    Unwritable readOnly(archive);
    if (!readOnly.works())
        GTEST_SKIP() << "no way to make a file read-only for this user here";
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 900);
    ASSERT_TRUE(attachPicturesPhone(sim));
    ASSERT_TRUE(q.shown());
    answerArchiveQuestion(window, QStringLiteral("Archive"), 3000);
    ASSERT_TRUE(showConversation(window, 3));
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    const testing::AssertionResult drawn = bothPicturesPainted(table);
    if (const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS"); !folder.isEmpty())
        window.grab().save(folder + QStringLiteral("/message-pictures-unwritable.png"));
    EXPECT_TRUE(drawn);
}

#ifdef QUILLON_HAVE_LIBHEIF
namespace {

// A camera's photo: 12 megapixels of the four quadrants, as JPEG.
const QByteArray &cameraPhoto()
{
    static const QByteArray bytes =
        ImageFixtures::encoded(ImageFixtures::grained(ImageFixtures::quadrants(4000, 3000)), "JPEG");
    return bytes;
}

// The picture each <img> of `document` is given: none until the page is placed.
QList<QImage> picturesOf(QTextDocument &document)
{
    QList<QImage> pictures;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextImageFormat image = it.fragment().charFormat().toImageFormat(); image.isValid())
                pictures.append(document.resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>());
    return pictures;
}

} // namespace

// The one-row view shows the chosen message whole with its two pictures, a camera's photo of
// 12 megapixels and a HEIC photo: each drawn (its pixels read back), decoded away from the main
// thread, which spends less than 100 ms of processor time at a stretch on any showing of it.
TEST(MessagePictures, TheOneRowViewDrawsACameraPhotoAndAHEICPhotoWithoutHoldingTheWindow)
{
    TestHome home;
    SimDevices sim;
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    UserDefaults::standard().setBool(true, "useLegacySMSView2");
    QImage purple(60, 40, QImage::Format_RGB32);
    purple.fill(qRgb(140, 0, 255));
    const QByteArray heic = HeifFixtures::heicWithOrientation(purple, 1);
    ASSERT_FALSE(heic.isEmpty());
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 1400);
    ASSERT_TRUE(sim.attach(
        "usb-phone", "older",
        [](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
            plist.replace("00008020-usb-phone", kPhoneId.toLatin1());
        },
        {{QStringLiteral("HomeDomain/Library/SMS/sms.db"),
          messagesDatabase(QStringLiteral("IMG_4022.heic"), QStringLiteral("image/heic"))},
         {kJpegFile, cameraPhoto()},
         {QStringLiteral("MediaDomain/Library/SMS/Attachments/cd/66666666-7777-4888-9999-AAAAAAAAAAAA/IMG_4022.heic"),
          heic}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Archive")));
    ASSERT_TRUE(showConversation(window, 2));
    auto *table = window.findChild<QAbstractItemView *>("smsTable");
    auto *page = window.findChild<FRWebView *>("conversationView");
    ASSERT_TRUE(table && page);
    int withPictures = -1;
    for (int row = 0; row < 2; ++row)
        if (table->model()->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>()->SMSFullHTML().contains(
                QLatin1String("IMG_4021")))
            withPictures = row;
    ASSERT_GE(withPictures, 0);

    MainThreadWatchdog watchdog;
    // Shown twice: decoded, then as kept.
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        table->selectionModel()->select(table->model()->index(1 - withPictures, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        watchdog.reset();
        table->selectionModel()->select(table->model()->index(withPictures, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The photo as painted, then the HEIC photo below it.
        QImage painted;
        EXPECT_TRUE(waitUntil(
            [&] {
                painted = page->viewport()->grab().toImage();
                return countOf(painted, isRed) > 1000;
            },
            3 * kLiveDeviceWaitMs));
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        EXPECT_TRUE(waitUntil([&] { return countOf(page->viewport()->grab().toImage(), isPurple) > 1000; }));
        page->verticalScrollBar()->setValue(0);
        // Given to the page decoded at the size they are drawn at: the photo's four quadrants,
        // the HEIC photo all purple.
        const QList<QImage> pictures = picturesOf(*page->document());
        ASSERT_EQ(pictures.size(), 2);
        const QImage &photo = pictures[0];
        EXPECT_LT(photo.width(), 1000);
        EXPECT_TRUE(isRed(photo.pixel(photo.width() / 4, photo.height() / 4)));
        EXPECT_TRUE(isGreen(photo.pixel(3 * photo.width() / 4, photo.height() / 4)));
        EXPECT_TRUE(isBlue(photo.pixel(photo.width() / 4, 3 * photo.height() / 4)));
        EXPECT_EQ(countOf(pictures[1], isPurple), pictures[1].width() * pictures[1].height());
        MainThreadWatchdog::letTicksIn();
        EXPECT_LT(watchdog.worstOnCoreMs(), 100) << "of processor time at once on the main thread; "
                                                 << watchdog.worstWallLateMs() << " ms by the clock";
    }
}
#endif
