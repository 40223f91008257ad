#pragma once
// The messages list controller: loads the messages of one source (the connected device, a
// backup on disk, or a device's archive), cuts them into bubble parts, groups them into
// conversations, filters them by the selected conversations and the search text, and feeds
// the two models the window shows (the conversation tree and the bubble table). It answers
// ListControllerInterface for the window that owns it; the bubble cell, drags and the
// conversation view are its widget part (messages/ui).
//
// Snapshots: a load builds everything (messages, parts, conversations, the tree) on its
// worker as one immutable MessageSnapshot and hands it to the main thread, which swaps it in
// whole. No worker ever waits for the main thread, so no lock is held across such a wait.
// A live load is dropped when the device generation changed meanwhile; a backup or archive
// load when the list was flushed meanwhile.
//
// Filtering (conversations and search) runs on a worker over the current snapshot with a
// generation number: a newer pass or a cancel makes the running one stop at its next row,
// and rows found so far are handed over under a short lock while a 0.1 s timer redraws.
//
// Threads: the interface operations and the models are the main thread's; the record
// getters (totals, services, pictures, individualThread) any thread's. Workers are joined at
// destruction.

#include "extract/RecordSnapshot.h"
#include "interfaces/ListControllerInterface.h"
#include "messages/FRSMSInfo.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QModelIndexList>
#include <QObject>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

class AppController;
class DeviceBackup;
class FRMMSInfo;
class LoadThreads;
class QTimer;
class RecordTableModel;
class RecordTreeModel;
class MediaPlayer;
class MessagesTableModel;
class WindowInterface;

// What a load produced: the messages, their bubble parts in time order, the conversation
// rows (led by the "All" entries) and the sidebar tree.
struct MessageSnapshot
{
    QList<FRSMSInfoPtr> messages;
    QList<FRSMSInfoPtr> parts;
    QList<QVariantMap> allThreads;
    QList<QVariantMap> allThreadsNoAll;
    struct Node
    {
        QVariantMap values;
        QList<Node> children;
    };
    QList<Node> tree;
    bool hasMessages = false, hasWA = false, hasFB = false;
    QByteArray meImage; // the owner's picture, when the names know it
    // The number the owner's picture was looked up for; none: the connected device's.
    std::optional<QString> ownerPhone;
};
using MessageSnapshotPtr = std::shared_ptr<const MessageSnapshot>;

class SMSDataController : public QObject, public ListControllerInterface
{
public:
    // The table's one column holds the record itself (RecordTableModel::ValueRole).
    static inline const QString kRowColumn = QStringLiteral("SMSRow");
    // What the conversation list shows of a conversation: its name, and while a search runs
    // the number of its messages that match.
    static inline const QString kLabel = QStringLiteral("label");

    explicit SMSDataController(AppController *app = nullptr, WindowInterface *window = nullptr,
                               QObject *parent = nullptr);
    ~SMSDataController() override;

    Kind kind() const override { return Kind::Messages; }
    void setWindow(WindowInterface *window) { mWindow = window; }

    // --- Totals and services, set by the extraction (any thread) ---------------------------
    void setNumTotalSMS(int total);
    int numTotalSMS() const;
    void setHasMessages(bool has);
    void setHasWA(bool has);
    void setHasFB(bool has);
    // The load running now found WhatsApp's chats but could not read them (any thread).
    void setWhatsAppUnreadable(bool unreadable) { mWhatsAppUnreadable.store(unreadable); }
    bool hasMessages() const;
    bool hasWA() const;
    bool hasFB() const;
    void setWAImage(const QByteArray &image);
    void setFBImage(const QByteArray &image);
    QByteArray waImage() const;
    QByteArray fbImage() const;
    QByteArray meImage() const;
    // The list shows one conversation only (exactly one real conversation selected).
    virtual bool individualThread() const;
    void setIndividualThread(bool individual);
    // The key of the cache database of names and pictures of this source.
    QString cacheDBName() const;

    // --- Loading (main thread) -------------------------------------------------------------
    bool hasData() const override;
    void refreshSMS(bool reload) override;
    // The status line's count: the messages of the source.
    int itemCount(const QString &) const override { return numTotalSMS(); }
    void clearItemCount() override { setNumTotalSMS(0); }
    // A backup on disk, or an archive identifier; `selection` (conversations or records) is
    // selected again after the load.
    using Source = std::variant<std::shared_ptr<DeviceBackup>, QString>;
    void loadBackup(const Source &source, const QVariantList &selection = {});
    void flush() override;
    // Messages of a finished backup in its folder, read on a worker into the device's
    // archive by an instance no window shows (the backup folder watch's hand-over).
    void processSMSDataForThread(const QString &backupPath);
    bool isLoading() const { return mLoadsRunning.load() > 0; }
    int loadsRunning() const { return mLoadsRunning.load(); }
    int loadError() const { return mSMSError.load(); }
    MessageSnapshotPtr snapshot() const;

    // --- Conversations (main thread) -------------------------------------------------------
    // The sidebar selection: the conversation dictionaries of the selected tree nodes.
    void setCurrentThreads(const QList<QVariantMap> &threads);
    QList<QVariantMap> currentThreads() const { return mCurrentThreads; }
    QString individualThreadName() const;
    static QString individualThreadNumber(const QVariantMap &thread);
    static bool isAllMode(const QString &name);
    // The order of messages in a conversation: by time, equal seconds by remote id.
    static bool inTimeOrder(const FRSMSInfoPtr &a, const FRSMSInfoPtr &b);
    // The rows a message is shown in: itself in the one-row-per-message view, else its parts.
    static QList<FRSMSInfoPtr> rowsOf(const FRSMSInfoPtr &message, bool legacy);
    // After the tree was made anew: the nodes of the conversations chosen before, to be
    // chosen again.
    QModelIndexList threadIndexesToSelect() const;
    // Orders the conversations again (the order preference changed) and rebuilds the tree.
    void sortAndAddAll();
    // The preference of the conversations' order for this list's source (0 date, 1 name, 2 size).
    QString sortPreferenceKey() const;

    // --- Search and filtering --------------------------------------------------------------
    void beginSearch(const QString &text) override;
    bool isFinding() const override { return mSearching.load(); }
    void cancelFindString() override;
    // The rows of `threads` (all when empty) matching the search when `matchSearch`, from
    // the current snapshot, on the calling thread.
    QList<FRSMSInfoPtr> createSMSListing(const QList<QVariantMap> &threads, bool matchSearch) const;
    // The rows the table shows.
    QList<FRSMSInfoPtr> displayedRows() const;
    // How many filter passes are running, and rows a pass looked at (tests watch them).
    int passesRunning() const { return mPassesRunning.load(); }
    int64_t rowsExamined() const { return mRowsExamined.load(); }

    // --- Selection, printing, drags --------------------------------------------------------
    void setSelectedRows(const QList<FRSMSInfoPtr> &rows)
    {
        mSelectedRows = rows;
        ++mChosenPages;
    }
    // The chosen message shown whole (the one-row view): `writeOut` puts its attachments where
    // its page finds them, on a worker, for they are read from an archive or the phone's cache
    // that a run may be writing meanwhile; then `show` runs on the main thread, unless another
    // message was chosen since or the list was emptied. Main thread; never waits.
    void writeOutChosenMessage(std::function<void()> writeOut, std::function<void()> show);
    QList<FRSMSInfoPtr> getSelectedItems() const;
    int getSelectedItemsCount() const override { return int(getSelectedItems().size()); }
    // The rows Print and Save as PDF print; objectsForPrinting holds each under kRowColumn.
    QList<FRSMSInfoPtr> messagesForPrinting() const;
    QList<QVariantMap> objectsForPrinting() const override;
    bool hasThumbsInIt(const QList<FRSMSInfoPtr> &rows) const;
    // Copy: the rows of the messages table, or every shown message when `view` is the
    // conversation list, as text (and the picture when it is one), without the files.
    bool tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard) override;
    void tableBecameKey(QObject *view) override;
    void deleteItem(const FRSMSInfoPtr &item);
    // Puts a record back after an undone delete; false (nothing counted) when it was there.
    bool addBackItem(const FRSMSInfoPtr &item);
    bool deleteWillAffectOthers() const;
    int numDragging() const override { return mDragItemCount; }
    void setDragCount(int count) { mDragItemCount = count; }
    // The selected rows for the drag image: "mediaType", and "thumb" (picture bytes) for a
    // picture or video part with a thumbnail.
    QList<QVariantMap> dragItems() const override;

    // --- Exports -----------------------------------------------------------------------------
    // The conversation that names export files and PDF titles (one real thread, else none).
    void setExportConversation(const QList<QVariantMap> &threads);
    QString exportPerson() const { return mExportPerson; }
    // Writes `records` into `folder`: the document (named `fileName`, or "Messages with
    // <name>.<ext>" made unique) unless every record is an attachment, and the attachments
    // when `includeMedia` or there is no document. With `doubleClicked` a single voice note
    // goes to the temporary folder and its path to *play. The paths written; every failure is
    // described in *error (empty when none).
    QStringList exportMessages(const QList<FRSMSInfoPtr> &records, const QString &folder, const QString &fileName,
                               bool includeMedia, int format, bool doubleClicked, QString *error,
                               QString *play = nullptr);
    // Copy From: per conversation when several conversations and no message row are chosen
    // and "EXPORT_INDIVIDUAL_FILES" is on; the selection's file count and kinds; the name a
    // save panel offers; the export itself (every selected conversation whole, or the
    // selection into `fileName`).
    bool shouldGrabThreads() const override;
    int numberOfExportMessages(bool *hasMediaItems, bool *hasNonMediaItems, bool *isSingleMediaFile) const override;
    QString defaultExportName(int format) const override;
    QString exportMessages(const QString &folder, const QString &fileName, bool includeMedia, int format) override;
    // A PDF of an export, written later on a worker.
    struct PDFJob
    {
        QList<FRSMSInfoPtr> records;
        QString path, title, footer;
    };
    // Writes `jobs` on a worker under the window's progress: first the wait for their
    // pictures' thumbnails (its Skip ends only the wait), then each PDF, under its final name
    // once complete; a cancel stops before the next one. Failures are told in the window.
    // Main thread.
    void writePDFsOnThread(const QList<PDFJob> &jobs);
    // The double click: the selection into "Messages From iPhone" in the format of
    // "SMS_EXPORT_FORMAT2"; the files the window shows for viewing (never more than 20, and
    // only documents, pictures, audio, video, PDF and text). A lone voice note is written into
    // the temporary folder and played instead.
    QStringList doubleClickExport(QString *error);
    // The player of voice notes (not owned; none: they are shown for viewing like the rest).
    void setPlayer(MediaPlayer *player) { mPlayer = player; }
    void stopPlaying() override;

    // --- Thumbnails -------------------------------------------------------------------------
    void addToThumbQueue(const std::shared_ptr<FRMMSInfo> &part);
    void processThumbQueueOnThread();
    bool thumbsAreDone() const { return mThumbs->done.load(); }
    // Runs `work` on one of the list's workers, which the quit waits for, handing it the flag
    // the list raises when it ends; false when no thread could be had (nothing runs then).
    bool startThumbnailWork(std::function<void(const std::atomic<bool> &stop)> work);

    // --- PDF cancel -------------------------------------------------------------------------
    void cancelOperation() override { mOperationCancelled.store(true); }
    void clearCancel() { mOperationCancelled.store(false); }
    bool operationCancelled() const override { return mOperationCancelled.load(); }

    // --- Models (main thread) ---------------------------------------------------------------
    RecordTableModel *tableModel() const;
    RecordTreeModel *threadModel() const { return mThreadModel; }
    // Told after the rows or the conversations changed (the views reselect and redraw).
    std::function<void()> onRowsChanged, onThreadsChanged, onThumbnail;

    void terminate() override;

    // Builds the snapshot of `messages` (any thread): conversations, order, parts. Names
    // come from the caches of `device`; `live` counts sizes; the names used, with the
    // owner's WhatsApp and Messenger pictures, are copied to `dataLocation` (its caches and
    // archive) unless it is empty. The owner's picture is the one the names know for
    // `ownerPhone` (a backup's own number; empty: none), by default the connected device's.
    MessageSnapshotPtr buildSnapshot(const QList<FRSMSInfoPtr> &messages, const QString &device, bool live,
                                     const QString &orderKey, const QString &dataLocation = {},
                                     const std::optional<QString> &ownerPhone = std::nullopt) const;

private:
    void startWorker(std::function<void()> work);
    // Drops what the list let go of (a replaced snapshot, the rows it showed) on a worker: the
    // last reference to a million messages frees them for over a second, which on the main
    // thread froze the window at every reload of a large archive. Whatever still holds some
    // of them (a selection, a drag) frees those where it lets go.
    void releaseOffTheMainThread(MessageSnapshotPtr snapshot, QList<QList<FRSMSInfoPtr>> rows = {});
    void applySnapshot(const MessageSnapshotPtr &snapshot, const QVariantList &selection);
    void updateTable(const QVariantList &selection);
    void rebuildDisplayed();
    void startPass();
    void takeRows(uint64_t generation, bool final);
    // The conversation tree of the snapshot; with `matches` (conversation name -> matching
    // messages) only the conversations that have some, each with its count.
    void showConversations(const std::optional<QHash<QString, int>> &matches);
    // Copy From's export itself (exportMessages queues its PDFs around it).
    QString exportMessagesNow(const QString &folder, const QString &fileName, bool includeMedia, int format);
    // After a load of `device`: unreadable WhatsApp chats are told once a run for each device.
    void tellWhatsAppUnreadable(const QString &device);
    QList<FRSMSInfoPtr> processSMSData(DeviceBackup &backup, int *error);

    AppController *mApp;
    WindowInterface *mWindow;
    MessagesTableModel *mTableModel;
    RecordTreeModel *mThreadModel;
    QTimer *mSearchTimer;
    QTimer *mHandOver; // hands every row of a snapshot over when nothing filters them
    uint64_t mHandOverGeneration = 0;

    mutable std::mutex mLock; // the values below it
    int mNumTotalSMS = 0;
    bool mHasMessages = false, mHasWA = false, mHasFB = false, mIndividualThread = false;
    std::atomic<bool> mWhatsAppUnreadable{false};
    QList<PDFJob> *mQueuedPDFs = nullptr; // main thread: where an export puts its PDFs instead of writing them
    QSet<QString> mToldWhatsAppUnreadable; // main thread: the devices told so in this run
    QByteArray mWAImage, mFBImage, mMeImage;
    QString mThisControllersDB;
    MessageSnapshotPtr mSnapshot;
    QString mCurrentSearchString;

    std::mutex mBackupLock; // serialises backup and archive loads (never taken by the main thread)
    std::atomic<int> mSMSThreadRunning{0};
    // The phone generation of a load asked while one of it ran: it runs once that one ends,
    // whose result is then dropped. Main thread only.
    int mSMSReloadAfter = 0;
    std::atomic<int> mSMSError{0};
    std::atomic<int> mLoadsRunning{0};
    std::atomic<uint64_t> mLoadEpoch{0};
    std::atomic<bool> mIsiTunesBackup{false}, mIsArchive{false};

    QList<QVariantMap> mCurrentThreads;
    QList<FRSMSInfoPtr> mDisplayed;
    QList<FRSMSInfoPtr> mSelectedRows;
    uint64_t mChosenPages = 0; // main thread: raised at every choice, so an earlier page never shows
    int mDragItemCount = 0;
    QString mExportPerson, mExportNumber;

    // Filtering: the pass's generation, its rows so far, its state.
    std::atomic<uint64_t> mSearchGeneration{0};
    std::atomic<bool> mSearching{false};
    std::atomic<int> mPassesRunning{0};
    std::atomic<int64_t> mRowsExamined{0};
    mutable std::mutex mResultLock;
    uint64_t mResultGeneration = 0;   // mResultLock
    QList<FRSMSInfoPtr> mResultRows;  // mResultLock
    bool mResultFinal = false;        // mResultLock
    std::optional<QHash<QString, int>> mResultMatches; // mResultLock: per conversation, while searching
    std::optional<QHash<QString, int>> mShownMatches;  // what the conversation list shows
    QList<QVariantMap> mKeepThreads; // the conversations chosen when the tree was last made

    std::mutex queueLock;
    QList<std::shared_ptr<FRMMSInfo>> mThumbQueue; // queueLock
    // The thumbnail thread's own state, which it holds as well: when a quit's wait runs out
    // while the thread is inside the image converter, the list goes before the thread ends.
    struct ThumbState
    {
        std::atomic<bool> done{true};
        std::atomic<bool> stop{false};
    };
    const std::shared_ptr<ThumbState> mThumbs = std::make_shared<ThumbState>();
    std::atomic<bool> mOperationCancelled{false};
    std::atomic<bool> mTerminating{false};
    MediaPlayer *mPlayer = nullptr;

    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mWorkersLock;
    std::vector<Worker> mWorkers; // mWorkersLock
    std::shared_ptr<LoadThreads> mWorkerThreads; // what the quit waits for, no longer than its limit
};
