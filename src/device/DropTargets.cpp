#include "device/DropTargets.h"

#include "device/DevicePath.h"
#include "platform/FileNameBytes.h"
#include "platform/PropertyList.h"

#include <QDir>

namespace DropTargets {

bool draggingIntoSelf(const QStringList &movedPaths, const QString &targetFolder)
{
    const QString target = DevicePath::normalized(targetFolder);
    for (const QString &moved : movedPaths) {
        const QString path = DevicePath::normalized(moved);
        if (target == path || DevicePath::isBelow(target, path))
            return true;
        if (DevicePath::parent(path) == target)
            return true;
    }
    return false;
}

QStringList localFiles(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // A file manager percent-encodes a name's bytes; toLocalFile() would turn bytes that
        // are not UTF-8 into U+FFFD, naming a file that does not exist. "." and ".." are
        // resolved, so an item goes under the name of the folder the address names.
        const QString path = QDir::cleanPath(url.host().isEmpty()
            ? FileNameBytes::decode(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()))
            : url.toLocalFile());
        if (!path.isEmpty())
            files << path;
    }
    return files;
}

QByteArray encodeMoveList(const QStringList &paths)
{
    QVariantList list;
    for (const QString &path : paths)
        list << path;
    return PropertyList::toData(list, PropertyList::Format::Xml);
}

QStringList decodeMoveList(const QByteArray &data)
{
    const auto value = PropertyList::fromData(data);
    if (!value)
        return {};
    QStringList paths;
    for (const QVariant &entry : value->toList()) {
        if (entry.typeId() != QMetaType::QString)
            return {};
        paths << entry.toString();
    }
    return paths;
}

} // namespace DropTargets
