#include "media/MediaPaths.h"

#include "media/TextBlocks.h"

#include <QDir>

#include <algorithm>
#include <cstring>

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

QString cleaned(const QString &path)
{
    return isClean(path) ? path : QDir::cleanPath(path);
}

} // namespace

QString MediaPaths::joined(const QString &base, const QString &relative)
{
    QString path;
    path.reserve(base.size() + 1 + relative.size());
    path += base;
    path += QLatin1Char('/');
    path += relative;
    return cleaned(path);
}

QString MediaPaths::joined(const QString &base, QByteArrayView relativeUtf8)
{
    QString path;
    // A UTF-8 text never has fewer bytes than UTF-16 units.
    path.reserve(base.size() + 1 + relativeUtf8.size());
    path += base;
    path += QLatin1Char('/');
    // Nearly every stored path is ASCII, whose bytes widen as Latin-1 into the room above.
    if (TextBlocks::isAscii(relativeUtf8))
        path += QLatin1StringView(relativeUtf8.data(), relativeUtf8.size());
    else
        path += QString::fromUtf8(relativeUtf8);
    return cleaned(path);
}

QString MediaPaths::joined(TextBlocks &texts, const QString &base, QByteArrayView relativeUtf8)
{
    const qsizetype size = base.size() + 1 + relativeUtf8.size();
    char16_t *const start = TextBlocks::isAscii(relativeUtf8) ? texts.room(size) : nullptr;
    if (!start)
        return joined(base, relativeUtf8);
    std::memcpy(start, base.constData(), size_t(base.size()) * sizeof(char16_t));
    start[base.size()] = u'/';
    std::copy(relativeUtf8.begin(), relativeUtf8.end(), start + base.size() + 1);
    const QStringView path(start, size);
    return isClean(path) ? texts.finish(size) : QDir::cleanPath(path.toString());
}
