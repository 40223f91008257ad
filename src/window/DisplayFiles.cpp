#include "DisplayFiles.h"

#include "shell/VarnekLogger.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTextDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace DisplayFiles {

QString safeAttachmentName(const QString &name)
{
    QString last = name.section(QLatin1Char('/'), -1);
    if (last.contains(QChar(0)) || last.isEmpty() || last == QLatin1String(".") ||
        last == QLatin1String(".."))
        return {};
    return last;
}

bool writeAttachment(const QString &folder, const QString &name, const QByteArray &data)
{
    const QString safe = safeAttachmentName(name);
    if (safe.isEmpty() || folder.isEmpty()) {
        VarnekLog("Attachment name refused: %s", qUtf8Printable(name));
        return false;
    }
    QSaveFile file(QDir(folder).filePath(safe));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        VarnekLog("Could not write attachment %s: %s", qUtf8Printable(safe),
                  qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

bool isInside(const QString &path, const QString &folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QFileInfo info(path);
    // A file that does not exist yet is judged by its folder.
    const QString resolved = info.exists() ? info.canonicalFilePath()
                                           : QFileInfo(info.absolutePath()).canonicalFilePath() +
                                                 QLatin1Char('/') + info.fileName();
    return !root.isEmpty() && !resolved.isEmpty() && resolved.startsWith(root + QLatin1Char('/')) &&
           !QDir::cleanPath(path).split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

QByteArray resource(const QUrl &name, const QUrl &base, const QString &folder)
{
    const QUrl url = name.isRelative() ? base.resolved(name) : name;
    if (!url.isLocalFile() || folder.isEmpty())
        return {};
    const QString path = url.toLocalFile();
    if (!isInside(path, folder) || !QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

namespace {

QImage missingFilePicture()
{
    QImage picture(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png"));
    if (picture.isNull()) {
        picture = QImage(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
    }
    return picture;
}

} // namespace

QVariant documentResource(int type, const QUrl &name, const QUrl &base, const QString &folder, Pictures pictures)
{
    if (type == QTextDocument::ImageResource && pictures == Pictures::Given)
        return missingFilePicture();
    if (type == QTextDocument::ImageResource && pictures == Pictures::StandIns) {
        const QUrl url = name.isRelative() ? base.resolved(name) : name;
        // As the window is given: a picture for a file whose header reads, else the missing one.
        if (!url.isLocalFile() || !isInside(url.toLocalFile(), folder) || !QFileInfo(url.toLocalFile()).isFile()
            || !QImageReader(url.toLocalFile()).size().isValid())
            return missingFilePicture();
        // Drawn into the size the document gives it, as the picture decoded at that size is.
        QImage standIn(64, 48, QImage::Format_RGB32);
        standIn.fill(Qt::lightGray);
        return standIn;
    }
    const QByteArray data = resource(name, base, folder);
    if (type != QTextDocument::ImageResource || !data.isEmpty())
        return QVariant(data);
    return missingFilePicture();
}

QUrl baseURLForFolder(const QString &folder)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return QUrl::fromLocalFile(path);
}

} // namespace DisplayFiles
