// libFuzzer entry point for the photo catalogue reader: any database bytes either read into
// a catalogue whose records and albums hang together or are refused, never a crash. The
// normal test run replays the corpus (tests/fixtures/photos/corpus/catalogue) through it.

#include "media/FRPhotoInfo.h"
#include "media/PhotoCatalogue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Photos.sqlite"));
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    PhotoCatalogueReader reader;
    int polls = 0;
    // Hostile row counts end at a bound instead of running the fuzzer out of time.
    reader.stop = [&polls] { return ++polls > 100000; };
    reader.fileExists = [](const QString &path) { return path.size() % 2 == 0; };
    const std::optional<PhotoCatalogue> catalogue = reader.read(path);
    if (!catalogue)
        return 0;
    int index = 0;
    for (const RecordFields &info : catalogue->photos) {
        const FRPhotoInfo photo(info);
        if (photo.index() != index++)
            abort();
        // Every listed path stays inside the media area.
        for (const QString &part : photo.origFile().split(QLatin1Char('/'))) {
            if (part == QLatin1String(".."))
                abort();
        }
        (void)photo.fileName();
        (void)photo.date();
        (void)photo.makeUniqueFileName({photo.uniqueFileName()});
    }
    for (const PhotoAlbumEntry &album : catalogue->albums) {
        if (album.name.isEmpty() || album.ids.isEmpty())
            abort();
    }
    if (catalogue->numCameraPhotos > catalogue->photos.size())
        abort();
    return 0;
}
