#include "window/NotePictures.h"

#include "platform/MainThread.h"
#include "platform/RegularFile.h"
#include "shell/NoteVerdict.h"
#include "shell/VarnekLogger.h"
#include "window/DisplayFiles.h"
#include "window/HeifDecoder.h"

#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QImageReader>
#include <QMultiHash>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

namespace {

// The file a picture's source names, when it is one the rule lets a document load. Spaces
// around a name are no part of it, as a browser takes it (a phone's note may carry them).
QString pictureFile(const QString &source, const QString &folder)
{
    const QString name = source.trimmed();
    if (folder.isEmpty() || name.isEmpty())
        return {};
    const QUrl url = DisplayFiles::baseURLForFolder(folder).resolved(QUrl(name));
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    if (!DisplayFiles::isInside(path, folder) || !QFileInfo(path).isFile())
        return {};
    return path;
}

// A file as it is now: one written again is another, and is decoded again.
QString fileKey(const QString &path)
{
    const QFileInfo file(path);
    return path + QLatin1Char('\n') + QString::number(file.lastModified().toMSecsSinceEpoch()) + QLatin1Char('/')
           + QString::number(file.size());
}

bool covers(QSize kept, QSize wanted)
{
    return kept.width() >= wanted.width() && kept.height() >= wanted.height();
}

std::mutex gHoldLock;
std::shared_ptr<const std::function<void(const QString &)>> gBeforeDecode;

void beforeDecode(const QString &path)
{
    std::shared_ptr<const std::function<void(const QString &)>> hold;
    {
        const std::lock_guard<std::mutex> lock(gHoldLock);
        hold = gBeforeDecode;
    }
    if (hold && *hold)
        (*hold)(path);
}

QImage decodedAtSize(const QString &path, const WrittenHTML::Picture &picture)
{
    if (qint64(picture.stored.width()) * picture.stored.height() > NotePictures::kMostStoredPixels) {
        VarnekLog("Picture too large to show: %s (%dx%d)", qUtf8Printable(picture.source), picture.stored.width(),
                  picture.stored.height());
        return NotePictures::placeholder(picture.source, picture.shown);
    }
    QImage image;
    QString failure;
    QImageReader reader(path);
    if (reader.canRead()) {
        // A JPEG is scaled as it is decoded; other kinds are decoded whole, then scaled.
        reader.setScaledSize(picture.shown);
        image = reader.read();
        failure = reader.errorString();
    } else if (const std::optional<QByteArray> bytes = RegularFile::readAll(path, NotePictures::kMostHeifBytes);
               bytes && HeifDecoder::looksLikeHeif(*bytes)) {
        // The phone camera's own format, which Qt does not read.
        image = HeifDecoder::decode(*bytes, true);
        failure = QStringLiteral("not a HEIC picture that decodes");
    } else {
        failure = reader.errorString();
    }
    if (image.isNull()) {
        VarnekLog("Picture not decoded: %s: %s", qUtf8Printable(picture.source), qUtf8Printable(failure));
        return NotePictures::placeholder(picture.source, picture.shown);
    }
    if (image.size() != picture.shown)
        image = image.scaled(picture.shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}

// The pictures decoded so far, by file and size, the least recently used going first past
// kMostKeptBytes; and the decodes under way, which a second asker waits for rather than make
// again. Workers only: the main thread is handed its pictures.
class SharedDecodes
{
public:
    // The picture of the file `path` (`key` as it is now) at least at `picture.shown`: kept,
    // decoded by another meanwhile, or decoded here. Null, with `stopped` set, when `stop`
    // said so while another's decode was waited for.
    QImage obtain(const QString &path, const QString &key, const WrittenHTML::Picture &picture,
                  const std::function<bool()> &stop, bool *stopped)
    {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            if (const std::optional<QImage> kept = keptCovering(key, picture.shown))
                return *kept;
            if (!underWayCovering(key, picture.shown))
                break;
            if (stop && stop()) {
                *stopped = true;
                return {};
            }
            // A decode that ends wakes every waiter; the stop is looked at in between.
            mDecoded.wait_for(lock, std::chrono::milliseconds(50));
        }
        mUnderWay.insert(key, picture.shown);
        lock.unlock();
        beforeDecode(path);
        const QImage image = decodedAtSize(path, picture);
        lock.lock();
        for (auto it = mUnderWay.find(key); it != mUnderWay.end() && it.key() == key; ++it) {
            if (*it == picture.shown) {
                mUnderWay.erase(it);
                break;
            }
        }
        keep(key, picture.shown, image);
        mDecoded.notify_all();
        return image;
    }

private:
    struct Entry {
        QString key;
        QSize size; // asked for: a placeholder is drawn smaller
        QImage image;
    };

    // mLock held.
    std::optional<QImage> keptCovering(const QString &key, QSize size)
    {
        for (auto it = mByFile.constFind(key); it != mByFile.constEnd() && it.key() == key; ++it) {
            if (covers((*it)->size, size)) {
                mOrder.splice(mOrder.begin(), mOrder, *it);
                return (*it)->image;
            }
        }
        return std::nullopt;
    }
    bool underWayCovering(const QString &key, QSize size) const
    {
        for (auto it = mUnderWay.constFind(key); it != mUnderWay.constEnd() && it.key() == key; ++it)
            if (covers(*it, size))
                return true;
        return false;
    }
    void keep(const QString &key, QSize size, const QImage &image)
    {
        if (image.sizeInBytes() > NotePictures::kMostKeptBytes)
            return;
        mOrder.push_front({key, size, image});
        mByFile.insert(key, mOrder.begin());
        mBytes += image.sizeInBytes();
        while (mBytes > NotePictures::kMostKeptBytes && !mOrder.empty()) {
            const auto last = std::prev(mOrder.end());
            mBytes -= last->image.sizeInBytes();
            for (auto it = mByFile.find(last->key); it != mByFile.end() && it.key() == last->key; ++it) {
                if (*it == last) {
                    mByFile.erase(it);
                    break;
                }
            }
            mOrder.erase(last);
        }
    }

    std::mutex mLock;
    std::condition_variable mDecoded;
    std::list<Entry> mOrder; // most recently used first
    QMultiHash<QString, std::list<Entry>::iterator> mByFile;
    qint64 mBytes = 0;
    QMultiHash<QString, QSize> mUnderWay;
};

// Never destroyed: a detached worker may still decode at exit.
SharedDecodes &sharedDecodes()
{
    static auto *decodes = new SharedDecodes;
    return *decodes;
}

// What a document is given for a picture. On the main thread a pixmap: the view's text layout
// and painting take a pixmap as it is, but make one of an image at each layout and paint of
// each showing (a picture named at a hundred sizes: a hundred copies of its pixels every time
// the note is laid out). On another thread (a printout's) the image, which they take as it is
// there.
QVariant resourceOf(const QImage &picture)
{
    if (MainThread::isMainThread())
        return QPixmap::fromImage(picture);
    return picture;
}

// The name a person knows a picture's file by: its last component, without the note
// attachment's folder in front.
QString shownName(const QString &source)
{
    return source.trimmed().section(QLatin1Char('/'), -1).section(QStringLiteral("-NoteAttachment-"), -1);
}

} // namespace

std::optional<QSize> NotePictures::storedSize(const QString &source, const QString &folder)
{
    const QString path = pictureFile(source, folder);
    if (path.isEmpty())
        return std::nullopt;
    // The header only: no pixel is decoded.
    QSize size = QImageReader(path).size();
    if (!size.isValid())
        size = HeifDecoder::storedSize(path).value_or(QSize());
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}

void NotePictures::install()
{
    NoteVerdict::installPictureSizer(&storedSize);
}

void NotePictures::decodeEach(const WrittenHTML::Layout &shown, const QString &folder, const std::function<bool()> &stop,
                              const std::function<void(const QStringList &sources, const QImage &picture)> &arrived)
{
    // Each file once, at the largest size it is drawn at, in the order it first shows.
    struct File {
        QString path;
        QStringList sources;
        WrittenHTML::Picture largest;
    };
    QList<File> files;
    QHash<QString, qsizetype> byPath;
    for (const WrittenHTML::Picture &picture : shown.pictures) {
        const QString path = picture.stored.isValid() ? pictureFile(picture.source, folder) : QString();
        if (path.isEmpty())
            continue;
        const auto found = byPath.constFind(path);
        if (found == byPath.constEnd()) {
            byPath.insert(path, files.size());
            files.append({path, {picture.source}, picture});
            continue;
        }
        File &file = files[*found];
        if (!file.sources.contains(picture.source))
            file.sources.append(picture.source);
        if (qint64(picture.shown.width()) * picture.shown.height()
            > qint64(file.largest.shown.width()) * file.largest.shown.height())
            file.largest = picture;
    }
    for (const File &file : std::as_const(files)) {
        if (stop && stop())
            return;
        bool stopped = false;
        const QImage picture = sharedDecodes().obtain(file.path, fileKey(file.path), file.largest, stop, &stopped);
        if (stopped)
            return;
        arrived(file.sources, picture);
    }
}

QList<QImage> NotePictures::decoded(const WrittenHTML::Layout &shown, const QString &folder,
                                    const std::function<bool()> &stop)
{
    QHash<QString, QImage> bySource;
    decodeEach(shown, folder, stop, [&](const QStringList &sources, const QImage &picture) {
        for (const QString &source : sources)
            bySource.insert(source, picture);
    });
    QList<QImage> pictures = placeholders(shown);
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const auto found = bySource.constFind(shown.pictures.at(i).source);
        if (found != bySource.constEnd())
            pictures[i] = *found;
    }
    return pictures;
}

QList<QImage> NotePictures::placeholders(const WrittenHTML::Layout &shown)
{
    // One for each source, in the proportions of its largest showing: the document draws the
    // one picture a source is given at each of its sizes.
    QHash<QString, QSize> largest;
    for (const WrittenHTML::Picture &picture : shown.pictures) {
        QSize &size = largest[picture.source];
        if (!size.isValid() || qint64(picture.shown.width()) * picture.shown.height() > qint64(size.width()) * size.height())
            size = picture.shown;
    }
    QHash<QString, QImage> made;
    QList<QImage> pictures;
    pictures.reserve(shown.pictures.size());
    for (const WrittenHTML::Picture &picture : shown.pictures) {
        auto found = made.constFind(picture.source);
        // In the display's format, here on the worker: the view on the main thread then takes
        // it as a pixmap as it is, where a grey one is converted there, pixel by pixel, for
        // each picture of each showing.
        if (found == made.constEnd())
            found = made.insert(picture.source, placeholder(picture.source, largest.value(picture.source))
                                                    .convertToFormat(QImage::Format_RGB32));
        pictures.append(*found);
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
        document.addResource(QTextDocument::ImageResource, it.key(), resourceOf(it.value()));
}

void NotePictures::give(QTextDocument &document, const QStringList &sources, const QImage &picture)
{
    // The document draws what it was given last; its layout is unchanged, as the picture's
    // size is written into its <img>.
    const QVariant resource = resourceOf(picture);
    for (const QString &source : sources)
        document.addResource(QTextDocument::ImageResource, document.baseUrl().resolved(QUrl(source)), resource);
}

QImage NotePictures::placeholder(const QString &source, QSize size)
{
    QSize drawn = size.expandedTo(QSize(1, 1));
    if (drawn.width() > kMostPlaceholderSide || drawn.height() > kMostPlaceholderSide)
        drawn = drawn.scaled(kMostPlaceholderSide, kMostPlaceholderSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage image(drawn, QImage::Format_RGB32);
    image.fill(QColor(0xee, 0xee, 0xee));
    QPainter painter(&image);
    painter.setPen(QColor(0x99, 0x99, 0x99));
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    QFont font = painter.font();
    font.setPixelSize(std::clamp(image.height() / 6, 6, 14));
    painter.setFont(font);
    painter.setPen(QColor(0x55, 0x55, 0x55));
    const QRect room = image.rect().adjusted(4, 4, -4, -4);
    painter.drawText(room, Qt::AlignCenter, painter.fontMetrics().elidedText(shownName(source), Qt::ElideMiddle, room.width()));
    painter.end();
    // Grey: a byte a pixel is all it needs, and a note may name hundreds.
    return image.convertToFormat(QImage::Format_Grayscale8);
}

void NotePictures::setBeforeDecode(std::function<void(const QString &path)> hold)
{
    auto installed = hold ? std::make_shared<const std::function<void(const QString &)>>(std::move(hold)) : nullptr;
    const std::lock_guard<std::mutex> lock(gHoldLock);
    gBeforeDecode = std::move(installed);
}
