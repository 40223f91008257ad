#include "media/RingtoneParser.h"

#include "media/MediaCounts.h"
#include "media/PropertyListCopy.h"
#include "platform/PropertyList.h"

QList<FRMediaTrackInfoPtr> RingtoneParser::getTracks(AppController &controller)
{
    QList<FRMediaTrackInfoPtr> tracks = getTracksFromPropertyList(
        controller, QStringLiteral("/iTunes_Control/iTunes/Ringtones.plist"), QStringLiteral("/iTunes_Control/Ringtones"));
    tracks += getTracksFromPropertyList(controller, QStringLiteral("/Purchases/Ringtones.plist"),
                                        QStringLiteral("/Purchases"));
    return tracks;
}

QList<FRMediaTrackInfoPtr> RingtoneParser::getTracksFromPropertyList(AppController &controller,
                                                                     const QString &devicePath, const QString &basepath)
{
    const QByteArray data = copyDevicePropertyList(controller, devicePath);
    return data.isEmpty() ? QList<FRMediaTrackInfoPtr>() : tracksFromPropertyListData(data, basepath);
}

QList<FRMediaTrackInfoPtr> RingtoneParser::tracksFromPropertyListData(const QByteArray &data, const QString &basepath)
{
    QList<FRMediaTrackInfoPtr> tracks;
    const std::optional<QVariant> root = PropertyList::fromData(data);
    if (!root)
        return tracks;
    const QVariantMap ringtones = root->toMap().value(QStringLiteral("Ringtones")).toMap();
    for (auto it = ringtones.begin(); it != ringtones.end(); ++it) {
        const QVariantMap entry = it.value().toMap();
        const QVariant isPrivate = entry.value(QStringLiteral("Private"));
        if (isPrivate.isValid() && isPrivate.toBool())
            continue;
        MediaCounts::add(QStringLiteral("RINGTONE"));
        const QString file = it.key();
        QVariantMap info{{TrackKey::Category, QStringLiteral("RINGTONE")},
                         {TrackKey::Location, basepath + QLatin1Char('/') + file},
                         {TrackKey::AlbumName, entry.value(QStringLiteral("Album")).toString()}};
        if (entry.contains(QStringLiteral("Artist")))
            info.insert(TrackKey::Artist, entry.value(QStringLiteral("Artist")).toString());
        if (!entry.contains(QStringLiteral("Name")))
            continue;
        const QString name = entry.value(QStringLiteral("Name")).toString();
        info.insert(TrackKey::TrackName, name);
        info.insert(TrackKey::UniqueFileName, FRMediaTrackInfo::fixFileName(name, file));
        tracks.append(FRMediaTrackInfo::infoWithInfo(info));
    }
    return tracks;
}
