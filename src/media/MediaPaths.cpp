#include "media/MediaPaths.h"

#include <QDir>

namespace {

// Whether cleaning would leave `path` as it is: no empty component but a leading one, no "."
// or ".." component, no trailing separator. Nearly every catalogue path is already clean,
// and telling so costs one pass where cleaning costs a copy and a rebuild.
bool isClean(QStringView path)
{
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')))
        return false;
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const QStringView part = path.sliced(start, end - start);
        if ((part.isEmpty() && start != 0) || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

QString MediaPaths::joined(const QString &base, const QString &relative)
{
    QString path;
    path.reserve(base.size() + 1 + relative.size());
    path += base;
    path += QLatin1Char('/');
    path += relative;
    return isClean(path) ? path : QDir::cleanPath(path);
}
