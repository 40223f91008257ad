#include "platform/ProgramModules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace

void *ProgramModules::entry(const char *fileName, const char *entryName, QString *failure)
{
    const QString beside = QDir::cleanPath(executableFolder() + QStringLiteral("/../lib/") + QLatin1String(fileName));
    const QByteArray path = QFileInfo::exists(beside) ? QFile::encodeName(beside) : QByteArray(fileName);
    void *image = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!image) {
        const char *why = dlerror();
        *failure = QStringLiteral("%1 could not be loaded: %2")
                       .arg(QLatin1String(fileName), QString::fromLocal8Bit(why ? why : path.constData()));
        return nullptr;
    }
    void *found = dlsym(image, entryName);
    if (!found)
        *failure = QStringLiteral("%1 lacks its entry point").arg(QFile::decodeName(path));
    return found;
}
