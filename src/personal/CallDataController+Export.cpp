// The calls list's exports: the tab-separated call text of Copy, drags, Export and
// double-clicks on several rows, and the call-back of a double-click on one.

#include "personal/CallDataController.h"

#include "personal/ListFolders.h"

#include "device/AppController.h"
#include "interfaces/FileOpener.h"
#include "interfaces/WindowInterface.h"
#include "shell/VarnekLogger.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <QMimeData>

QString CallDataController::saveName()
{
    return QCoreApplication::translate("CallDataController", "Call History.txt");
}

QString CallDataController::exportText(const QList<FRCallInfoPtr> &calls) const
{
    QStringList lines;
    lines.reserve(calls.size());
    for (const FRCallInfoPtr &call : calls)
        lines.append(call->CallDetails());
    return lines.join(QLatin1Char('\n'));
}

CallDataController::DragContents CallDataController::writeRows(const QList<int> &rows)
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    mPathsToSave = rowsFor(sorted);
    mExportData = exportText(mPathsToSave);
    return {mExportData, !mPathsToSave.isEmpty()};
}

QStringList CallDataController::namesOfPromisedFilesDroppedAtDestination(const QString &folder)
{
    if (mPathsToSave.isEmpty())
        return {};
    return AppController::saveDataFile(mExportData, saveName(), folder, true);
}

QString CallDataController::callBackURL(const FRCallInfo &call)
{
    const QString number = call.CallNumber();
    const QString provider = call.CallProvider().toString();
    if (provider.startsWith(QLatin1String("com.skype"))) {
        // Skype names are not numbers: the number as shown, only made safe for a URL.
        const QByteArray encoded = QUrl::toPercentEncoding(number);
        return encoded.isEmpty() ? QString() : QStringLiteral("skype:") + QString::fromLatin1(encoded);
    }
    QString digits;
    for (const QChar c : number)
        if (c.isLetterOrNumber())
            digits += c;
    if (digits.isEmpty() || number == QLatin1String("Unknown"))
        return {};
    // No "//": after it a number such as 192.168.1.1 would be read as a host name.
    const bool video = call.CallFlags() & 16;
    return (video ? QStringLiteral("facetime:") : QStringLiteral("tel:"))
        + QString::fromLatin1(QUrl::toPercentEncoding(digits));
}

void CallDataController::doubleClick()
{
    if (selectedRows().isEmpty())
        return;
    const QList<FRCallInfoPtr> calls = getSelectedItems();
    if (calls.isEmpty())
        return;
    if (calls.size() == 1) {
        const QString url = callBackURL(*calls.first());
        if (url.isEmpty()) {
            VarnekLog("No number to call back");
            return;
        }
        FileOpener::opener()->openURL(url);
        return;
    }
    const QString folder = ListFolders::documents("calls");
    if (folder.isEmpty())
        return;
    const QStringList written = AppController::saveDataFile(mExportData, saveName(), folder, true);
    if (!written.isEmpty())
        FileOpener::opener()->openFile(QDir(folder).filePath(written.first()));
}

bool CallDataController::tableViewWriteRowsWithIndexesToPasteboard(QObject *, const QList<int> &rows, QMimeData *pasteboard)
{
    const DragContents contents = writeRows(rows);
    if (!contents.hasRows)
        return false;
    pasteboard->setText(contents.text);
    return true;
}
