#pragma once
// One item of the device's media catalogue (a song, video, podcast episode, audiobook, book,
// ringtone or voice memo): a thin record over the dictionary a catalogue reader built. It
// answers the media tables' column texts and sort keys, the search text, the device path of
// the file and the export file names.
//
// A catalogue holds tens of thousands of these. The entries a catalogue reader sets are
// members (TrackFields), and the readers make a read's records in shared blocks (TrackBatch);
// any other dictionary is kept as one block of entries in key order (RecordFields) rather
// than a map with a node per entry.
//
// A catalogue read makes tens of thousands of records that are mostly only listed, so the
// texts few of them are asked for are made on first use: the search text on the first
// search, and a record made from a catalogue's fields makes its export name
// ("Unique File Name") from its title and location whenever asked until one is set.
//
// Ownership: shared (std::shared_ptr), never copied. Threads: made on a load thread, then
// read on the main and search threads. The catalogue's fields never change; the search text
// is made once (std::call_once); only the two file names change afterwards, under the
// record's lock.

#include "media/TrackFields.h"
#include "messages/RecordFields.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace TrackKey {
inline const QString Category = QStringLiteral("Category");
inline const QString TrackName = QStringLiteral("Track Name");
inline const QString Artist = QStringLiteral("Artist");
inline const QString AlbumName = QStringLiteral("Album Name");
inline const QString Location = QStringLiteral("Location");
inline const QString FullLocation = QStringLiteral("FullLocation");
inline const QString Type = QStringLiteral("Type");
inline const QString PDF = QStringLiteral("PDF");
inline const QString Date = QStringLiteral("Date");
inline const QString Duration = QStringLiteral("Duration");
inline const QString LabelPreset = QStringLiteral("Label Preset");
inline const QString CustomLabel = QStringLiteral("Custom Label");
inline const QString UniqueFileName = QStringLiteral("Unique File Name");
inline const QString FinalFileName = QStringLiteral("Final File Name");
} // namespace TrackKey

class FRMediaTrackInfo;
using FRMediaTrackInfoPtr = std::shared_ptr<FRMediaTrackInfo>;

class FRMediaTrackInfo
{
public:
    explicit FRMediaTrackInfo(const QVariantMap &info);
    explicit FRMediaTrackInfo(TrackFields fields);
    FRMediaTrackInfo(const FRMediaTrackInfo &) = delete;
    FRMediaTrackInfo &operator=(const FRMediaTrackInfo &) = delete;

    static FRMediaTrackInfoPtr infoWithInfo(const QVariantMap &info);

    QVariantMap info() const;
    // The value, or "Unknown" when the key is missing.
    QVariant keyOrBlank(const QString &key) const;

    QString category() const;
    QString trackName() const;
    QString artist() const;
    QString albumName() const;
    QString trackNameSort() const { return trackName(); }
    QString artistSort() const { return artist(); }
    QString albumNameSort() const { return albumName(); }

    bool isPDF() const;
    bool isVoiceMemo() const;
    bool isVoicemail() const { return false; }
    QByteArray amr() const { return {}; }
    bool hasAMR() const { return false; }

    // The device path: the catalogue's ':' separators turned into '/', except for a voice
    // memo's "/Recordings…" path. Empty when there is no location.
    QString fileLocation() const;
    QString fullFileLocation() const;

    QString uniqueFileName() const;
    QString finalFileName() const;
    QString setFinalFileName(const QString &name);
    // Makes "Unique File Name" differ (ignoring case) from every name in `chosen`: "-N" goes
    // before the extension, N from 1.
    void makeUniqueFileName(const QStringList &chosen);
    void setUniqueFileName(const QString &name);

    // The export file name for a title and a device location: the title without ':', with
    // '/' as '_' and no '.' at either end, then the location's extension. A title that
    // cleans to nothing takes the device file's own name.
    static QString fixFileName(const QString &title, const QString &location);
    // `name` with "-N" before its extension until no name of `chosen` equals it (ignoring case).
    static QString uniqueAgainst(const QString &name, const QStringList &chosen);

    // Voice memo texts.
    QString recorddate() const;         // "Unknown" without a date
    QString filenamerecorddate() const; // "Saved" without a date
    double datesort() const;            // seconds since 1970; now when undated
    QString duration() const;
    int durationsort() const;
    QString label() const;
    QString labelsort() const { return label(); }

    bool matchesSearchFor(const QString &query) const;
    const QString &searchText() const;
    QString description() const;

private:
    QVariant value(const QString &key) const;
    QVariant stored(const QString &key) const; // mLock held
    QString textOf(const QString &key) const;  // mLock held
    QString exportNameFromTitle() const;       // mLock held
    QString makeSearchText() const;

    const TrackFields mFields;
    mutable std::mutex mLock;
    RecordFields mInfo; // mLock
    bool mNameFromTitle = false;
    mutable std::once_flag mSearchOnce;
    mutable QString mSearchBlob; // mSearchOnce
};
