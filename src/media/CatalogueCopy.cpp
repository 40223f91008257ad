#include "media/CatalogueCopy.h"

#include "device/AppController.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"

#include <QDir>
#include <QFile>

CatalogueCopy::CatalogueCopy()
{
    const QString temp = DeviceTempFolder::path();
    if (!temp.isEmpty())
        mDir = std::make_unique<QTemporaryDir>(QDir(temp).filePath(QStringLiteral("catalogue-XXXXXX")));
}

CatalogueCopy::~CatalogueCopy() = default; // QTemporaryDir removes the folder recursively

bool CatalogueCopy::isValid() const
{
    return mDir && mDir->isValid();
}

QString CatalogueCopy::path(const QString &name) const
{
    return isValid() ? mDir->filePath(name) : QString();
}

int CatalogueCopy::download(AppController &controller, const QString &devicePath, const QString &name) const
{
    if (!isValid())
        return -5555;
    const QString local = path(name);
    const int result = controller._downloadFile(devicePath, local, false);
    if (result != 0)
        QFile::remove(local); // nothing half-copied is read later
    return result;
}
