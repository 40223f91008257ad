// Writes a whole demo device into a simulated device's folder, for trying Quillon by hand:
//   demo_media_device <device folder>     (docs/simulated-device.md)
// The media area (songs, videos, a podcast PDF, books, ringtones, voice memos), the photo
// library (albums, a burst, trashed and edited photos, a video, thumbnail files), voicemail
// in the device's personal data, and a device.plist unless the folder has one. device.plist
// is written last, so a folder inside the watched one attaches only once it is whole.

#include "MediaFixtures.h"
#include "PhotoFixtures.h"
#include "TestHome.h"

#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>

QString fixturePath(const QString &relativePath)
{
    return QStringLiteral(QUILLON_FIXTURES_DIR "/") + relativePath;
}

namespace {

// Thumbnail slots of soft colour blends, one colour per photo, in place of the tests' pixel
// patterns (which are made to be compared, not looked at).
QByteArray blendSlots(int count, int slotSize)
{
    static const int hues[][3] = {{31, 8, 4}, {4, 20, 31}, {6, 28, 8}, {31, 24, 2}, {20, 4, 28}, {2, 26, 26}, {28, 14, 20}};
    QByteArray bytes(qsizetype(count) * slotSize, '\0');
    for (int slot = 0; slot < count; ++slot) {
        const int *hue = hues[slot % 7];
        char *base = bytes.data() + qsizetype(slot) * slotSize;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 120; ++x) {
                const double t = (x + y) / 238.0;
                const int r = int(hue[0] * (1 - t) + 31 * t * 0.3);
                const int g = int(hue[1] * (1 - t * 0.5));
                const int b = int(hue[2] * (0.5 + t * 0.5));
                const quint16 word = quint16((r << 10) | (g << 5) | b);
                base[(y * 120 + x) * 2] = char(word & 0xff);
                base[(y * 120 + x) * 2 + 1] = char(word >> 8);
            }
        }
    }
    return bytes;
}

bool writePhotos(const QString &media)
{
    const PhotoFixtures::Library library = PhotoFixtures::demoLibrary();
    if (!PhotoFixtures::writeLibrary(media, library))
        return false;
    const QString thumbs = media + QStringLiteral("/PhotoData/Thumbnails/");
    const int count = int(library.assets.size());
    return PhotoFixtures::writeFile(thumbs + QStringLiteral("4031.ithmb"), blendSlots(count - 1, PhotoFixtures::kSlot4031)) &&
           PhotoFixtures::writeFile(thumbs + QStringLiteral("120x120.ithmb"), blendSlots(count, PhotoFixtures::kSlot120));
}

// Three voicemails in the personal data a backup hands over; the third has no recording.
bool writeVoicemail(const QString &device)
{
    const QString folder = device + QStringLiteral("/personal/HomeDomain/Library/Voicemail");
    const QString path = folder + QStringLiteral("/voicemail.db");
    QFile::remove(path);
    if (!QDir().mkpath(folder))
        return false;
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db,
                                 "CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY, date INTEGER, sender TEXT, "
                                 "duration INTEGER, flags INTEGER);"
                                 "INSERT INTO voicemail VALUES(1, 1767261600, '+1 555 0101', 21, 1);"
                                 "INSERT INTO voicemail VALUES(2, 1767348000, '+1 555 0102', 8, 0);"
                                 "INSERT INTO voicemail VALUES(3, 1767434400, '+1 555 0103', 34, 0);",
                                 nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok && MediaFixtures::writeFile(folder + QStringLiteral("/1.amr"), QByteArray("#!AMR\n")) &&
           MediaFixtures::writeFile(folder + QStringLiteral("/2.amr"), QByteArray("#!AMR\n"));
}

bool writeDevicePlist(const QString &device)
{
    const QString path = device + QStringLiteral("/device.plist");
    if (QFileInfo::exists(path))
        return true;
    const QVariantMap plist{
        {QStringLiteral("Interface"), QStringLiteral("USB")},
        {QStringLiteral("Paired"), true},
        {QStringLiteral("Values"),
         QVariantMap{{QStringLiteral("DeviceName"), QStringLiteral("Demo Phone")},
                     {QStringLiteral("DeviceClass"), QStringLiteral("iPhone")},
                     {QStringLiteral("UniqueDeviceID"), QStringLiteral("demo-phone")},
                     {QStringLiteral("ProductType"), QStringLiteral("iPhone9,3")},
                     {QStringLiteral("ProductVersion"), QStringLiteral("10.2")},
                     {QStringLiteral("BuildVersion"), QStringLiteral("14C92")},
                     {QStringLiteral("PhoneNumber"), QStringLiteral("+1 555 0100")}}},
        {QStringLiteral("Domains"),
         QVariantMap{{QStringLiteral("com.apple.mobile.backup"), QVariantMap{{QStringLiteral("Version"), QStringLiteral("2.0")}}}}},
    };
    const QString staging = device + QStringLiteral("/.device.plist");
    return PropertyList::toFile(plist, staging, PropertyList::Format::Xml) && QFile::rename(staging, path);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <device folder>\n", argv[0]);
        return 2;
    }
    const QString device = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString media = device + QStringLiteral("/media");
    const struct
    {
        const char *what;
        bool ok;
    } steps[] = {
        {"the media", MediaFixtures::writeDemoMedia(media)},
        {"the photos", writePhotos(media)},
        {"the voicemail", writeVoicemail(device)},
        {"device.plist", writeDevicePlist(device)},
    };
    for (const auto &step : steps) {
        if (!step.ok) {
            std::fprintf(stderr, "could not write %s into %s\n", step.what, qPrintable(device));
            return 1;
        }
    }
    std::printf("wrote %s\n", qPrintable(device));
    return 0;
}
