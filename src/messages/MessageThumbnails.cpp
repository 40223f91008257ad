#include "messages/MessageThumbnails.h"

#include "device/AppController.h"
#include "interfaces/ImageConverter.h"
#include "media/VideoFrame.h"
#include "shell/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <limits>
#include <mutex>

namespace MessageThumbnails {

namespace {

constexpr int kPictureHeight = 400;
constexpr int kCanvasWidth = 1000;
constexpr int kPictureQuality = 55;
constexpr int kVideoHeight = 400;
constexpr int kVideoQuality = 70;

// The height a PPM's header gives ("P6", width, height, maximum value), 0 when it gives none.
int ppmHeight(const QByteArray &ppm)
{
    const QList<QByteArray> fields = ppm.left(64).simplified().split(' ');
    return fields.size() >= 3 && fields.at(0) == "P6" ? fields.at(2).toInt() : 0;
}

QByteArray frameOf(const QString &path)
{
    // Frame grabs take their turn with the voice conversions of messages, calls and voicemail.
    std::lock_guard exportLock(gExportLock);
    return VideoFrame::middleFrameAsPPM(path);
}

} // namespace

QByteArray pictureThumbnail(const QByteArray &picture)
{
    const auto converter = ImageConverter::converter();
    if (!converter || picture.isEmpty())
        return {};
    return converter->reducedJPEG(picture, kPictureHeight, kCanvasWidth, kPictureQuality);
}

QByteArray videoThumbnail(const QVariant &stored, const QString &name)
{
    const auto converter = ImageConverter::converter();
    if (!converter || !stored.isValid())
        return {};
    QByteArray frame;
    if (stored.typeId() == QMetaType::QString) {
        frame = frameOf(stored.toString());
    } else {
        // The decoder reads files: the bytes (decrypted from a backup, or from the archive)
        // go into the temporary folder for as long as it reads them. Only the file name's
        // last component is used, so a stored name never leads out of that folder.
        const QByteArray bytes = stored.toByteArray();
        const QString folder = getTempDir();
        if (bytes.isEmpty() || folder.isEmpty())
            return {};
        QTemporaryFile file(QDir(folder).filePath(QStringLiteral("forthumb_XXXXXX_")
                                                  + QFileInfo(name).fileName().replace(QLatin1Char('%'), QLatin1Char('_'))));
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
            return {};
        frame = frameOf(file.fileName());
    }
    const int height = ppmHeight(frame);
    if (height <= 0)
        return {};
    // A frame is made smaller to 400 high, never larger.
    return converter->reducedJPEG(frame, std::min(height, kVideoHeight), std::numeric_limits<int>::max(), kVideoQuality);
}

} // namespace MessageThumbnails
