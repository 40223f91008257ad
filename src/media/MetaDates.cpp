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

} // namespace

namespace MetaDates {

void set(const QString &devicePath, const QDateTime &date)
{
    std::lock_guard lock(gMetaDatesLock);
    gMetaDates().insert(devicePath, date);
}

QDateTime value(const QString &devicePath)
{
    std::lock_guard lock(gMetaDatesLock);
    return gMetaDates().value(devicePath);
}

void clear()
{
    std::lock_guard lock(gMetaDatesLock);
    gMetaDates().clear();
}

} // namespace MetaDates
