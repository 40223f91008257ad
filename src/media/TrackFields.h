#pragma once
// The entries a catalogue reader gives a track (album, artist, category, location, title,
// file type, PDF), kept as members instead of a dictionary block of their own: a read makes
// tens of thousands of tracks, and the block was one allocation, and one free, a track. The
// PDF entry, when set, holds the category.
//
// A value never set is missing (the record answers "Unknown" for it); one set to a null text
// is present. Not thread-safe; a record never changes its fields after it is made.

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <utility>

class TrackFields
{
public:
    void setAlbum(QString text) { set(mAlbum, std::move(text), kAlbum); }
    void setArtist(QString text) { set(mArtist, std::move(text), kArtist); }
    void setCategory(QString text) { set(mCategory, std::move(text), kCategory); }
    void setLocation(QString text) { set(mLocation, std::move(text), kLocation); }
    void setTitle(QString text) { set(mTitle, std::move(text), kTitle); }
    void setType(QString text) { set(mType, std::move(text), kType); }
    void setPDF() { mPresent |= kPDF; }

    // The value stored under `key` (a TrackKey), or null when there is none.
    const QString *find(const QString &key) const;
    // Adds every value that is set to `map`.
    void addTo(QVariantMap &map) const;

private:
    enum Bit : uint8_t {
        kAlbum = 1,
        kArtist = 2,
        kCategory = 4,
        kLocation = 8,
        kTitle = 16,
        kType = 32,
        kPDF = 64
    };
    void set(QString &field, QString &&text, Bit bit)
    {
        field = std::move(text);
        mPresent |= bit;
    }
    bool has(Bit bit) const { return mPresent & bit; }
    // Calls visit(key, value) for each value set, in key order, until it returns true.
    template <typename Visit> bool visitSet(Visit visit) const;

    QString mAlbum, mArtist, mCategory, mLocation, mTitle, mType;
    uint8_t mPresent = 0;
};
