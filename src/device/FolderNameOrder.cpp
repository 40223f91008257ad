#include "device/FolderNameOrder.h"

#include "device/FileAccessSupport.h"
#include "device/FileNameBytes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A folded name is kept as bytes whose order is the code-unit order of its UTF-16 form:
// a unit below 0x80 is one byte, any other three (0x80 plus its top two bits, then two
// groups of seven). So ASCII names, nearly all of them, key at one byte a character, and
// every comparison is a comparison of bytes.
void appendUnit(std::string &keys, char16_t unit)
{
    if (unit < 0x80) {
        keys.push_back(char(unit));
        return;
    }
    keys.push_back(char(0x80 | (unit >> 14)));
    keys.push_back(char((unit >> 7) & 0x7f));
    keys.push_back(char(unit & 0x7f));
}

struct Keyed
{
    uint64_t head;      // the key's 8 bytes after the folder's common prefix, big-endian
    uint32_t key;       // offset of the key in `keys`
    uint32_t keyLength;
    uint32_t name;      // index in the listing
    int32_t decoded;    // index in `decoded` for names beyond ASCII, else -1
};

uint64_t headOf(std::string_view key, size_t from)
{
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i)
        head = (head << 8) | (from + i < key.size() ? uchar(key[from + i]) : 0u);
    return head;
}

} // namespace

QStringList FolderNameOrder::sortedVisibleNames(const FileAccess::RawFolderNames &raw)
{
    std::vector<Keyed> keyed;
    keyed.reserve(raw.size());
    QStringList decoded; // names beyond ASCII, decoded for their fold already
    std::string keys;
    keys.reserve(raw.bytes.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string_view child = raw.at(i);
        if (!FileAccess::isVisibleName(child) || child.find('/') != std::string_view::npos)
            continue;
        const size_t at = keys.size();
        int32_t decodedAt = -1;
        if (std::all_of(child.begin(), child.end(), [](char c) { return uchar(c) < 0x80; })) {
            // For ASCII the fold is the lower case.
            keys.resize(at + child.size());
            char *out = keys.data() + at;
            for (const char c : child)
                *out++ = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
        } else {
            decoded << FileNameBytes::decode(child.data(), qsizetype(child.size()));
            decodedAt = int32_t(decoded.size() - 1);
            const QString fold = decoded.constLast().toCaseFolded();
            for (const QChar unit : fold)
                appendUnit(keys, unit.unicode());
        }
        keyed.push_back({0, uint32_t(at), uint32_t(keys.size() - at), uint32_t(i), decodedAt});
    }
    auto keyOf = [&keys](const Keyed &entry) { return std::string_view(keys.data() + entry.key, entry.keyLength); };

    // Names of one folder often share a beginning ("IMG_0"): the 8 bytes after it settle
    // nearly every comparison without looking at the keys themselves.
    size_t common = keyed.empty() ? 0 : keyed.front().keyLength;
    for (const Keyed &entry : keyed) {
        const std::string_view first = keyOf(keyed.front()), key = keyOf(entry);
        const size_t length = std::min({common, key.size(), first.size()});
        common = size_t(std::mismatch(first.begin(), first.begin() + ptrdiff_t(length), key.begin()).first - first.begin());
    }
    for (Keyed &entry : keyed)
        entry.head = headOf(keyOf(entry), common);

    auto nameOf = [&](const Keyed &entry) {
        if (entry.decoded >= 0)
            return decoded.at(entry.decoded);
        const std::string_view bytes = raw.at(entry.name);
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    };
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        if (a.head != b.head)
            return a.head < b.head;
        const int order = keyOf(a).compare(keyOf(b));
        if (order != 0)
            return order < 0;
        // Names alike but for case.
        if (a.decoded < 0 && b.decoded < 0)
            return raw.at(a.name) < raw.at(b.name);
        return nameOf(a) < nameOf(b);
    });

    QStringList names;
    names.reserve(qsizetype(keyed.size()));
    for (const Keyed &entry : keyed)
        names << nameOf(entry);
    return names;
}
