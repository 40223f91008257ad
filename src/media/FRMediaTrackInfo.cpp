#include "media/FRMediaTrackInfo.h"

#include "shell/DateFormatter.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FRMediaTrackInfo", text);
}

QString formatted(const QDateTime &date, DateFormatter::Style dateStyle)
{
    // The formatter serialises itself (gFormatterLock).
    return DateFormatter(dateStyle, DateFormatter::ShortStyle).stringFromDateNoCommas(date.toLocalTime());
}

// The three texts joined by blanks, lower-cased in the one block they were joined in.
QString searchTextOf(const QString &a, const QString &b, const QString &c)
{
    QString text;
    text.reserve(a.size() + b.size() + c.size() + 2);
    text += a;
    text += QLatin1Char(' ');
    text += b;
    text += QLatin1Char(' ');
    text += c;
    return std::move(text).toLower();
}

// The extension of the last component of a device path, with either separator.
QString extensionOf(const QString &location)
{
    const qsizetype cut = std::max(location.lastIndexOf(QLatin1Char('/')), location.lastIndexOf(QLatin1Char(':')));
    const QString leaf = location.mid(cut + 1);
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? leaf.mid(dot + 1) : QString();
}

QString baseNameOf(const QString &location)
{
    const qsizetype cut = std::max(location.lastIndexOf(QLatin1Char('/')), location.lastIndexOf(QLatin1Char(':')));
    const QString leaf = location.mid(cut + 1);
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? leaf.left(dot) : leaf;
}

QString cleanTitle(QString title)
{
    title.remove(QLatin1Char(':'));
    title.replace(QLatin1Char('/'), QLatin1Char('_'));
    title.replace(QChar(0), QLatin1Char('_'));
    qsizetype start = 0;
    while (start < title.size() && title[start] == QLatin1Char('.'))
        ++start;
    qsizetype end = title.size();
    while (end > start && title[end - 1] == QLatin1Char('.'))
        --end;
    return title.mid(start, end - start);
}

} // namespace

FRMediaTrackInfo::FRMediaTrackInfo(const QVariantMap &info) : mInfo(info) {}

FRMediaTrackInfo::FRMediaTrackInfo(TrackFields fields) : mFields(std::move(fields)), mNameFromTitle(true) {}

FRMediaTrackInfoPtr FRMediaTrackInfo::infoWithInfo(const QVariantMap &info)
{
    return std::make_shared<FRMediaTrackInfo>(info);
}

QVariantMap FRMediaTrackInfo::info() const
{
    std::lock_guard lock(mLock);
    QVariantMap map = mInfo.toMap();
    mFields.addTo(map);
    if (mNameFromTitle && !map.contains(TrackKey::UniqueFileName))
        map.insert(TrackKey::UniqueFileName, exportNameFromTitle());
    return map;
}

QVariant FRMediaTrackInfo::value(const QString &key) const
{
    if (const QString *field = mFields.find(key))
        return *field;
    std::lock_guard lock(mLock);
    if (const QVariant *v = mInfo.lookup(key))
        return *v;
    if (mNameFromTitle && key == TrackKey::UniqueFileName)
        return exportNameFromTitle();
    return {};
}

QVariant FRMediaTrackInfo::stored(const QString &key) const
{
    if (const QString *field = mFields.find(key))
        return *field;
    return mInfo.value(key);
}

// A missing value adds nothing to the search text.
QString FRMediaTrackInfo::textOf(const QString &key) const
{
    const QVariant v = stored(key);
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

QString FRMediaTrackInfo::exportNameFromTitle() const
{
    return fixFileName(textOf(TrackKey::TrackName), textOf(TrackKey::Location));
}

QVariant FRMediaTrackInfo::keyOrBlank(const QString &key) const
{
    const QVariant v = value(key);
    return v.isValid() ? v : QVariant(QStringLiteral("Unknown"));
}

QString FRMediaTrackInfo::category() const { return keyOrBlank(TrackKey::Category).toString(); }
QString FRMediaTrackInfo::trackName() const { return keyOrBlank(TrackKey::TrackName).toString(); }
QString FRMediaTrackInfo::artist() const { return keyOrBlank(TrackKey::Artist).toString(); }
QString FRMediaTrackInfo::albumName() const { return keyOrBlank(TrackKey::AlbumName).toString(); }
bool FRMediaTrackInfo::isPDF() const { return value(TrackKey::PDF).isValid(); }
bool FRMediaTrackInfo::isVoiceMemo() const { return category() == QLatin1String("RECORDINGS"); }

QString FRMediaTrackInfo::fileLocation() const
{
    const QVariant v = value(TrackKey::Location);
    if (!v.isValid())
        return {};
    QString location = v.toString();
    if (!location.startsWith(QLatin1String("/Recordings")))
        location.replace(QLatin1Char(':'), QLatin1Char('/'));
    return location;
}

QString FRMediaTrackInfo::fullFileLocation() const { return value(TrackKey::FullLocation).toString(); }
QString FRMediaTrackInfo::uniqueFileName() const { return keyOrBlank(TrackKey::UniqueFileName).toString(); }
QString FRMediaTrackInfo::finalFileName() const { return keyOrBlank(TrackKey::FinalFileName).toString(); }

QString FRMediaTrackInfo::setFinalFileName(const QString &name)
{
    std::lock_guard lock(mLock);
    mInfo.insert(TrackKey::FinalFileName, name);
    return name;
}

void FRMediaTrackInfo::setUniqueFileName(const QString &name)
{
    std::lock_guard lock(mLock);
    mInfo.insert(TrackKey::UniqueFileName, name);
}

QString FRMediaTrackInfo::uniqueAgainst(const QString &name, const QStringList &chosen)
{
    QString current = name;
    int n = 1;
    qsizetype i = 0;
    while (i < chosen.size()) {
        if (current.compare(chosen[i], Qt::CaseInsensitive) == 0) {
            const QString suffix = extensionOf(current);
            const QString base = suffix.isEmpty() ? current : current.left(current.size() - suffix.size() - 1);
            current = base + QStringLiteral("-%1").arg(n) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
            ++n;
            i = 0;
            continue;
        }
        ++i;
    }
    return current;
}

void FRMediaTrackInfo::makeUniqueFileName(const QStringList &chosen)
{
    if (chosen.isEmpty())
        return;
    setUniqueFileName(uniqueAgainst(uniqueFileName(), chosen));
}

QString FRMediaTrackInfo::fixFileName(const QString &title, const QString &location)
{
    QString name = cleanTitle(title);
    if (name.isEmpty())
        name = cleanTitle(baseNameOf(location));
    if (name.isEmpty())
        name = tr("Untitled");
    const QString extension = cleanTitle(extensionOf(location));
    if (extension.isEmpty())
        return name;
    // Joined into room of its own: `name` may be a title sharing a catalogue's text block, and
    // a copy of it that grows would keep room for the block's texts in front of it.
    QString file;
    file.reserve(name.size() + 1 + extension.size());
    file += name;
    file += QLatin1Char('.');
    file += extension;
    return file;
}

QString FRMediaTrackInfo::recorddate() const
{
    const QDateTime date = value(TrackKey::Date).toDateTime();
    return date.isValid() ? formatted(date, DateFormatter::MediumStyle) : QStringLiteral("Unknown");
}

QString FRMediaTrackInfo::filenamerecorddate() const
{
    const QDateTime date = value(TrackKey::Date).toDateTime();
    return date.isValid() ? formatted(date, DateFormatter::ShortStyle) : QStringLiteral("Saved");
}

double FRMediaTrackInfo::datesort() const
{
    const QDateTime date = value(TrackKey::Date).toDateTime();
    return double((date.isValid() ? date : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch()) / 1000.0;
}

int FRMediaTrackInfo::durationsort() const { return value(TrackKey::Duration).toInt(); }

QString FRMediaTrackInfo::duration() const
{
    const int n = durationsort();
    if (n == 0)
        return QStringLiteral("Unknown");
    if (n < 0)
        return QStringLiteral("--");
    if (n < 60)
        return tr("%1 Second%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
    return tr("%1 Minute%2").arg(n / 60).arg(n < 120 ? QString() : QStringLiteral("s"));
}

QString FRMediaTrackInfo::label() const
{
    switch (value(TrackKey::LabelPreset).toInt()) {
    case 0:
    case 7:
    case 8:
        return keyOrBlank(TrackKey::CustomLabel).toString();
    case 1: return tr("Podcast");
    case 2: return tr("Interview");
    case 3: return tr("Lecture");
    case 4: return tr("Idea");
    case 5: return tr("Meeting");
    case 6: return tr("Memo");
    default: return {};
    }
}

QString FRMediaTrackInfo::makeSearchText() const
{
    {
        std::lock_guard lock(mLock);
        if (!mInfo.contains(TrackKey::Date))
            return searchTextOf(textOf(TrackKey::TrackName), textOf(TrackKey::Artist), textOf(TrackKey::AlbumName));
    }
    // A voice memo is found by the texts its row shows (each getter takes the lock itself).
    return searchTextOf(recorddate(), label(), duration());
}

const QString &FRMediaTrackInfo::searchText() const
{
    std::call_once(mSearchOnce, [this] { mSearchBlob = makeSearchText(); });
    return mSearchBlob;
}

bool FRMediaTrackInfo::matchesSearchFor(const QString &query) const
{
    return searchText().contains(query.toLower());
}

QString FRMediaTrackInfo::description() const
{
    QStringList parts;
    const QVariantMap all = info();
    for (auto it = all.begin(); it != all.end(); ++it)
        parts << it.key() + QStringLiteral(" = ") + it.value().toString();
    return QStringLiteral("{") + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
}
