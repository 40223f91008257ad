#pragma once
// One photo or video of the device's photo library: a thin record over the photo dictionary
// the catalogue reader fills (PhotoKey below), with the texts and sort keys of the photo
// table's rows, the search test, the names a photo is exported under, its albums and where
// its thumbnail lies in the device's thumbnail files.
//
// A library holds tens of thousands of these, so the dictionary is kept as one block of
// entries in key order (RecordFields), as the catalogue reader makes it, not as a map with a
// node per entry.
//
// A record is complete before anyone shows it: the reader sets its albums and the search
// text is made in the constructor, so a listed record never changes and may be read by any
// thread without a lock. Thumbnails are not kept here (media/PhotoThumbnails.h reads them).
//
// Ownership: shared (FRPhotoInfoPtr); the photo list and its snapshots hold the records.

#include "messages/RecordFields.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class FRPhotoInfo;
using FRPhotoInfoPtr = std::shared_ptr<const FRPhotoInfo>;

namespace PhotoKey {
inline const QString PhotoID = QStringLiteral("Photo ID");
inline const QString FileName = QStringLiteral("File Name");
inline const QString OrigFile = QStringLiteral("Orig File");
inline const QString FullFile = QStringLiteral("Full File");
inline const QString UniqueFileName = QStringLiteral("Unique File Name");
inline const QString FinalFileName = QStringLiteral("Final File Name");
inline const QString Index = QStringLiteral("Index");
inline const QString Width = QStringLiteral("Width");
inline const QString Height = QStringLiteral("Height");
inline const QString Duration = QStringLiteral("Duration");
inline const QString DateTaken = QStringLiteral("Date Taken");
inline const QString Burst = QStringLiteral("Burst");
inline const QString Cam = QStringLiteral("Cam");
inline const QString Orphan = QStringLiteral("Orphan");
inline const QString CamThumbOffset = QStringLiteral("Cam Thumb Offset");
inline const QString CamThumbOffsetLarge = QStringLiteral("Cam Thumb Offset Large");
inline const QString CamThumbOffset7 = QStringLiteral("Cam Thumb Offset 7");
inline const QString CamThumbOffset711 = QStringLiteral("Cam Thumb Offset 711");
inline const QString CamThumbOffset9 = QStringLiteral("Cam Thumb Offset 9");
} // namespace PhotoKey

class FRPhotoInfo
{
public:
    // `albums`: the names of the albums the photo belongs to (none: empty).
    explicit FRPhotoInfo(const QVariantMap &info, const QStringList &albums = {});
    explicit FRPhotoInfo(RecordFields info, const QStringList &albums = {});
    static FRPhotoInfoPtr infoWithInfo(const QVariantMap &info, const QStringList &albums = {})
    {
        return std::make_shared<const FRPhotoInfo>(info, albums);
    }
    static FRPhotoInfoPtr infoWithFields(RecordFields info, const QStringList &albums = {})
    {
        return std::make_shared<const FRPhotoInfo>(std::move(info), albums);
    }

    QVariantMap info() const { return mInfo.toMap(); }
    // The value of a key, or the text "Unknown" when the dictionary lacks it.
    QVariant keyOrBlank(const QString &key) const;

    QVariant photoID() const { return mInfo.value(PhotoKey::PhotoID); }
    QString fileName2() const { return keyOrBlank(PhotoKey::FileName).toString(); }
    // The unedited file, relative to the media area.
    QString origFile() const { return keyOrBlank(PhotoKey::OrigFile).toString(); }
    QString uniqueFileName() const { return keyOrBlank(PhotoKey::UniqueFileName).toString(); }
    QString makeFileName() const { return uniqueFileName(); }
    QString finalFileName() const { return keyOrBlank(PhotoKey::FinalFileName).toString(); }
    // The row's export key.
    QString keyString() const { return keyOrBlank(PhotoKey::Index).toString(); }
    int index() const { return keyOrBlank(PhotoKey::Index).toInt(); }
    int width() const { return keyOrBlank(PhotoKey::Width).toInt(); }
    int height() const { return keyOrBlank(PhotoKey::Height).toInt(); }
    // Whole seconds; a database's negative or non-numeric duration reads as 0, a huge one as INT_MAX.
    int duration() const;
    double camThumbOffset() const { return keyOrBlank(PhotoKey::CamThumbOffset).toDouble(); }
    double camThumbOffsetLarge() const { return keyOrBlank(PhotoKey::CamThumbOffsetLarge).toDouble(); }
    double camThumbOffset7() const { return keyOrBlank(PhotoKey::CamThumbOffset7).toDouble(); }
    double camThumbOffset711() const { return keyOrBlank(PhotoKey::CamThumbOffset711).toDouble(); }
    double camThumbOffset9() const { return keyOrBlank(PhotoKey::CamThumbOffset9).toDouble(); }
    bool hasCamThumbOffset() const { return mInfo.contains(PhotoKey::CamThumbOffset); }
    qint64 burstCode() const { return keyOrBlank(PhotoKey::Burst).toLongLong(); }
    QDateTime dateTaken() const { return mInfo.value(PhotoKey::DateTaken).toDateTime(); }
    // The exported file relative to the media area (":" stands for "/"); "Error" without one.
    QString fullFile() const;
    QString fileLocation() const { return fullFile(); }
    bool isCameraItem() const { return mInfo.contains(PhotoKey::Cam); }
    bool isOrphan() const { return mInfo.contains(PhotoKey::Orphan); }
    bool isSyncedVideo() const { return mInfo.contains(QStringLiteral("Video")); }
    // Exported by copying its "Full File" (every photo of this catalogue).
    bool isJPGItem() const { return !mInfo.contains(QStringLiteral("Offset")) && !isSyncedVideo(); }
    // A video by its exported file's extension, which also sizes its thumbnail's trim.
    bool isMovie() const;
    // A burst member that carries the burst badge: a pick type without the bit of value 8.
    bool showsBurstBadge() const { return burstCode() != 0 && !(burstCode() & 8); }
    // A burst member that was not picked (neither bit 8 nor bit 16).
    bool isUnpickedBurst() const { return burstCode() != 0 && !(burstCode() & (8 | 16)); }

    // The table's cells.
    QString fileName() const;
    QString date() const;
    QString sortFileName() const { return fileName2(); }
    // Later dates are greater, a missing date is the oldest; equal dates order by file name.
    int compare(const FRPhotoInfo &other) const;

    // Whether the (case-insensitive) query occurs in the name cell's text.
    bool matchesSearchFor(const QString &query) const;

    const QStringList &albums() const { return mAlbums; }
    bool hasAlbumList() const { return !mAlbums.isEmpty(); }
    bool isInAlbums(const QStringList &names) const;

    // A file name for exports: "/" and ":" made "_", then ".JPG" appended unless the result
    // has a known photo or video extension.
    static QString fixFileName(const QString &name);
    // This record's export name made unique (ignoring case) against the names already
    // chosen for the same export: "x.JPG", then "x-1.JPG", "x-1-2.JPG", ...
    QString makeUniqueFileName(const QStringList &chosen) const;

private:
    RecordFields mInfo;
    QStringList mAlbums;
    QString mSearchBlob;
};
