// A note's pictures as its document is given them: decoded at the size they are drawn at, and
// a picture too large to decode shown as a placeholder naming it, never dropped.

#include "TestHome.h"

#include "shell/WrittenHTML.h"
#include "window/NotePictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>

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
