#include "personal/BookmarkDownload.h"

#include "shell/VarnekLogger.h"

#include <QSaveFile>

QList<DownloadItem> BookmarkDownload::itemsFor(const QList<FRBookmarkInfoPtr> &bookmarks)
{
    QList<DownloadItem> items;
    for (const FRBookmarkInfoPtr &bookmark : bookmarks)
        if (bookmark)
            items.append(DownloadItem::of(std::make_shared<BookmarkDownload>(bookmark)));
    return items;
}

int BookmarkDownload::writeDownload(const QString &path)
{
    if (!mBookmark->info().contains(BookmarkKey::URL))
        return kNoContent;
    const QByteArray data = mBookmark->webloc();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        VarnekLog("Could not save the bookmark %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return kLocalWrite;
    }
    return 0;
}
