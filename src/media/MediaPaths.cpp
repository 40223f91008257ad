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
    if (path.isEmpty() || path.back() == u'/')
        return false;
    const char16_t *const first = path.utf16();
    const char16_t *const end = first + path.size();
    const char16_t *part = first;
    for (const char16_t *at = first;; ++at) {
        if (at != end && *at != u'/')
            continue;
        const qsizetype length = at - part;
        if ((length == 0 && part != first) || (length == 1 && part[0] == u'.')
            || (length == 2 && part[0] == u'.' && part[1] == u'.'))
            return false;
        if (at == end)
            return true;
        part = at + 1;
    }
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
