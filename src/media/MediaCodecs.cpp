// The program's side of the audio export and the Opus decode: each call loads the codec module
// the first time any of them is asked for, then goes through its table. Without the module
// every export fails with the loader's reason and the rest of the program runs as before.

#include "media/AudioExport.h"
#include "media/ConvertToWav.h"
#include "media/MediaCodecsModule.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <dlfcn.h>

namespace {

const char kModuleName[] = "libquillon-media-codecs.so";

void logLine(const char *line)
{
    VarnekLog("%s", line);
}

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

struct Module
{
    const QuillonMediaCodecs *table = nullptr;
    QString failure;
};

// Beside the program's bin/ as lib/, where the build tree and an installation both put it,
// else wherever the system's library search finds it. Loaded once for the process and never
// unloaded: a worker may still be inside it at quit.
Module load()
{
    Module module;
    const QString beside = QDir::cleanPath(executableFolder() + QStringLiteral("/../lib/") + QLatin1String(kModuleName));
    const QByteArray path = QFileInfo::exists(beside) ? QFile::encodeName(beside) : QByteArray(kModuleName);
    void *image = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!image) {
        const char *why = dlerror();
        module.failure = QStringLiteral("the audio codecs could not be loaded: %1").arg(QString::fromLocal8Bit(why ? why : path.constData()));
    } else if (auto *entry = reinterpret_cast<QuillonMediaCodecsEntry *>(dlsym(image, QUILLON_MEDIA_CODECS_ENTRY)); !entry) {
        module.failure = QStringLiteral("%1 lacks its entry point").arg(QFile::decodeName(path));
    } else if (const QuillonMediaCodecs *table = entry(&logLine); !table || table->size != sizeof(QuillonMediaCodecs)) {
        module.failure = QStringLiteral("%1 was built for another version of Quillon").arg(QFile::decodeName(path));
    } else {
        module.table = table;
    }
    if (!module.table)
        VarnekLog("%s", qUtf8Printable(module.failure));
    return module;
}

const Module &codecs()
{
    static const Module module = load();
    return module;
}

} // namespace

namespace AudioExport {

bool canExport(const QString &path, const char *formats)
{
    const Module &module = codecs();
    return module.table && module.table->canExport(path, formats);
}

Outcome exportToMpeg4Audio(const QString &input, const char *formats, const QString &output,
                           const std::function<bool()> &keepGoing, QString *error)
{
    const Module &module = codecs();
    if (!module.table) {
        if (error)
            *error = module.failure;
        return Outcome::Failed;
    }
    return module.table->exportToMpeg4Audio(input, formats, output, keepGoing, error);
}

} // namespace AudioExport

void make_wav_header(unsigned char header[kWavHeaderSize], int64_t frames)
{
    if (const Module &module = codecs(); module.table)
        module.table->makeWavHeader(header, frames);
    else
        std::memset(header, 0, kWavHeaderSize);
}

int convertToWav(const char *inputPath, const char *outputPath)
{
    const Module &module = codecs();
    return module.table ? module.table->convertToWav(inputPath, outputPath) : 1;
}

void setConvertToWavDither(bool enabled)
{
    if (const Module &module = codecs(); module.table)
        module.table->setConvertToWavDither(enabled);
}
