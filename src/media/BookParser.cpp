#include "media/BookParser.h"

#include "media/MediaCounts.h"
#include "media/PropertyListCopy.h"
#include "platform/PropertyList.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

QString zipProgram()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("zip"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/zip") : found;
}

// Runs zip in `folder` and waits for it; YES when it exited with 0.
bool runZip(const QString &folder, const QStringList &arguments)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zip.setStandardOutputFile(QProcess::nullDevice());
    zip.start(zipProgram(), arguments);
    if (!zip.waitForStarted(-1) || !zip.waitForFinished(-1))
        return false;
    return zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

} // namespace

QList<FRMediaTrackInfoPtr> BookParser::getTracks(AppController &controller)
{
    QList<FRMediaTrackInfoPtr> tracks = getTracksFromPropertyList(controller, QStringLiteral("/Books/Books.plist"));
    tracks += getTracksFromPropertyList(controller, QStringLiteral("/Books/Purchases/Purchases.plist"));
    return tracks;
}

QList<FRMediaTrackInfoPtr> BookParser::getTracksFromPropertyList(AppController &controller, const QString &devicePath)
{
    const QByteArray data = copyDevicePropertyList(controller, devicePath);
    return data.isEmpty() ? QList<FRMediaTrackInfoPtr>()
                          : tracksFromPropertyListData(data, devicePath.left(devicePath.lastIndexOf(QLatin1Char('/'))));
}

QList<FRMediaTrackInfoPtr> BookParser::tracksFromPropertyListData(const QByteArray &data, const QString &deviceFolder)
{
    QList<FRMediaTrackInfoPtr> tracks;
    const std::optional<QVariant> root = PropertyList::fromData(data);
    if (!root)
        return tracks;
    const QVariantList books = root->toMap().value(QStringLiteral("Books")).toList();
    for (const QVariant &item : books) {
        const QVariantMap book = item.toMap();
        MediaCounts::add(QStringLiteral("AUDIOBOOK"));
        const bool hasName = book.contains(QStringLiteral("Name"));
        const bool hasPath = book.contains(QStringLiteral("Path"));
        if (!hasName || !hasPath)
            continue;
        const QString name = book.value(QStringLiteral("Name")).toString();
        const QString path = book.value(QStringLiteral("Path")).toString();
        QVariantMap info{{TrackKey::Category, QStringLiteral("AUDIOBOOK")},
                         {TrackKey::TrackName, name},
                         {TrackKey::Location, deviceFolder + QLatin1Char('/') + path},
                         {TrackKey::AlbumName, book.value(QStringLiteral("Genre")).toString()},
                         {TrackKey::UniqueFileName, FRMediaTrackInfo::fixFileName(name, path)}};
        if (book.contains(QStringLiteral("Artist")))
            info.insert(TrackKey::Artist, book.value(QStringLiteral("Artist")).toString());
        tracks.append(FRMediaTrackInfo::infoWithInfo(info));
    }
    return tracks;
}

bool BookParser::makeZipFromDirectory(const QString &directory)
{
    const QFileInfo folder(directory);
    if (!folder.isDir() || folder.isSymLink())
        return false;
    const QString path = folder.absoluteFilePath();
    const QString parent = folder.absolutePath();
    // The archive is made beside the folder, so that it takes the folder's place by a rename
    // and never holds files of an earlier export: a fresh folder of its own.
    QTemporaryDir work(QDir(parent).filePath(QStringLiteral(".zip-XXXXXX")));
    if (!work.isValid()) {
        VarnekLog("Zip failed.");
        return false;
    }
    const QString zip = work.filePath(folder.fileName());
    bool ok = true;
    const bool epub = folder.fileName().endsWith(QLatin1String(".epub"), Qt::CaseInsensitive);
    const QFileInfo mimetype(QDir(path).filePath(QStringLiteral("mimetype")));
    if (epub && mimetype.isFile() && !mimetype.isSymLink()) {
        // Readers of the format find its type in the first entry, stored uncompressed.
        ok = runZip(path, {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-0"), zip,
                           QStringLiteral("mimetype")})
             && runZip(path, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zip, QStringLiteral("."),
                              QStringLiteral("-x"), QStringLiteral("mimetype")});
    } else {
        ok = runZip(path, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zip, QStringLiteral(".")});
    }
    if (!ok || !QFileInfo(zip).isFile()) {
        VarnekLog("Zip failed.");
        return false;
    }
    // The folder steps aside until the archive is in its place, so a failed move loses nothing.
    const QString aside = work.filePath(QStringLiteral("folder"));
    if (!QDir().rename(path, aside)) {
        VarnekLog("Zip failed: could not move %s aside", qUtf8Printable(path));
        return false;
    }
    if (!QDir().rename(zip, path)) {
        VarnekLog("Zip failed: could not move the archive to %s", qUtf8Printable(path));
        QDir().rename(aside, path);
        return false;
    }
    return true; // the work folder goes with the old book folder in it
}
