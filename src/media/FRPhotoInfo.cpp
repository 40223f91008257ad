#include "media/FRPhotoInfo.h"

#include "media/CameraParser.h"
#include "shell/DateFormatter.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <limits>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FRPhotoInfo", text);
}

QString suffixOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1) : QString();
}

} // namespace

FRPhotoInfo::FRPhotoInfo(const QVariantMap &info, const QStringList &albums)
    : FRPhotoInfo(RecordFields(info), albums)
{
}

FRPhotoInfo::FRPhotoInfo(RecordFields info, const QStringList &albums)
    : mInfo(std::move(info))
    , mAlbums(albums)
    , mSearchBlob(fileName().toLower())
{
}

QVariant FRPhotoInfo::keyOrBlank(const QString &key) const
{
    const QVariant *found = mInfo.lookup(key);
    return found ? *found : QVariant(QStringLiteral("Unknown"));
}

QString FRPhotoInfo::fullFile() const
{
    const QVariant *found = mInfo.lookup(PhotoKey::FullFile);
    if (!found)
        return QStringLiteral("Error");
    QString path = found->toString();
    path.replace(QLatin1Char(':'), QLatin1Char('/'));
    return path;
}

bool FRPhotoInfo::isMovie() const
{
    return suffixOf(fullFile()).compare(QLatin1String("MOV"), Qt::CaseInsensitive) == 0;
}

int FRPhotoInfo::duration() const
{
    // Converting a double outside int's range is undefined; the value comes from the device.
    const double seconds = keyOrBlank(PhotoKey::Duration).toDouble();
    if (!(seconds > 0))
        return 0;
    return seconds >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(seconds);
}

QString FRPhotoInfo::fileName() const
{
    const int d = duration();
    const int w = width();
    const int h = height();
    if (d > 0 && w == 0)
        return tr("\nName: %1\nDuration: %2 Seconds").arg(fileName2()).arg(d);
    if (d > 0)
        return tr("\nName: %1\nDimensions: %2 x %3\nDuration: %4 Seconds").arg(fileName2()).arg(w).arg(h).arg(d);
    if (w == 0)
        return tr("\nName: %1").arg(fileName2());
    return tr("\nName: %1\nDimensions: %2 x %3").arg(fileName2()).arg(w).arg(h);
}

QString FRPhotoInfo::date() const
{
    const QDateTime taken = dateTaken();
    if (!taken.isValid())
        return QStringLiteral("\nUnknown");
    // The formatter serialises itself on gFormatterLock, which is not recursive: no lock here.
    static const DateFormatter formatter(DateFormatter::MediumStyle, DateFormatter::ShortStyle);
    return QStringLiteral("\n") + formatter.stringFromDateNoCommas(taken.toLocalTime());
}

int FRPhotoInfo::compare(const FRPhotoInfo &other) const
{
    const QDateTime mine = dateTaken();
    const QDateTime theirs = other.dateTaken();
    const qint64 a = mine.isValid() ? mine.toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 b = theirs.isValid() ? theirs.toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    if (a != b)
        return a < b ? -1 : 1;
    const int byName = fileName2().compare(other.fileName2(), Qt::CaseSensitive);
    return byName < 0 ? -1 : (byName > 0 ? 1 : 0);
}

bool FRPhotoInfo::matchesSearchFor(const QString &query) const
{
    if (mSearchBlob.isEmpty())
        return false;
    return mSearchBlob.contains(query.toLower().normalized(QString::NormalizationForm_KD));
}

bool FRPhotoInfo::isInAlbums(const QStringList &names) const
{
    if (mAlbums.isEmpty())
        return false;
    for (const QString &name : names) {
        if (mAlbums.contains(name))
            return true;
    }
    return false;
}

QString FRPhotoInfo::fixFileName(const QString &name)
{
    QString fixed = name;
    fixed.replace(QLatin1Char('/'), QLatin1Char('_'));
    fixed.replace(QLatin1Char(':'), QLatin1Char('_'));
    if (!CameraParser::isFileToShow(fixed))
        fixed += QStringLiteral(".JPG");
    return fixed;
}

QString FRPhotoInfo::makeUniqueFileName(const QStringList &chosen) const
{
    QString name = uniqueFileName();
    if (chosen.isEmpty())
        return name;
    int n = 1;
    for (qsizetype i = 0; i < chosen.size();) {
        if (name.compare(chosen.at(i), Qt::CaseInsensitive) == 0) {
            const QString extension = suffixOf(name);
            QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
            base += QStringLiteral("-%1").arg(n);
            name = extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
            ++n;
            i = 0;
        } else {
            ++i;
        }
    }
    return name;
}
