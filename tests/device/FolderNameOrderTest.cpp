// The browser's order of a folder's names, made from the listed bytes, against the same order
// made the plain way: every name decoded, folded and compared as UTF-16.

#include "device/FileAccessSupport.h"
#include "platform/FileNameBytes.h"
#include "device/FolderNameOrder.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

FolderNames rawOf(const std::vector<std::string> &names)
{
    FolderNames raw;
    for (const std::string &name : names) {
        raw.spans.push_back({uint32_t(raw.bytes.size()), uint32_t(name.size())});
        raw.bytes += name;
    }
    return raw;
}

QStringList sortedNames(const std::vector<std::string> &names)
{
    const FolderNames sorted = FolderNameOrder::sortedVisibleNames(rawOf(names));
    QStringList decoded;
    for (size_t i = 0; i < sorted.size(); ++i)
        decoded << sorted.name(i);
    return decoded;
}

QStringList plainOrder(const std::vector<std::string> &names)
{
    QStringList shown;
    for (const std::string &bytes : names) {
        const QString name = FileNameBytes::decode(bytes.data(), qsizetype(bytes.size()));
        if (FileAccess::isVisibleName(name) && !name.contains(QLatin1Char('/')))
            shown << name;
    }
    std::sort(shown.begin(), shown.end(), [](const QString &a, const QString &b) {
        const int order = QStringView(a.toCaseFolded()).compare(QStringView(b.toCaseFolded()));
        return order < 0 || (order == 0 && a < b);
    });
    return shown;
}

} // namespace

TEST(FolderNameOrder, SortsTheListedBytesAsThePlainFoldedOrder)
{
    const struct
    {
        const char *name;
        std::vector<std::string> names;
    } cases[] = {
        {"case and accents", {"beta.txt", "Alpha", "alpha", "ALPHA", "\xc3\xa9t\xc3\xa9", "f", "\xc3\x89T\xc3\x89", "e", "Zeta"}},
        // U+1F600 is a surrogate pair: below U+FFFD by code unit, above it by code point.
        {"beyond the first plane", {"\xf0\x9f\x98\x80", "\xef\xbf\xbd", "\xee\x80\x80", "z"}},
        // ß folds to "ss"; the Kelvin sign to "k".
        {"folds that change length", {"stra\xc3\x9f" "e", "strasse", "strasf", "strasr", "\xe2\x84\xaa", "k", "K", "j"}},
        {"bytes that are no UTF-8", {"a\xff", "a\xfe", "A\xff", "a", "\xff", "b\xc3"}},
        {"hidden and refused", {".", "..", ".metadata_file", "x.qn_resource_file", "a/b", "", ".dot", "plain"}},
        // Alike far past the common beginning, or ending inside it.
        {"long common beginnings", {"IMG_0000000000b", "IMG_0000000000A", "IMG_000000000", "IMG_", "img_0", "IMG_0000000000a",
                                    "IMG_00000000001", "IMG_0\xc3\xa9", "IMG_0\xc3\x89"}},
        // Keys take three bytes a UTF-16 unit beyond ASCII: longer than the names they key.
        {"keys longer than the names", {"\xc3\xa9\xc3\xa9", "\xc3\xa0", "\xc3\x89\xc3\x89", "ab", "AB", "\xc3\xa9" "a", "b"}},
        {"one name", {"only"}},
        {"nothing shown", {".metadata_file"}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(sortedNames(test.names), plainOrder(test.names));
    }

    // A camera folder out of order, as a host lists it.
    std::vector<std::string> camera;
    for (int i = 0; i < 3000; ++i) {
        const int n = (i * 7919) % 3000;
        camera.push_back((n % 3 ? "IMG_" : "img_") + std::to_string(n) + (n % 2 ? ".JPG" : ".heic"));
    }
    EXPECT_EQ(sortedNames(camera), plainOrder(camera));

    // Names alike far past their common beginning, in no order: most heads are shared.
    std::vector<std::string> screenshots;
    for (int i = 0; i < 2000; ++i) {
        const int n = (i * 7919) % 2000;
        screenshots.push_back("Screenshot 2024-0" + std::to_string(1 + n % 3) + "-01 at 10." + std::to_string(n / 3)
                              + (n % 2 ? ".PNG" : ".png"));
    }
    EXPECT_EQ(sortedNames(screenshots), plainOrder(screenshots));
}
