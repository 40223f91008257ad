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

struct TrackFields {
    QString album, artist, category, location, title, type;

    void setAlbum(QString text) { set(album, std::move(text), kAlbum); }
    void setArtist(QString text) { set(artist, std::move(text), kArtist); }
    void setCategory(QString text) { set(category, std::move(text), kCategory); }
    void setLocation(QString text) { set(location, std::move(text), kLocation); }
    void setTitle(QString text) { set(title, std::move(text), kTitle); }
    void setType(QString text) { set(type, std::move(text), kType); }
    void setPDF() { present |= kPDF; }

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
        present |= bit;
    }
    bool has(Bit bit) const { return present & bit; }
    // Calls visit(key, value) for each value set, in key order, until it returns true.
    template <typename Visit> bool visitSet(Visit visit) const;

    uint8_t present = 0;
};
