// The media list's drags, copies and double-clicks: rows handed to the window's export
// engine with names unique among the rows of the same drag.

#include "media/iTunesDataController.h"

#include "device/AppController.h"
#include "device/DownloadItem.h"
#include "interfaces/WindowInterface.h"
#include "media/VoicemailDownload.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QStandardPaths>
#include <QMimeData>

namespace {

DownloadItem itemFor(const MediaRow &row)
{
    if (row.call)
        return DownloadItem::of(std::make_shared<VoicemailDownload>(row.call));
    const QString location = row.fileLocation();
    DownloadItem item = DownloadItem::media(location.startsWith(QLatin1Char('/')) ? location : QLatin1Char('/') + location,
                                            row.uniqueFileName());
    // A book the device keeps as a folder reaches this computer as one file.
    item.zipFolder = row.category() == QLatin1String("AUDIOBOOK") && location.startsWith(QLatin1String("/Books/"));
    return item;
}

} // namespace

QString iTunesDataController::deviceClass() const
{
    const QString name = mApp ? mApp->deviceClassOrDefault() : QString();
    return name.isEmpty() ? QStringLiteral("iPhone") : name;
}

bool iTunesDataController::writeRows(const QList<int> &rows)
{
    mPathsToSave.clear();
    QList<int> ordered = rows;
    std::sort(ordered.begin(), ordered.end());
    QStringList names;
    QList<FRCallInfoPtr> calls;
    for (int index : std::as_const(ordered)) {
        if (index < 0 || index >= mShown.size())
            continue;
        const MediaRow &row = mShown.at(index);
        if (!row.hasAudio())
            continue;
        if (row.call) {
            row.call->makeUniqueFileName(calls);
            calls.append(row.call);
        } else {
            row.track->makeUniqueFileName(names);
        }
        names.append(row.uniqueFileName());
        mPathsToSave.append(row);
    }
    return !mPathsToSave.isEmpty();
}

QList<DownloadItem> iTunesDataController::promisedItems() const
{
    QList<DownloadItem> items;
    for (const MediaRow &row : mPathsToSave)
        items.append(itemFor(row));
    return items;
}

QList<DownloadItem> iTunesDataController::selectedDownloadItems() const
{
    QList<DownloadItem> items;
    for (const MediaRow &row : getSelectedItems())
        items.append(itemFor(row));
    return items;
}

QList<QVariantMap> iTunesDataController::dragItems() const
{
    QList<QVariantMap> maps;
    for (const MediaRow &row : mPathsToSave)
        maps.append(row.track ? row.track->info() : row.call->info());
    return maps;
}

QStringList iTunesDataController::namesOfPromisedFilesDroppedAtDestination(const QString &folder)
{
    if (!mWindow || mPathsToSave.isEmpty())
        return {};
    return mWindow->downloadFiles(promisedItems(), folder, true, true);
}

QString iTunesDataController::copyRowText(const QList<int> &rows) const
{
    QStringList numbers;
    for (int index : rows)
        if (index >= 0 && index < mShown.size() && mShown[index].call)
            numbers.append(mShown[index].call->CallNumber());
    return numbers.join(QLatin1Char('\n'));
}

void iTunesDataController::exportTo(const QList<MediaRow> &rows, const QString &folder)
{
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        VarnekLog("Couldn't create folder at %s", qUtf8Printable(folder));
        return;
    }
    QList<DownloadItem> items;
    for (const MediaRow &row : rows)
        items.append(itemFor(row));
    if (mWindow && !items.isEmpty())
        mWindow->downloadFiles(items, folder, true, true);
}

void iTunesDataController::doubleClick()
{
    if (selectedRows().isEmpty() || !mWindow)
        return;
    const QList<MediaRow> selected = getSelectedItems();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (selected.size() == 1 && selected.first().isPDF()) {
        mWindow->setSendToPreview();
        exportTo(selected, QDir(documents).filePath(tr("PDFs From %1").arg(deviceClass())));
    } else if (mWindow->isWatchableMode()) {
        mWindow->setSendToPreview();
        exportTo(selected, QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))
                               .filePath(tr("From %1").arg(deviceClass())));
    } else if (mWindow->isPlayableMusicMode()) {
        playTracks();
        mWindow->updatePlaybackUI();
        emit playbackChanged();
    } else {
        mWindow->setRevealDownload();
        exportTo(selected, QDir(documents).filePath(tr("Books From %1").arg(deviceClass())));
    }
}

bool iTunesDataController::tableViewCopyRowTextWithIndexesToPasteboard(QObject *, const QList<int> &rows,
                                                                       QMimeData *pasteboard)
{
    const QString text = copyRowText(rows);
    if (text.isEmpty())
        return false;
    pasteboard->setText(text);
    return true;
}
