#include "ResourceFork.h"

#include <cstring>

namespace ResourceFork {

namespace {

quint32 be32(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}
quint32 be24(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return quint32(p[0]) << 16 | quint32(p[1]) << 8 | p[2];
}
quint16 be16(const QByteArray &b, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData()) + at;
    return quint16(p[0] << 8 | p[1]);
}

} // namespace

std::optional<QByteArray> resource(const QByteArray &fork, const char (&type)[5], int id, QString *error)
{
    const auto fail = [&](const char *text) -> std::optional<QByteArray> {
        if (error)
            *error = QString::fromLatin1(text);
        return std::nullopt;
    };
    const qint64 size = fork.size();
    // Whether [at, at + length) lies inside the fork (64-bit sums: no wrap-around).
    const auto inside = [size](qint64 at, qint64 length) { return at >= 0 && length >= 0 && at + length <= size; };
    if (!inside(0, 16))
        return fail("The resource fork is too short.");
    const qint64 dataOffset = be32(fork, 0);
    const qint64 mapOffset = be32(fork, 4);
    const qint64 dataLength = be32(fork, 8);
    const qint64 mapLength = be32(fork, 12);
    if (!inside(dataOffset, dataLength) || !inside(mapOffset, mapLength) || mapLength < 30)
        return fail("The resource fork's header points outside it.");
    const qint64 typeList = mapOffset + be16(fork, mapOffset + 24);
    if (!inside(typeList, 2))
        return fail("The resource fork's type list lies outside it.");
    // The count is stored less one; 0xFFFF means none.
    const int types = (be16(fork, typeList) + 1) & 0xFFFF;
    for (int t = 0; t < types; ++t) {
        const qint64 entry = typeList + 2 + qint64(t) * 8;
        if (!inside(entry, 8))
            return fail("The resource fork's type list is cut short.");
        if (std::memcmp(fork.constData() + entry, type, 4) != 0)
            continue;
        const int count = (be16(fork, entry + 4) + 1) & 0xFFFF;
        const qint64 references = typeList + be16(fork, entry + 6);
        for (int r = 0; r < count; ++r) {
            const qint64 reference = references + qint64(r) * 12;
            if (!inside(reference, 12))
                return fail("The resource fork's reference list is cut short.");
            if (qint16(be16(fork, reference)) != id)
                continue;
            const qint64 at = dataOffset + be24(fork, reference + 5);
            if (!inside(at, 4) || at + 4 > dataOffset + dataLength)
                return fail("A resource lies outside the fork's data.");
            const qint64 length = be32(fork, at);
            if (!inside(at + 4, length) || at + 4 + length > dataOffset + dataLength)
                return fail("A resource is longer than the fork's data.");
            return fork.mid(at + 4, length);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ResourceFork
