#pragma once
// The export engine: copies what the user takes off the device (device files and folders,
// media files, records such as notes, bookmarks, voicemail and contacts) into a folder on
// this computer. Every list reaches it through the window's downloadFiles().
//
// Two halves. downloadFiles() on the main thread gives every item its final name (unique
// within the batch; a clash with an existing file is made unique or asked about with the
// replace sheet) from this computer's files alone, and starts one worker. The worker asks the
// device everything: whether a lone item is a symbolic link, the sizes, then the contents:
// each item made whole in a hidden folder beside its final name (".quillon-download-…", noted
// with OwnTemporaries) and moved there in one rename. So a failed, cancelled or killed
// transfer leaves nothing under a final name but the items it finished, an item being
// replaced keeps its old content until its replacement is whole, and a file that took a new
// item's name meanwhile is never replaced (the item takes the next free name). The worker
// tests the stop before each request of its walks, so after a Cancel at most the item under
// way is written.
//
// Order of a transfer: downloadFiles -> (replace sheet -> answer -> downloadFiles again)* ->
// worker runs (running(), bytes in AppController::bytesTransferred) -> worker ends: its error
// sheet (if any) is reported, the running flag cleared, finished() emitted on the main thread
// -> the window's poll calls finishTransfer(), which hands the written files to the desktop
// (FileOpener) as the send-to flags say.
//
// Threads: every public call on the main thread, except the read-only progress getters (any
// thread). One transfer at a time; the worker is waited for when the engine goes, and by the
// quit, within the quit's bound for the lists' loads (LoadThreads).

#include "device/AskedFor.h"
#include "device/DownloadItem.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AppController;
class LoadThreads;
class TransferWindow;

class DownloadEngine : public QObject
{
    Q_OBJECT

public:
    DownloadEngine(AppController &device, TransferWindow &window, QObject *parent = nullptr);
    ~DownloadEngine() override;

    // Names the items and starts the worker. The final file names, or an empty list when nothing starts now (the replace sheet, empty input, a
    // transfer already running). A lone symbolic link is refused by the worker: nothing is
    // written, and finished() comes as for any copy.
    QStringList downloadFiles(const QList<DownloadItem> &items, const QString &path, bool makeUnique, bool atRoot);
    // For drags out: copies the items into `folder` with unique names and waits (turning the
    // event loop, so the window stays live and shows progress) until the worker ends. The
    // paths written, or empty when the copy failed or was cancelled.
    QStringList downloadAndWait(const QList<DownloadItem> &items, const QString &folder, bool atRoot);

    // A name not present in `folder`: "-1", "-2", ... before the extension, up to "-9999".
    static QString createUniqueNameForDownload(const QString &name, const QString &folder);
    // The name made unique within the batch (case-insensitively against `taken`), counting
    // the suffix in `counter` over the whole call.
    static QString uniqueInBatch(const QString &name, const QStringList &taken, int &counter);
    // A device name as a local file name: '/' and NUL cannot be part of one, and "", "." and
    // ".." name no file of their own.
    static QString localNameFor(const QString &name);
    static bool isReadOnlyFile(const QString &path);

    // What happens to the files when the transfer succeeded.
    void setRevealDownload() { mRevealDownload = true; }
    void setSendToPreview() { mSendToPreview = mRevealDownload = true; }
    void setSendToEditor() { mSendToEditor = mRevealDownload = true; }
    // The files go to another application instead (send-to): `handOver` gets them once the
    // transfer succeeded, before and instead of any opening or revealing. One-shot: cleared by
    // the end of the next transfer, success or not.
    void setSendToiTunes(std::function<void(const QStringList &files)> handOver);
    void setRevealPath(const QString &path);
    // The end-of-transfer step (main thread, called by the poll once the worker ended):
    // takes the written files and opens, previews or reveals them.
    void finishTransfer();

    bool threadRunning() const { return mThreadRunning.load(); }
    // Cancels a copy still running and waits for its thread (the quit handler: the device
    // controller goes before this engine does), as long as the lists' loads are waited for.
    // False when it still runs then: it counts among the stragglers (LoadThreads), and what it
    // uses is kept until the program ends.
    bool stopAndWait();
    // The progress bar's maximum in 64 KiB blocks (set by the worker once it sized the items).
    double maximumBlocks() const { return mMaximumBlocks.load(); }
    // The paths the last transfer wrote (main thread, after finished()).
    QStringList writtenFiles() const;

signals:
    // The worker ended (main thread).
    void finished();

private:
    struct Accepted
    {
        DownloadItem item;
        QString name;
        bool replacing = false; // a file of that name exists and is replaced on success
    };
    void askReplace(const DownloadItem &item, const QString &name);
    void answerReplace(int button);
    void run(QList<Accepted> accepted, QString dest, bool atRoot);
    // The worker's first request: the link check of a lone device item.
    bool isLoneSymbolicLink(const QList<Accepted> &accepted, bool atRoot);
    // Writes one item; the path it went to (empty when nothing was written), its code in `result`.
    QString writeItem(const Accepted &accepted, const QString &dest, bool atRoot, int *result);
    // A media file written: its list's date for it (MetaDates) as its modification time.
    static void giveMediaDate(const QString &devicePath, const QString &localPath);
    void workerEnded(const QStringList &written);

    AppController &mDevice;
    TransferWindow &mWindow;
    std::shared_ptr<LoadThreads> mWorkers; // the worker, waited for to its very end
    std::atomic<bool> mThreadRunning{false};
    std::atomic<double> mMaximumBlocks{0};

    // The stored call (main thread), kept while the replace sheet asks.
    QList<DownloadItem> mCurrentDownloadFiles;
    AskedFor mCurrentAsked; // what the stored call was asked of
    QString mCurrentDownloadDest;
    bool mCurrentMakeUnique = false;
    bool mCurrentDownloadFromRoot = false;
    bool mReplaceAll = false;
    QHash<QString, QString> mCurrentJustNames;
    QSet<QString> mReplaceApproved; // keys the user chose Replace for
    int mAskedIndex = -1;
    bool mSheetOpen = false;

    bool mRevealDownload = false, mSendToPreview = false, mSendToEditor = false;
    std::function<void(const QStringList &)> mSendToiTunes;
    mutable std::mutex mWrittenLock;
    QStringList mWritten;       // mWrittenLock
    QStringList mFilesToReveal; // mWrittenLock
};
