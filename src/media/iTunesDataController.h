#pragma once
// The list of the media modes (music, videos, podcasts, audiobooks and books, ringtones,
// voice memos) and of voicemail, headless. It loads the device's catalogues on a worker
// (library, voice memos, books, ringtones) and the voicemail through the backup-based
// extraction on another, keeps the rows, shows those of the current mode that match the
// search through three table models (media, voice memos, voicemail), plays items with the
// installed MediaPlayer, and hands rows to the window's export engine for drags, copies and
// double-clicks. The widget part (media/ui/MediaListView) connects the tables to it.
//
// Threads: every member function on the main thread, except the CallListController
// operations, which extraction calls on its load threads. Workers get the device generation
// they started for and hand their results back through queued calls; a result of another
// generation is dropped before anything is appended or marked loaded. A worker never
// touches the shown rows.
//
// Playback: stopped -> playing <-> paused -> stopped. Each played item is first copied off
// the device into a local file named by the list (never by the device); the copy goes when
// its item stops. The end of an item plays the next play-list entry, except after a
// voicemail or a voice memo.

#include "interfaces/ListControllerInterface.h"
#include "media/MediaRow.h"
#include "personal/CallListController.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class AppController;
class DeviceBackup;
class LoadThreads;
class MediaPlayer;
class QTimer;
class RecordTableModel;
class WindowInterface;
struct DownloadItem;

class iTunesDataController : public QObject, public ListControllerInterface, public CallListController
{
    Q_OBJECT

public:
    enum class Table { Music, Recordings, Voicemail };
    // The row key that marks a row drawn dimmed (a voicemail without audio).
    static inline const QString kDimmedKey = QStringLiteral("dimmed");

    explicit iTunesDataController(AppController *controller, QObject *parent = nullptr);
    ~iTunesDataController() override;

    void setWindow(WindowInterface *window) { mWindow = window; }
    void setPlayer(MediaPlayer *player);
    RecordTableModel *model(Table table) const;
    Table currentTable() const { return mTable; }
    QString mode() const { return mMode; }

    // --- The list-controller interface ---------------------------------------------------------
    Kind kind() const override { return Kind::Media; }
    bool hasData() const override;
    void refreshTracks(const QString &mode, bool changeMode) override;
    void flushTracks() override;
    void beginSearch(const QString &text) override;
    bool isFinding() const override { return mSearching; }
    void cancelFindString() override;
    int getSelectedItemsCount() const override { return int(getSelectedItems().size()); }
    int getSelectedDeletableItemsCount() const override;
    void doubleClick() override;
    int numDragging() const override { return int(mPathsToSave.size()); }
    QList<QVariantMap> dragItems() const override;
    // The selected tracks, memos or voicemails as export items (Copy From, Send To Music).
    QList<DownloadItem> selectedDownloadItems() const override;
    bool canPause() const override { return mPlaying && !mPaused; }
    void stopPlaying() override;
    void terminate() override;

    // --- Voicemail rows (CallListController) ---------------------------------------------------
    QString archiveTableName() const override { return QStringLiteral("voicemail"); }
    QString cacheDBName() const override;
    void setNumTotalCalls(int total) override { mNumTotalCalls.store(total); }
    int numTotalCalls() const override { return mNumTotalCalls.load(); }
    // The status line's count of a mode: voicemails, voice memos, or the tracks of a category.
    int itemCount(const QString &mode) const override;
    void clearItemCount() override { setNumTotalCalls(0); }

    // --- The tables ----------------------------------------------------------------------------
    // The shown rows of the current table, in table order.
    QList<MediaRow> shownRows() const { return mShown; }
    QList<MediaRow> allRows() const { return mAll; }
    void setSelectedRows(const QList<int> &rows);
    // The rows chosen in the table shown, kept by its model with the rows they index.
    QList<int> selectedRows() const;
    // The selected rows, without voicemails that have no audio.
    QList<MediaRow> getSelectedItems() const;
    QList<QVariantMap> objectsForPrinting() const override;
    // Sorts the current table by a column identifier.
    void sortBy(const QString &column, Qt::SortOrder order);
    bool musicLoaded() const { return mMusicLoaded; }
    // Whether a library or voicemail load thread runs, and how many voicemail loads started.
    bool libraryLoadRunning() const;
    bool voicemailLoadRunning() const;
    int voicemailLoadsStarted() const;

    // A drag or Copy of the rows: each gets a name unique among those before it; voicemails
    // without audio stay out. YES when something was collected. The drop asks for the items
    // (promisedItems) and hands them to the export engine with the destination.
    bool writeRows(const QList<int> &rows);
    QList<DownloadItem> promisedItems() const;
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString &folder);
    // The caller numbers of voicemail rows, one per line.
    QString copyRowText(const QList<int> &rows) const;
    bool tableViewCopyRowTextWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard) override;

    // --- Playback ------------------------------------------------------------------------------
    void play();
    void togglePlaying();
    void togglePausePlaying();
    void next();
    void prev();
    bool isPlaying() const { return mPlaying; }
    bool isPaused() const { return mPaused; }
    std::optional<MediaRow> currentlyPlayingTrack() const;
    QList<MediaRow> playList() const { return mPlayList; }
    qsizetype playingIndex() const { return mPlayingIndex; }
    // The local copy of the item playing (empty while none is open).
    QString playingFile() const { return mOpenFile; }
    // Next and previous wait this long for more presses before they play (tests shorten it).
    void setStepDelay(int ms) { mStepDelayMs = ms; }

    // --- Archive window role -------------------------------------------------------------------
    // A backup on disk, or an archive's device identifier.
    using Source = std::variant<std::shared_ptr<DeviceBackup>, QString>;
    // Shows the voicemail of a backup on disk (an encrypted one must be unlocked, else it lists
    // nothing) or of an archive, read on a worker; `selection` (by call id) is selected again.
    void loadBackup(const Source &source, const QList<FRCallInfoPtr> &selection = {});
    bool backupLoadRunning() const { return mBackupLoadsRunning > 0; }
    // Lists the rows again (after an edit), selecting `select` (by call id).
    void updateTable(const std::optional<QList<MediaRow>> &select);
    // The item lists of a deleted voicemail and of one put back (the archive actions).
    void deleteItem(const FRCallInfoPtr &call);
    void addBackItem(const FRCallInfoPtr &call);
    // The voicemail of a finished backup (a folder on this computer), read into the archive of
    // its device on a thread of its own that the quit waits for as for a load; none starts once
    // the list was terminated. processVoicemailData (any thread) also answers the rows.
    void processVoicemailDataForThread(const QString &backupPath);
    QList<FRCallInfoPtr> processVoicemailData(DeviceBackup &backup, int *error);

    // Default sort columns of the three tables.
    static QString defaultSortColumn(Table table);

signals:
    // The widget part selects these rows (and scrolls to the first), after a table update.
    void rowsSelected(const QList<int> &rows, int scrollTo);
    // The playback state or the playing row changed.
    void playbackChanged();

private:
    struct Shared;
    // Ends the waits of the loads that use the device controller, then waits for them: the
    // program destroys the controller after its quit handler.
    void endControllerUses();
    bool quitRequested() const;
    void setCacheDBName(const QString &name);
    void startLibraryLoad(int generation);
    void libraryLoaded(int generation, const QList<MediaRow> &rows);
    void startVoicemailLoad(int generation);
    void voicemailLoaded(int generation, const std::optional<QList<FRCallInfoPtr>> &calls, int error);
    void updateVoicemailTable();
    QList<MediaRow> createTrackListing(const QList<MediaRow> &from, const QString &search) const;
    void showListing(QList<MediaRow> rows);
    void sortList(QList<MediaRow> &rows) const;
    QVariantMap rowMap(const MediaRow &row) const;
    bool rowBelongsToTable(const MediaRow &row) const;
    void spinnerAfterDelay();

    void playTracks();
    void playCurrentTrack();
    void downloadForPlayback(const MediaRow &row);
    void finishedDownloading(const QString &path, quint64 ticket);
    void openForPlayback(const QString &path);
    void playbackEnded();
    // Stops, and tells the person why (once for each time they asked to play); `reason` empty:
    // the player's.
    void playbackFailed(const QString &reason = QString());
    void startPlaying();
    void stepTo(qsizetype index);
    QString localCopyName(const MediaRow &row);
    void exportTo(const QList<MediaRow> &rows, const QString &folder);
    QString deviceClass() const;

    AppController *mApp;
    WindowInterface *mWindow = nullptr;
    MediaPlayer *mPlayer = nullptr;
    RecordTableModel *mMusicModel;
    RecordTableModel *mRecordingsModel;
    RecordTableModel *mVoicemailModel;
    std::shared_ptr<Shared> mShared;
    // The threads that use the device controller (loads, archive and backup loads, playback
    // copies), shared with them.
    std::shared_ptr<LoadThreads> mControllerUsers;

    Table mTable = Table::Music;
    QString mMode;
    QList<MediaRow> mAll;   // library, memos, books, ringtones, then voicemail
    QList<MediaRow> mShown; // the current table's rows
    std::optional<QList<FRCallInfoPtr>> mVoicemails;
    bool mMusicLoaded = false;
    int mVoicemailError = 0;
    QString mCurrentSearchString;
    bool mSearching = false;
    QString mSortColumn[3];
    Qt::SortOrder mSortOrder[3];
    QList<MediaRow> mPathsToSave;
    std::atomic<int> mNumTotalCalls{0};

    QList<MediaRow> mPlayList;
    qsizetype mPlayingIndex = 0;
    bool mPlaying = false;
    bool mPaused = false;
    bool mPlayingSelectionChanged = true;
    QTimer *mPrevTimer;
    int mStepDelayMs = 330;
    QString mOpenFile;          // the local copy the player has open
    quint64 mPlayTicket = 0;    // the newest item asked to play; older copies are dropped
    std::optional<MediaRow> mOpenRow;
    bool mFailureTold = false; // since the person last asked to play
    std::recursive_mutex mBackupLock; // serialises the voicemail of backups
    int mBackupLoadsRunning = 0;
    quint64 mBackupEpoch = 0;         // a newer load or a flush drops an older load's rows
};
