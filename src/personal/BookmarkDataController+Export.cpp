// The bookmarks list's exports: addresses opened in the browser, and drags and Copy as text,
// linked rich text and ".webloc" files written by the window's export engine.

#include "personal/BookmarkDataController.h"

#include "personal/BookmarkDownload.h"

#include "interfaces/FileOpener.h"
#include "interfaces/HTMLTextConverter.h"
#include "interfaces/WindowInterface.h"
#include "shell/VarnekLogger.h"

#include <algorithm>

#include <QUrl>
#include <QMimeData>

bool BookmarkDataController::isOpenable(const QString &url)
{
    // Tolerant as a browser's address bar is: "<" or a blank in a query is encoded, not refused.
    const QUrl address(url, QUrl::TolerantMode);
    if (!address.isValid() || address.host().isEmpty())
        return false;
    const QString scheme = address.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp");
}

void BookmarkDataController::bookmarkDoubleClick()
{
    const QList<FRBookmarkInfoPtr> selected = getSelectedBookmarks();
    if (selectedRows().isEmpty())
        return;
    for (qsizetype i = 0; i < selected.size() && i < kMaxOpened; ++i) {
        const QString url = selected.at(i)->url();
        // A page's address from the device may name anything; only web pages are opened.
        if (!isOpenable(url)) {
            VarnekLog("Not opening \"%s\"", qUtf8Printable(url));
            continue;
        }
        FileOpener::opener()->openURL(url);
    }
}

QList<FRBookmarkInfoPtr> BookmarkDataController::namedCopies(const QList<FRBookmarkInfoPtr> &bookmarks)
{
    QList<FRBookmarkInfoPtr> copies;
    for (const FRBookmarkInfoPtr &listed : bookmarks) {
        const FRBookmarkInfoPtr bookmark = FRBookmarkInfo::infoWithInfo(listed->info());
        bookmark->makeUniqueFileName(copies);
        copies.append(bookmark);
    }
    return copies;
}

BookmarkDataController::DragContents BookmarkDataController::writeRows(const QList<int> &rows)
{
    DragContents drag;
    mPathsToSave.clear();
    if (rows.isEmpty())
        return drag;
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<FRBookmarkInfoPtr> dragged;
    for (int row : std::as_const(sorted))
        if (row >= 0 && row < mDisplayed.size())
            dragged.append(mDisplayedSnapshot->records.at(mDisplayed.at(row)));
    mPathsToSave = namedCopies(dragged);
    QString html;
    for (const FRBookmarkInfoPtr &bookmark : std::as_const(mPathsToSave)) {
        if (!html.isEmpty()) {
            drag.text += QLatin1Char('\n');
            html += QStringLiteral("<br>");
        }
        drag.text += bookmark->url();
        html += QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(bookmark->url().toHtmlEscaped(), bookmark->label().toHtmlEscaped());
        drag.promisedFiles.append(bookmark->uniqueFileName());
    }
    drag.hasRows = !mPathsToSave.isEmpty();
    if (drag.hasRows)
        drag.rtf = HTMLTextConverter::converter()->rtfFromHTML(html);
    return drag;
}

QList<DownloadItem> BookmarkDataController::selectedDownloadItems() const
{
    return BookmarkDownload::itemsFor(namedCopies(getSelectedBookmarks()));
}

QList<DownloadItem> BookmarkDataController::promisedItems() const
{
    return BookmarkDownload::itemsFor(mPathsToSave);
}

QStringList BookmarkDataController::namesOfPromisedFilesDroppedAtDestination(const QString &folder)
{
    if (mPathsToSave.isEmpty() || !mWindow)
        return {};
    return mWindow->downloadFiles(promisedItems(), folder, true, true);
}

bool BookmarkDataController::tableViewWriteRowsWithIndexesToPasteboard(QObject *, const QList<int> &rows,
                                                                       QMimeData *pasteboard)
{
    const DragContents contents = writeRows(rows);
    if (!contents.hasRows)
        return false;
    pasteboard->setText(contents.text);
    if (!contents.rtf.isEmpty())
        pasteboard->setData(QStringLiteral("text/rtf"), contents.rtf);
    return true;
}
