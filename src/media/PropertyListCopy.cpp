#include "media/PropertyListCopy.h"

#include "media/CatalogueCopy.h"
#include "platform/RegularFile.h"

QByteArray copyDevicePropertyList(AppController &controller, const QString &devicePath)
{
    CatalogueCopy copy;
    const QString name = devicePath.mid(devicePath.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || copy.download(controller, devicePath, name) != 0)
        return {};
    RegularFile file(copy.path(name));
    return file.readAll().value_or(QByteArray());
}
