#include "device/FolderNameOrder.h"

#include "device/FileAccessSupport.h"
#include "platform/FileNameBytes.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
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

// Sixteen bytes a name: the sort moves these, and a folder has 100,000 of them.
struct Keyed
{
    uint64_t head; // the key's 8 bytes after the folder's common prefix, big-endian
    uint32_t name; // index in the listing, kWide set for a name beyond ASCII
    uint32_t key;  // ASCII: offset of the key in `keys` (as long as the name); else index in `wide`
};
constexpr uint32_t kWide = 0x80000000u;

// A name beyond ASCII: its key's place and its decoded form.
struct Wide
{
    uint32_t key;
    uint32_t keyLength;
    qsizetype decoded; // index in `decoded`
};

uint64_t headOf(std::string_view key, size_t from)
{
    if (from + 8 <= key.size()) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, key.data() + from, 8);
        return qFromBigEndian(bytes);
    }
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i)
        head = (head << 8) | (from + i < key.size() ? uchar(key[from + i]) : 0u);
    return head;
}

// Eight bytes at a time (a folder's names are most of the listing's work before its sort):
// whether any byte is beyond ASCII or a "/", and the lower case of the ASCII letters.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool hasSlash(uint64_t bytes)
{
    const uint64_t x = bytes ^ (kOnes * uchar('/'));
    return ((x - kOnes) & ~x & kHighBits) != 0;
}

uint64_t lowerAscii(uint64_t bytes)
{
    const uint64_t low = bytes & ~kHighBits;
    const uint64_t fromA = low + kOnes * (0x80 - 'A');     // top bit: at least 'A'
    const uint64_t pastZ = low + kOnes * (0x80 - 'Z' - 1); // top bit: beyond 'Z'
    const uint64_t upper = fromA & ~pastZ & ~bytes & kHighBits;
    return bytes | (upper >> 2); // 0x80 >> 2: the case bit
}

// Writes the lower case of `name` to `out`; tells whether it is ASCII and holds a "/".
void foldAscii(std::string_view name, char *out, bool &ascii, bool &slash)
{
    const size_t size = name.size();
    if (size < 8) {
        uint64_t any = 0;
        slash = false;
        for (size_t i = 0; i < size; ++i) {
            const char c = name[i];
            any |= uchar(c);
            slash = slash || c == '/';
            out[i] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
        }
        ascii = any < 0x80;
        return;
    }
    uint64_t any = 0;
    bool found = false;
    auto fold = [&](size_t at) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, name.data() + at, 8);
        any |= bytes;
        found = found || hasSlash(bytes);
        bytes = lowerAscii(bytes);
        std::memcpy(out + at, &bytes, 8);
    };
    size_t at = 0;
    for (; at + 8 <= size; at += 8)
        fold(at);
    if (at < size)
        fold(size - 8); // the last eight bytes, over some already done
    ascii = (any & kHighBits) == 0;
    slash = found;
}

// Orders by head a byte at a time from the lowest, each pass keeping the order of the one
// before, and skips the bytes every head shares: a folder listed in a host's hash order costs
// what one listed in order does, where comparisons of 100,000 names in no order are slow.
void sortByHead(std::vector<Keyed> &keyed)
{
    const size_t count = keyed.size();
    if (count < 2)
        return;
    std::vector<std::array<uint32_t, 256>> counts(8);
    for (const Keyed &entry : keyed) {
        for (size_t byte = 0; byte < 8; ++byte)
            ++counts[byte][(entry.head >> (8 * byte)) & 0xff];
    }
    std::vector<Keyed> sorted(count);
    for (size_t byte = 0; byte < 8; ++byte) {
        std::array<uint32_t, 256> &places = counts[byte];
        if (places[(keyed.front().head >> (8 * byte)) & 0xff] == count)
            continue;
        uint32_t next = 0;
        for (uint32_t &place : places)
            place = std::exchange(next, next + place);
        for (const Keyed &entry : keyed)
            sorted[places[(entry.head >> (8 * byte)) & 0xff]++] = entry;
        keyed.swap(sorted);
    }
}

} // namespace

FolderNames FolderNameOrder::sortedVisibleNames(FolderNames raw)
{
    std::vector<Keyed> keyed;
    keyed.reserve(raw.size());
    QStringList decoded; // names beyond ASCII, decoded for their fold already
    std::vector<Wide> wide;
    // ASCII names, nearly all of them, key at one byte a character: room for them all.
    std::string keys(raw.bytes.size(), '\0');
    size_t used = 0;
    auto makeRoom = [&](size_t length) {
        if (keys.size() < used + length)
            keys.resize(std::max(keys.size() * 2, used + length));
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string_view child = raw.at(i);
        if (!FileAccess::isVisibleName(child))
            continue;
        // One pass: the fold of an ASCII name is its lower case; a "/" refuses the name.
        makeRoom(child.size());
        bool ascii = true, slash = false;
        foldAscii(child, keys.data() + used, ascii, slash);
        if (slash)
            continue;
        const size_t at = used;
        if (ascii) {
            used += child.size();
            keyed.push_back({0, uint32_t(i), uint32_t(at)});
            continue;
        }
        decoded << FileNameBytes::decode(child.data(), qsizetype(child.size()));
        std::string units;
        for (const QChar unit : decoded.constLast().toCaseFolded())
            appendUnit(units, unit.unicode());
        makeRoom(units.size());
        std::copy(units.begin(), units.end(), keys.begin() + ptrdiff_t(at));
        used += units.size();
        wide.push_back({uint32_t(at), uint32_t(units.size()), decoded.size() - 1});
        keyed.push_back({0, uint32_t(i) | kWide, uint32_t(wide.size() - 1)});
    }
    auto keyOf = [&](const Keyed &entry) {
        if (entry.name & kWide) {
            const Wide &name = wide[entry.key];
            return std::string_view(keys.data() + name.key, name.keyLength);
        }
        return std::string_view(keys.data() + entry.key, raw.spans[entry.name].length);
    };

    // Names of one folder often share a beginning ("IMG_0"): the 8 bytes after it settle
    // nearly every comparison without looking at the keys themselves.
    size_t common = keyed.empty() ? 0 : keyOf(keyed.front()).size();
    for (const Keyed &entry : keyed) {
        const std::string_view first = keyOf(keyed.front()), key = keyOf(entry);
        const size_t length = std::min({common, key.size(), first.size()});
        common = size_t(std::mismatch(first.begin(), first.begin() + ptrdiff_t(length), key.begin()).first - first.begin());
    }
    for (Keyed &entry : keyed)
        entry.head = headOf(keyOf(entry), common);

    auto nameOf = [&](const Keyed &entry) {
        if (entry.name & kWide)
            return decoded.at(wide[entry.key].decoded);
        const std::string_view bytes = raw.at(entry.name);
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    };
    // By head first; names whose heads are alike then by their whole keys.
    sortByHead(keyed);
    auto byKey = [&](const Keyed &a, const Keyed &b) {
        const int order = keyOf(a).compare(keyOf(b));
        if (order != 0)
            return order < 0;
        // Names alike but for case.
        if (!((a.name | b.name) & kWide))
            return raw.at(a.name) < raw.at(b.name);
        return nameOf(a) < nameOf(b);
    };
    for (auto run = keyed.begin(); run != keyed.end();) {
        const auto end = std::find_if(run, keyed.end(), [&](const Keyed &entry) { return entry.head != run->head; });
        if (end - run > 1)
            std::sort(run, end, byKey);
        run = end;
    }

    // The bytes stay where the device put them; only their places take the new order.
    std::vector<FolderNames::Span> order;
    order.reserve(keyed.size());
    for (const Keyed &entry : keyed)
        order.push_back(raw.spans[entry.name & ~kWide]);
    raw.spans = std::move(order);
    return raw;
}
