#include "media/MediaKinds.h"

MediaKindCategory categoryForMediaKind(int64_t kind, bool fromDatabase)
{
    const QString music = QStringLiteral("MUSIC");
    switch (kind) {
    case 0:
    case 1:
        return {music};
    case 2:
    case 32:
    case 33:
    case 36:
    case 64:
    case 128:
    case 1024:
    case 32770:
    case 0x200002:
        return {QStringLiteral("VIDEO")};
    case 4:
    case 6:
    case 0x200000:
        return {QStringLiteral("PODCAST")};
    case 8:
        return {QStringLiteral("AUDIOBOOK")};
    case 0x4000:
    case 0x100000:
    case 0x100001:
    case 0x400000:
        return {};
    case 0x800000:
        if (fromDatabase)
            return {};
        return {music, false, true};
    case 0x800004:
        if (fromDatabase)
            return {QStringLiteral("PODCAST"), true};
        return {music, false, true};
    default:
        return {music, false, true};
    }
}
