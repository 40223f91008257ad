#include "media/MetaDates.h"

#include <QHash>

#include <mutex>

namespace {

std::mutex gMetaDatesLock;
QHash<QString, QDateTime> &gMetaDates()
{
    static QHash<QString, QDateTime> dates;
    return dates;
}

// The lists record catalogue paths, relative to the media area; the export engine reads from
// the connection's root: "/DCIM/x" and "DCIM/x" are one file.
QString keyOf(const QString &devicePath)
{
    qsizetype start = 0;
    while (start < devicePath.size() && devicePath.at(start) == QLatin1Char('/'))
        ++start;
    return devicePath.mid(start);
}

} // namespace

namespace MetaDates {

void set(const QString &devicePath, const QDateTime &date)
{
    std::lock_guard lock(gMetaDatesLock);
    gMetaDates().insert(keyOf(devicePath), date);
}

QDateTime value(const QString &devicePath)
{
    std::lock_guard lock(gMetaDatesLock);
    return gMetaDates().value(keyOf(devicePath));
}

void clear()
{
    std::lock_guard lock(gMetaDatesLock);
    gMetaDates().clear();
}

} // namespace MetaDates
