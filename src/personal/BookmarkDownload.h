#pragma once
// A bookmark as the export engine writes it (device/DownloadItem.h): its ".webloc" file under
// the name the drag made unique. Holds its own copy of the record, so the listed bookmark
// keeps its names. Threads: the engine's (main thread for the names, its worker for the write).

#include "device/DownloadItem.h"
#include "personal/FRBookmarkInfo.h"

class BookmarkDownload : public DownloadRecord
{
public:
    explicit BookmarkDownload(const FRBookmarkInfoPtr &bookmark) : mBookmark(bookmark) {}

    static QList<DownloadItem> itemsFor(const QList<FRBookmarkInfoPtr> &bookmarks);

    QString keyString() const override { return mBookmark->keyString(); }
    QString uniqueFileName() const override { return mBookmark->uniqueFileName(); }
    uint64_t downloadSize() const override { return uint64_t(mBookmark->webloc().size()); }
    void setFinalFileName(const QString &name) override { mBookmark->setFinalFileName(name); }
    QString finalFileName() const override { return mBookmark->finalFileName(); }
    int writeDownload(const QString &path) override;

private:
    FRBookmarkInfoPtr mBookmark;
};
