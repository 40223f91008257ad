// One libFuzzer entry point per target, chosen at build time (MEDIA_FUZZ_TARGET).

#include "CatalogueFuzz.h"

#include "media/BookParser.h"
#include "media/ITDBParser.h"
#include "media/MediaLibraryParser.h"
#include "media/RingtoneParser.h"
#include "media/VoiceMemoParser.h"
#include "media/iTunesParser.h"

#include <QFile>

QString fuzzFile(QTemporaryDir &dir, const QByteArray &bytes, const QString &name)
{
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
#if MEDIA_FUZZ_TARGET == 1
    (void)iTunesParser::tracksFromData(bytes);
#elif MEDIA_FUZZ_TARGET == 2
    QTemporaryDir dir;
    const QString path = fuzzFile(dir, bytes);
    if (!path.isEmpty()) {
        (void)ITDBParser::readTracks(path, path);
        (void)MediaLibraryParser::readTracks(path);
    }
#elif MEDIA_FUZZ_TARGET == 3
    QTemporaryDir dir;
    const QString path = fuzzFile(dir, bytes);
    if (!path.isEmpty()) {
        (void)VoiceMemoParser::readTracks(path, VoiceMemoParser::Generation::Older);
        (void)VoiceMemoParser::readTracks(path, VoiceMemoParser::Generation::Newer);
    }
#elif MEDIA_FUZZ_TARGET == 4
    (void)BookParser::tracksFromPropertyListData(bytes, QStringLiteral("/Books"));
    (void)RingtoneParser::tracksFromPropertyListData(bytes, QStringLiteral("/Purchases"));
#else
#error "MEDIA_FUZZ_TARGET names no target"
#endif
    return 0;
}
