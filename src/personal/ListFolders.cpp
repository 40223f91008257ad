#include "personal/ListFolders.h"

#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ListFolders::documents(const char *what)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        VarnekLog("Couldn't create %s folder at %s", what, qUtf8Printable(folder));
        return {};
    }
    return folder;
}

bool ListFolders::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}
