#include "media/TrackFields.h"

#include "media/FRMediaTrackInfo.h"

template <typename Visit> bool TrackFields::visitSet(Visit visit) const
{
    // In key order, as a dictionary would list them.
    const struct {
        const QString &key;
        const QString &value;
        Bit bit;
    } entries[] = {
        {TrackKey::AlbumName, mAlbum, kAlbum},
        {TrackKey::Artist, mArtist, kArtist},
        {TrackKey::Category, mCategory, kCategory},
        {TrackKey::Location, mLocation, kLocation},
        {TrackKey::PDF, mCategory, kPDF},
        {TrackKey::TrackName, mTitle, kTitle},
        {TrackKey::Type, mType, kType},
    };
    for (const auto &entry : entries) {
        if (has(entry.bit) && visit(entry.key, entry.value))
            return true;
    }
    return false;
}

const QString *TrackFields::find(const QString &key) const
{
    const QString *found = nullptr;
    visitSet([&](const QString &constant, const QString &value) {
        // The keys asked for are nearly always the very constants the fields are named by.
        if (!(key.constData() == constant.constData() && key.size() == constant.size()) &&
            key != constant)
            return false;
        found = &value;
        return true;
    });
    return found;
}

void TrackFields::addTo(QVariantMap &map) const
{
    visitSet([&](const QString &key, const QString &value) {
        map.insert(key, value);
        return false;
    });
}
