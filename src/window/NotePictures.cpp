#include "window/NotePictures.h"

#include "shell/NoteVerdict.h"
#include "shell/VarnekLogger.h"
#include "window/DisplayFiles.h"

#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <list>
#include <mutex>

namespace {

// The file a picture's source names, when it is one the rule lets a document load.
QString pictureFile(const QString &source, const QString &folder)
{
    if (folder.isEmpty() || source.isEmpty())
        return {};
    const QUrl url = DisplayFiles::baseURLForFolder(folder).resolved(QUrl(source));
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    if (!DisplayFiles::isInside(path, folder) || !QFileInfo(path).isFile())
        return {};
    return path;
}

// Decoded pictures by file (as it is now: a file written again is decoded again) and size;
// the least recently used go first past kMostKeptBytes. Workers only: the main thread is
// handed its pictures.
class DecodedPictures
{
public:
    std::optional<QImage> find(const QString &key)
    {
        const std::lock_guard<std::mutex> lock(mLock);
        const auto found = mByKey.find(key);
        if (found == mByKey.end())
            return std::nullopt;
        mOrder.splice(mOrder.begin(), mOrder, *found);
        return (*found)->second;
    }

    void keep(const QString &key, const QImage &picture)
    {
        const std::lock_guard<std::mutex> lock(mLock);
        if (mByKey.contains(key) || picture.sizeInBytes() > NotePictures::kMostKeptBytes)
            return;
        mOrder.emplace_front(key, picture);
        mByKey.insert(key, mOrder.begin());
        mBytes += picture.sizeInBytes();
        while (mBytes > NotePictures::kMostKeptBytes && !mOrder.empty()) {
            mBytes -= mOrder.back().second.sizeInBytes();
            mByKey.remove(mOrder.back().first);
            mOrder.pop_back();
        }
    }

private:
    using Entry = std::pair<QString, QImage>;
    std::mutex mLock;
    std::list<Entry> mOrder; // most recently used first
    QHash<QString, std::list<Entry>::iterator> mByKey;
    qint64 mBytes = 0;
};

// Never destroyed: a detached worker may still decode at exit.
DecodedPictures &decodedPictures()
{
    static auto *pictures = new DecodedPictures;
    return *pictures;
}

QImage decodedAtSize(const QString &path, const WrittenHTML::Picture &picture)
{
    if (qint64(picture.stored.width()) * picture.stored.height() > NotePictures::kMostStoredPixels) {
        VarnekLog("Note picture too large to show: %s (%dx%d)", qUtf8Printable(picture.source),
                  picture.stored.width(), picture.stored.height());
        return NotePictures::placeholder(picture.source, picture.shown);
    }
    QImageReader reader(path);
    // A JPEG is scaled as it is decoded; other kinds are decoded whole, then scaled.
    reader.setScaledSize(picture.shown);
    QImage image = reader.read();
    if (image.isNull()) {
        VarnekLog("Note picture not decoded: %s: %s", qUtf8Printable(picture.source),
                  qUtf8Printable(reader.errorString()));
        return NotePictures::placeholder(picture.source, picture.shown);
    }
    if (image.size() != picture.shown)
        image = image.scaled(picture.shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

} // namespace

std::optional<QSize> NotePictures::storedSize(const QString &source, const QString &folder)
{
    const QString path = pictureFile(source, folder);
    if (path.isEmpty())
        return std::nullopt;
    // The header only: no pixel is decoded.
    const QSize size = QImageReader(path).size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}

void NotePictures::install()
{
    NoteVerdict::installPictureSizer(&storedSize);
}

QList<QImage> NotePictures::decoded(const WrittenHTML::Layout &shown, const QString &folder,
                                    const std::function<bool()> &stop)
{
    QList<QImage> pictures;
    for (const WrittenHTML::Picture &picture : shown.pictures) {
        if (stop && stop())
            break;
        const QString path = pictureFile(picture.source, folder);
        if (path.isEmpty()) {
            pictures.append(placeholder(picture.source, picture.shown));
            continue;
        }
        const QFileInfo file(path);
        const QString key = path + QLatin1Char('\n') + QString::number(file.lastModified().toMSecsSinceEpoch())
                            + QLatin1Char('/') + QString::number(file.size()) + QLatin1Char('\n')
                            + QString::number(picture.shown.width()) + QLatin1Char('x')
                            + QString::number(picture.shown.height());
        if (const std::optional<QImage> found = decodedPictures().find(key)) {
            pictures.append(*found);
            continue;
        }
        const QImage image = decodedAtSize(path, picture);
        decodedPictures().keep(key, image);
        pictures.append(image);
    }
    return pictures;
}

void NotePictures::give(QTextDocument &document, const WrittenHTML::Layout &shown, const QList<QImage> &pictures)
{
    // A picture named twice at two sizes is drawn from the larger.
    QHash<QUrl, QImage> given;
    for (qsizetype i = 0; i < shown.pictures.size() && i < pictures.size(); ++i) {
        const QUrl url = document.baseUrl().resolved(QUrl(shown.pictures.at(i).source));
        const QImage &picture = pictures.at(i);
        const auto found = given.constFind(url);
        if (found == given.constEnd() || qint64(found->width()) * found->height() < qint64(picture.width()) * picture.height())
            given.insert(url, picture);
    }
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        document.addResource(QTextDocument::ImageResource, it.key(), it.value());
}

QImage NotePictures::placeholder(const QString &source, QSize size)
{
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(QColor(0xee, 0xee, 0xee));
    QPainter painter(&image);
    painter.setPen(QColor(0x99, 0x99, 0x99));
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    QFont font = painter.font();
    font.setPixelSize(std::clamp(size.height() / 6, 6, 14));
    painter.setFont(font);
    painter.setPen(QColor(0x55, 0x55, 0x55));
    const QString name = source.section(QLatin1Char('/'), -1);
    const QRect room = image.rect().adjusted(4, 4, -4, -4);
    painter.drawText(room, Qt::AlignCenter, painter.fontMetrics().elidedText(name, Qt::ElideMiddle, room.width()));
    return image;
}
