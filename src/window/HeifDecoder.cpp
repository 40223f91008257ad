#include "HeifDecoder.h"

#include "HeifModule.h"
#include "platform/ProgramModules.h"
#include "platform/RegularFile.h"
#include "shell/VarnekLogger.h"

#include <QFile>

#include <unistd.h>

namespace {

// Loaded the first time a picture is decoded; null (logged once) when it cannot be.
const QuillonHeifDecoder *heifModule()
{
#ifdef QUILLON_HAVE_LIBHEIF
    static const QuillonHeifDecoder *const table = [] {
        QString failure;
        const auto entry = reinterpret_cast<QuillonHeifEntry *>(
            ProgramModules::entry("libquillon-heif.so", QUILLON_HEIF_ENTRY, &failure));
        const QuillonHeifDecoder *found = entry ? entry() : nullptr;
        if (entry && (!found || found->size != sizeof(QuillonHeifDecoder))) {
            failure = QStringLiteral("libquillon-heif.so was built for another version of Quillon");
            found = nullptr;
        }
        if (!found)
            VarnekLog("HEIC pictures cannot be decoded: %s", qUtf8Printable(failure));
        return found;
    }();
    return table;
#else
    return nullptr;
#endif
}

} // namespace

bool HeifDecoder::looksLikeHeif(const QByteArray &data)
{
    if (data.size() < 12 || data.mid(4, 4) != "ftyp")
        return false;
    const QByteArray brand = data.mid(8, 4);
    for (const char *heif : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
        if (brand == heif)
            return true;
    return false;
}

QImage HeifDecoder::decode(const QByteArray &data, bool applyTransformations)
{
    if (!looksLikeHeif(data))
        return {};
    const QuillonHeifDecoder *decoder = heifModule();
    return decoder ? decoder->decode(data, applyTransformations) : QImage();
}

int HeifDecoder::orientation(const QByteArray &data)
{
    if (!looksLikeHeif(data))
        return 0;
    const QuillonHeifDecoder *decoder = heifModule();
    return decoder ? decoder->orientation(data) : 0;
}

std::optional<QSize> HeifDecoder::storedSize(const QString &path)
{
    // Its first box says whether it is one, before the module is loaded for it; a pipe in a
    // file's place is never waited on.
    const RegularFile::Descriptor file(RegularFile::openForReading(path));
    QByteArray head(12, '\0');
    if (file.fd < 0 || ::read(file.fd, head.data(), size_t(head.size())) != head.size() || !looksLikeHeif(head))
        return std::nullopt;
    const QuillonHeifDecoder *decoder = heifModule();
    int width = 0, height = 0;
    if (!decoder || !decoder->storedSize(QFile::encodeName(path).constData(), &width, &height))
        return std::nullopt;
    return QSize(width, height);
}
