#include "media/iTunesParser.h"

#include "media/CatalogueCopy.h"
#include "media/MediaCounts.h"
#include "media/MediaKinds.h"
#include "media/SharedTexts.h"
#include "media/TextBlocks.h"
#include "media/TrackBatch.h"
#include "platform/RegularFile.h"
#include "shell/VarnekLogger.h"

#include <cstring>
#include <optional>

namespace {

// The smallest chunk headers the reader looks into.
constexpr uint64_t kSetHeader = 16;   // tag, header length, total length, type
constexpr uint64_t kListHeader = 12;  // tag, header length, track count
constexpr uint64_t kChunkHeader = 12; // tag, header length, total length
constexpr uint64_t kTrackNeeds = 212; // up to and including the media type
constexpr uint64_t kObjectHeader = 40;

// A track's string objects, read into slots before the record is made in key order.
enum Slot { kTitle, kLocation, kAlbum, kArtist, kType, kSlots };

class Reader
{
public:
    explicit Reader(const QByteArray &data) : mData(data), mSize(uint64_t(data.size())) {}

    uint64_t size() const { return mSize; }
    // Whether `length` bytes from `at` lie inside the file.
    bool inside(uint64_t at, uint64_t length) const { return at <= mSize && length <= mSize - at; }
    uint32_t u32(uint64_t at) const
    {
        const auto *p = reinterpret_cast<const unsigned char *>(mData.constData()) + at;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    bool tagIs(uint64_t at, const char *tag) const { return std::memcmp(mData.constData() + at, tag, 4) == 0; }
    QByteArray tag(uint64_t at) const
    {
        QByteArray t = mData.mid(qsizetype(at), 4);
        for (char &c : t)
            if (c < 0x20 || c > 0x7e)
                c = '?';
        return t;
    }
    // The bytes of a UTF-16 text of `length` bytes (an odd last byte left out).
    QByteArrayView utf16(uint64_t at, uint64_t length) const
    {
        return QByteArrayView(mData.constData() + at, qsizetype(length & ~uint64_t(1)));
    }

private:
    const QByteArray &mData;
    uint64_t mSize;
};

// The string objects a track keeps, by object type; -1 for the others.
int slotForObject(uint32_t type)
{
    switch (type) {
    case 1: return kTitle;
    case 2: return kLocation;
    case 3: return kAlbum;
    case 4: return kArtist;
    case 6: return kType;
    default: return -1;
    }
}

// The texts of one read: those that recur from track to track shared, the others written
// into shared blocks.
struct ReadTexts
{
    SharedTexts albums{SharedTexts::Utf16};
    SharedTexts artists{SharedTexts::Utf16};
    SharedTexts types{SharedTexts::Utf16};
    TextBlocks texts;
};

// Reads the tracks of one track list at `at`; false when the read must end.
bool readTrackList(const Reader &r, uint64_t at, TrackBatch &tracks, MediaCounts::Tally &counts,
                   ReadTexts &shared)
{
    if (!r.inside(at, kListHeader))
        return false;
    if (!r.tagIs(at, "mhlt")) {
        VarnekLog("should be mhlt, but it's %s\n", r.tag(at).constData());
        return false;
    }
    const uint32_t count = r.u32(at + 8);
    uint64_t position = at + r.u32(at + 4);
    for (uint32_t t = 0; t < count && r.inside(position, kChunkHeader); ++t) {
        const uint64_t header = r.u32(position + 4);
        const uint64_t total = r.u32(position + 8);
        if (total < kChunkHeader || total < header || !r.inside(position, total))
            return false;
        if (!r.tagIs(position, "mhit")) {
            VarnekLog("should be mhit, but it's %s\n", r.tag(position).constData());
            position += total;
            continue;
        }
        if (!r.inside(position, kTrackNeeds) || total < kTrackNeeds)
            return false;
        const uint32_t kind = r.u32(position + 208);
        const MediaKindCategory category = categoryForMediaKind(kind, false);
        if (category.other)
            VarnekLog("Other category ID: %d", int(kind));
        std::optional<QByteArrayView> strings[kSlots];
        const uint32_t objects = r.u32(position + 12);
        uint64_t object = position + header;
        for (uint32_t o = 0; o < objects && r.inside(object, kChunkHeader); ++o) {
            const uint64_t objectTotal = r.u32(object + 8);
            if (objectTotal < kChunkHeader || !r.inside(object, objectTotal))
                return false;
            if (!r.tagIs(object, "mhod")) {
                VarnekLog("should be mhod but it's %s\n", r.tag(object).constData());
                object += objectTotal;
                continue;
            }
            if (!r.inside(object, 16))
                return false;
            const int slot = slotForObject(r.u32(object + 12));
            if (slot >= 0) {
                if (!r.inside(object, kObjectHeader))
                    return false;
                const uint64_t length = r.u32(object + 28);
                if (!r.inside(object + kObjectHeader, length))
                    return false;
                strings[slot] = r.utf16(object + kObjectHeader, length);
            }
            object += objectTotal;
        }
        if (!category.category.isEmpty()) {
            counts.add(category.category);
            TrackFields fields;
            if (strings[kAlbum])
                fields.setAlbum(shared.albums.text(*strings[kAlbum]));
            if (strings[kArtist])
                fields.setArtist(shared.artists.text(*strings[kArtist]));
            fields.setCategory(category.category);
            if (strings[kLocation])
                fields.setLocation(shared.texts.fromUtf16(*strings[kLocation]));
            if (strings[kTitle])
                fields.setTitle(shared.texts.fromUtf16(*strings[kTitle]));
            if (strings[kType])
                fields.setType(shared.types.text(*strings[kType]));
            tracks.add(std::move(fields));
        }
        position += total;
    }
    return true;
}

} // namespace

QList<FRMediaTrackInfoPtr> iTunesParser::getTracks(AppController &controller)
{
    MediaCounts::reset();
    CatalogueCopy copy;
    const QString name = QStringLiteral("TunesDBTemp");
    if (copy.download(controller, QStringLiteral("/iTunes_Control/iTunes/iTunesDB"), name) != 0)
        return {};
    RegularFile file(copy.path(name));
    const std::optional<QByteArray> data = file.readAll();
    if (!data)
        return {};
    return tracksFromData(*data);
}

QList<FRMediaTrackInfoPtr> iTunesParser::tracksFromData(const QByteArray &data)
{
    MediaCounts::reset();
    MediaCounts::Tally counts;
    const Reader r(data);
    if (r.size() < 24)
        return {};
    if (!r.tagIs(0, "mhbd")) {
        VarnekLog("no mhbd\n");
        return {};
    }
    TrackBatch tracks;
    ReadTexts shared;
    const uint32_t sets = r.u32(20);
    uint64_t position = r.u32(4);
    for (uint32_t s = 0; s < sets && r.inside(position, kSetHeader); ++s) {
        if (!r.tagIs(position, "mhsd")) {
            VarnekLog("no mhsd\n");
            break;
        }
        const uint64_t header = r.u32(position + 4);
        const uint64_t total = r.u32(position + 8);
        if (total < kSetHeader || total < header)
            break;
        if (r.u32(position + 12) == 1 && !readTrackList(r, position + header, tracks, counts, shared))
            break;
        position += total;
    }
    return tracks.take();
}

int iTunesParser::numTracks(const QString &category)
{
    return MediaCounts::numTracks(category);
}
