#include "media/CameraParser5.h"

#include "device/AppController.h"
#include "media/CameraParser.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kDevicePath = QStringLiteral("/PhotoData/Photos.sqlite");

// Removes the copy, its log and its shared-memory file on every way out.
struct CopyFolder
{
    std::optional<QTemporaryDir> dir;
    ~CopyFolder()
    {
        if (dir)
            dir->remove();
    }
};

} // namespace

namespace CameraParser5 {

std::optional<PhotoCatalogue> getTracks(AppController &controller, const std::function<bool()> &stop, int firstIndex)
{
    if (!controller.deviceConnected() || gBail.load())
        return std::nullopt;
    const QString temp = DeviceTempFolder::path();
    if (temp.isEmpty() || gBail.load())
        return std::nullopt;
    CopyFolder folder;
    folder.dir.emplace(temp + QStringLiteral("photos-XXXXXX"));
    if (!folder.dir->isValid())
        return std::nullopt;
    const QString local = folder.dir->filePath(QStringLiteral("Photos.sqlite"));
    const AFCConnectionRef connection = controller.getNormalAfc();
    if (controller._downloadFile(kDevicePath, local, false, connection) != 0)
        return std::nullopt;
    // A database without a log is whole by itself.
    controller._downloadFile(kDevicePath + QStringLiteral("-wal"), local + QStringLiteral("-wal"), false, connection);
    if (gBail.load())
        return std::nullopt;

    PhotoCatalogueReader reader;
    reader.showAllBursts = preferenceBool(QStringLiteral("SHOW_ALL_BURSTS"));
    reader.firstIndex = firstIndex;
    reader.stop = [&stop] { return CameraParser::stopRequested() || gBail.load() || (stop && stop()); };
    reader.fileExists = [&controller, connection](const QString &path) {
        bool isDirectory = false;
        const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
        return controller._fileExistsOniPhone(absolute, &isDirectory, connection) && !isDirectory;
    };
    return reader.read(local);
}

} // namespace CameraParser5
