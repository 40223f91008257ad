#include "media/iTunesDataController.h"

#include "device/AppController.h"
#include "extract/ContactsPending.h"
#include "interfaces/MediaPlayer.h"
#include "interfaces/WindowInterface.h"
#include "media/BookParser.h"
#include "media/ITDBParser.h"
#include "media/MediaLibraryParser.h"
#include "media/RingtoneParser.h"
#include "media/VoiceMemoParser.h"
#include "media/iTunesParser.h"
#include "personal/LoadThreads.h"
#include "platform/MainThread.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

// What the load and search threads share with the controller.
struct iTunesDataController::Shared
{
    // Nonzero while a load runs: the generation it runs for, plus 1. Only the load's own
    // thread clears its mark, so a load of an earlier device never clears a newer device's.
    std::atomic<int> libraryGeneration{0};
    std::atomic<int> voicemailGeneration{0};
    // Library load threads still reading through the controller, of any generation: a newer
    // load's mark hides an older one that is still running.
    std::atomic<int> libraryThreads{0};
    // The newest search; an older one's result is dropped and it stops at the next row.
    std::atomic<quint64> searchGeneration{0};
    std::atomic<int> voicemailLoads{0};
    // How long a voicemail load waits for a contacts load that was asked for but has not yet
    // taken the contacts lock.
    std::chrono::milliseconds contactsWait{5000};
    // Set by the quit handler: a voicemail load still waiting for contacts stops waiting.
    std::atomic<bool> quitting{false};
    // The contact cache that names the voicemail rows; read by extraction on its threads.
    std::mutex cacheLock;
    QString cacheDBName; // cacheLock
};

namespace {

int tableIndex(iTunesDataController::Table table)
{
    return int(table);
}

QList<MediaRow> tracksToRows(const QList<FRMediaTrackInfoPtr> &tracks)
{
    QList<MediaRow> rows;
    rows.reserve(tracks.size());
    for (const FRMediaTrackInfoPtr &t : tracks)
        rows.append(MediaRow{t, nullptr});
    return rows;
}

// The catalogues of the connected device, in the order the list shows them. Each reader
// copies its files off the device, seconds each over a slow link: between readers the load
// stops once `wanted` fails (its device went or another came, or the program quits), so it
// neither holds the device for results nobody will see nor reads another device's files.
QList<MediaRow> readCatalogues(AppController &app, const std::function<bool()> &wanted)
{
    std::optional<QList<FRMediaTrackInfoPtr>> library;
    if (wanted())
        library = ITDBParser::getTracks(app);
    if (!library && wanted())
        library = iTunesParser::getTracks(app);
    if ((!library || library->isEmpty()) && wanted())
        library = MediaLibraryParser::getTracks(app);
    QList<MediaRow> rows = tracksToRows(library.value_or(QList<FRMediaTrackInfoPtr>()));
    std::optional<QList<FRMediaTrackInfoPtr>> memos;
    if (wanted())
        memos = VoiceMemoParser::getTracks2(app);
    if ((!memos || memos->isEmpty()) && wanted())
        memos = VoiceMemoParser::getTracks(app);
    rows += tracksToRows(memos.value_or(QList<FRMediaTrackInfoPtr>()));
    if (wanted())
        rows += tracksToRows(BookParser::getTracks(app));
    if (wanted())
        rows += tracksToRows(RingtoneParser::getTracks(app));
    return rows;
}

bool isSafeFolderName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

iTunesDataController::iTunesDataController(AppController *controller, QObject *parent)
    : QObject(parent)
    , mApp(controller)
    , mMusicModel(new RecordTableModel({{QStringLiteral("artist"), tr("Artist")},
                                        {QStringLiteral("albumName"), tr("Album")},
                                        {QStringLiteral("trackName"), tr("Name")}},
                                       this))
    , mRecordingsModel(new RecordTableModel({{QStringLiteral("recorddate"), tr("Date")},
                                             {QStringLiteral("duration"), tr("Duration")},
                                             {QStringLiteral("label"), tr("Label")}},
                                            this))
    , mVoicemailModel(new RecordTableModel({{QStringLiteral("NewDot"), QString()},
                                            {QStringLiteral("DisplayDate"), tr("Date")},
                                            {QStringLiteral("DisplayDuration"), tr("Duration")},
                                            {QStringLiteral("DisplayNumber"), tr("Number")},
                                            {QStringLiteral("DisplayName"), tr("Name")}},
                                           this))
    , mShared(std::make_shared<Shared>())
    , mControllerUsers(std::make_shared<LoadThreads>())
    , mPrevTimer(new QTimer(this))
{
    for (Table t : {Table::Music, Table::Recordings, Table::Voicemail}) {
        mSortColumn[tableIndex(t)] = defaultSortColumn(t);
        mSortOrder[tableIndex(t)] = t == Table::Music ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
    mPrevTimer->setSingleShot(true);
    connect(mPrevTimer, &QTimer::timeout, this, &iTunesDataController::startPlaying);
    // Rows chosen and dropped with their rows are a change of the choice like any other.
    for (Table t : {Table::Music, Table::Recordings, Table::Voicemail})
        connect(model(t), &RecordTableModel::selectionDropped, this, [this, t] {
            if (t == mTable)
                setSelectedRows({});
        });
}

iTunesDataController::~iTunesDataController()
{
    mShared->searchGeneration.fetch_add(1);
    if (mPlayer) {
        mPlayer->setHandlers({}, {});
        mPlayer->close();
    }
    if (!mOpenFile.isEmpty())
        QFile::remove(mOpenFile);
}

void iTunesDataController::setPlayer(MediaPlayer *player)
{
    mPlayer = player;
    if (!mPlayer)
        return;
    QPointer<iTunesDataController> self(this);
    mPlayer->setHandlers(
        [self] {
            if (self)
                self->playbackEnded();
        },
        [self] {
            if (self)
                self->playbackFailed();
        });
}

RecordTableModel *iTunesDataController::model(Table table) const
{
    switch (table) {
    case Table::Recordings: return mRecordingsModel;
    case Table::Voicemail: return mVoicemailModel;
    case Table::Music: break;
    }
    return mMusicModel;
}

QString iTunesDataController::defaultSortColumn(Table table)
{
    switch (table) {
    case Table::Recordings: return QStringLiteral("recorddate");
    case Table::Voicemail: return QStringLiteral("DisplayDate");
    case Table::Music: break;
    }
    return QStringLiteral("artist");
}

QString iTunesDataController::cacheDBName() const
{
    std::lock_guard lock(mShared->cacheLock);
    return mShared->cacheDBName;
}

void iTunesDataController::setCacheDBName(const QString &name)
{
    std::lock_guard lock(mShared->cacheLock);
    mShared->cacheDBName = name;
}

bool iTunesDataController::hasData() const
{
    return mVoicemails.has_value() && mApp && mApp->hasVoicemailDataAlready();
}

int iTunesDataController::itemCount(const QString &mode) const
{
    if (mode == QLatin1String("VOICEMAIL"))
        return numTotalCalls();
    if (mode == QLatin1String("RECORDINGS"))
        return VoiceMemoParser::numTracks();
    return iTunesParser::numTracks(mode);
}

// --- Loading -------------------------------------------------------------------------------------

void iTunesDataController::refreshTracks(const QString &mode, bool changeMode)
{
    if (!mApp)
        return;
    const bool voicemail = mode == QLatin1String("VOICEMAIL");
    if (changeMode) {
        mMode = mode;
        setSelectedRows({});
        mTable = mode == QLatin1String("RECORDINGS") ? Table::Recordings : voicemail ? Table::Voicemail : Table::Music;
    }
    const int generation = mApp->deviceInstance();
    if (voicemail) {
        mApp->setDisplayedDataError(false);
        if (mShared->voicemailGeneration.load() == generation + 1) {
            spinnerAfterDelay();
            return;
        }
    } else if (!mMusicLoaded) {
        if (mApp->deviceConnected()) {
            if (mWindow && (mWindow->isMusicMode() || mode == QLatin1String("RECORDINGS")))
                mWindow->initiateIndeterminateProgressAfterAFewSeconds(tr("Loading..."));
            if (mShared->libraryGeneration.load() != generation + 1)
                startLibraryLoad(generation);
        } else {
            flushTracks();
        }
    }
    if (changeMode)
        updateTable(std::nullopt);
    if (!mApp->deviceConnected()) {
        flushTracks();
        return;
    }
    if (voicemail && !hasData()) {
        startVoicemailLoad(generation);
        spinnerAfterDelay();
    }
}

void iTunesDataController::spinnerAfterDelay()
{
    MainThread::performAfterDelay(
        50,
        [this] {
            if (mWindow && mWindow->isVoicemailMode() && mShared->voicemailGeneration.load() != 0)
                mWindow->doVoicemailSpinner(true);
        },
        this);
}

void iTunesDataController::startLibraryLoad(int generation)
{
    if (mShared->quitting.load())
        return;
    mShared->libraryGeneration.store(generation + 1);
    QPointer<iTunesDataController> self(this);
    std::shared_ptr<Shared> shared = mShared;
    AppController *app = mApp;
    mShared->libraryThreads.fetch_add(1);
    const bool started = LoadThreads::start(mControllerUsers, "media load", [self, shared, app, generation] {
        const auto wanted = [&] {
            return !shared->quitting.load() && app->deviceConnected() && generation == app->deviceInstance();
        };
        const QList<MediaRow> rows = readCatalogues(*app, wanted);
        const bool stale = !wanted();
        shared->libraryThreads.fetch_sub(1);
        int mine = generation + 1;
        shared->libraryGeneration.compare_exchange_strong(mine, 0);
        // Another device by now: nothing of this one is shown, but the window still hears
        // that the load ended, or its commands stay greyed. Queued before the thread stops
        // counting, so a quit that waited for it finds the answer queued.
        MainThread::performOnMainThread([self, generation, rows = stale ? QList<MediaRow>() : rows] {
            if (self)
                self->libraryLoaded(generation, rows);
        });
    });
    if (started)
        return;
    mShared->libraryThreads.fetch_sub(1);
    mShared->libraryGeneration.store(0);
    if (mWindow)
        mWindow->setThreadRunning(false);
}

void iTunesDataController::libraryLoaded(int generation, const QList<MediaRow> &rows)
{
    // A newer load started meanwhile keeps the mark until it ends itself.
    if (mWindow && mShared->libraryGeneration.load() == 0)
        mWindow->setThreadRunning(false);
    if (quitRequested() || !mApp->deviceConnected() || generation != mApp->deviceInstance())
        return;
    // The library goes before any voicemail rows already there.
    QList<MediaRow> all;
    for (const MediaRow &row : std::as_const(mAll))
        if (!row.isVoicemail())
            all.append(row);
    all += rows;
    for (const MediaRow &row : std::as_const(mAll))
        if (row.isVoicemail())
            all.append(row);
    mAll = all;
    mMusicLoaded = true;
    updateTable(std::nullopt);
}

bool iTunesDataController::libraryLoadRunning() const
{
    return mShared->libraryGeneration.load() != 0 || mShared->libraryThreads.load() != 0;
}
bool iTunesDataController::voicemailLoadRunning() const { return mShared->voicemailGeneration.load() != 0; }
int iTunesDataController::voicemailLoadsStarted() const { return mShared->voicemailLoads.load(); }

void iTunesDataController::startVoicemailLoad(int generation)
{
    if (mShared->quitting.load())
        return;
    mShared->voicemailGeneration.store(generation + 1);
    mShared->voicemailLoads.fetch_add(1);
    QPointer<iTunesDataController> self(this);
    std::shared_ptr<Shared> shared = mShared;
    AppController *app = mApp;
    const bool started = LoadThreads::start(mControllerUsers, "voicemail load", [self, shared, app, generation] {
        // A contacts load that was asked for first names the callers: it may not have
        // taken its lock yet.
        const auto until = std::chrono::steady_clock::now() + shared->contactsWait;
        while (gAddressLoadsPending.load() > 0 && !shared->quitting.load()
               && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        VarnekLog("loadVoicemailOnThread waiting on address lock");
        std::optional<QList<FRCallInfoPtr>> calls;
        int error = 0;
        {
            auto barrier = app->waitUntilAddressesFinishAndLock();
            if (shared->quitting.load() || app->cancellingBackup() || generation != app->deviceInstance()) {
                VarnekLog("cancellingBackup in loadVoicemailOnThread");
            } else {
                VarnekLog("loadVoicemailOnThread proceeding");
                {
                    std::lock_guard lock(shared->cacheLock);
                    shared->cacheDBName = app->connectedDeviceID();
                }
                const RecordSnapshot<FRCallInfo> got = app->doGetVoicemails(&error);
                if (got)
                    calls = *got;
            }
            AppController::unlockAddresses(barrier);
        }
        const bool stale = generation != app->deviceInstance();
        const QString device = app->connectedDeviceID();
        // Before the quit handler may go on: it removes the temporary folder, which a
        // later getTempDir would make again.
        if (!stale && isSafeFolderName(device))
            QDir(QDir(DeviceTempFolder::path()).filePath(device)).removeRecursively();
        int mine = generation + 1;
        shared->voicemailGeneration.compare_exchange_strong(mine, 0);
        if (stale)
            return;
        MainThread::performOnMainThread([self, generation, calls, error] {
            if (self)
                self->voicemailLoaded(generation, calls, error);
        });
    });
    if (!started)
        mShared->voicemailGeneration.store(0);
}

bool iTunesDataController::quitRequested() const { return mShared->quitting.load(); }

void iTunesDataController::endControllerUses()
{
    mShared->quitting.store(true);
    mControllerUsers->waitUntilIdle();
}

void iTunesDataController::voicemailLoaded(int generation, const std::optional<QList<FRCallInfoPtr>> &calls,
                                           int error)
{
    if (!mApp->deviceConnected() || generation != mApp->deviceInstance())
        return;
    mVoicemails = calls;
    mVoicemailError = error;
    updateVoicemailTable();
    if (mWindow)
        mWindow->updateVoicemailArchive();
}

void iTunesDataController::updateVoicemailTable()
{
    if (!mApp->deviceConnected())
        return;
    if (mVoicemails || mVoicemailError == 0 || mApp->displayedDataError()) {
        // A reload replaces the voicemail rows it had.
        mAll.erase(std::remove_if(mAll.begin(), mAll.end(), [](const MediaRow &r) { return r.isVoicemail(); }),
                   mAll.end());
        for (const FRCallInfoPtr &call : mVoicemails.value_or(QList<FRCallInfoPtr>()))
            mAll.append(MediaRow{nullptr, call});
    } else if (mWindow) {
        mApp->setDisplayedDataError(true);
        mWindow->displayLoadError(mVoicemailError, WindowInterface::LoadKind::Voicemails);
    }
    if (mWindow && mWindow->isVoicemailMode() && mTable == Table::Voicemail)
        updateTable(std::nullopt);
    if (mWindow) {
        if (mShared->voicemailGeneration.load() == 0)
            mWindow->doVoicemailSpinner(false);
        mWindow->updateStatus();
    }
}

void iTunesDataController::flushTracks()
{
    stopPlaying();
    mPlayList.clear();
    mAll.clear();
    mVoicemails.reset();
    mMusicLoaded = false;
    ++mBackupEpoch;
    mShared->searchGeneration.fetch_add(1);
    mSearching = false;
    showListing({});
    emit rowsSelected({}, -1);
    if (mWindow)
        mWindow->updateStatus();
}

void iTunesDataController::deleteItem(const FRCallInfoPtr &call)
{
    if (!call)
        return;
    for (qsizetype i = 0; i < mAll.size(); ++i)
        if (mAll[i].call && mAll[i].call->itemId() == call->itemId()) {
            mAll.removeAt(i);
            mNumTotalCalls.fetch_sub(1);
            return;
        }
}

void iTunesDataController::addBackItem(const FRCallInfoPtr &call)
{
    if (!call)
        return;
    mAll.append(MediaRow{nullptr, call});
    mNumTotalCalls.fetch_add(1);
}

// --- Listing -------------------------------------------------------------------------------------

bool iTunesDataController::rowBelongsToTable(const MediaRow &row) const
{
    switch (mTable) {
    case Table::Voicemail: return row.isVoicemail();
    case Table::Recordings: return row.isVoiceMemo();
    case Table::Music: break;
    }
    return row.track && !row.isVoiceMemo();
}

QList<MediaRow> iTunesDataController::createTrackListing(const QList<MediaRow> &from, const QString &search) const
{
    QList<MediaRow> rows;
    for (const MediaRow &row : from)
        if (row.category() == mMode && (search.isEmpty() || row.matchesSearchFor(search)))
            rows.append(row);
    return rows;
}

QVariantMap iTunesDataController::rowMap(const MediaRow &row) const
{
    if (!rowBelongsToTable(row))
        return {};
    if (row.call)
        // The voicemail table's texts are the call columns' texts, dimmed without audio.
        return {{QStringLiteral("NewDot"), row.call->NewDot()},
                {QStringLiteral("DisplayDate"), row.call->CallDate()},
                {QStringLiteral("DisplayDuration"), row.call->CallDuration()},
                {QStringLiteral("DisplayNumber"), row.call->CallNumber()},
                {QStringLiteral("DisplayName"), row.call->CallName()},
                {iTunesDataController::kDimmedKey, !row.call->hasAMR()}};
    if (row.isVoiceMemo())
        return {{QStringLiteral("recorddate"), row.track->recorddate()},
                {QStringLiteral("duration"), row.track->duration()},
                {QStringLiteral("label"), row.track->label()}};
    return {{QStringLiteral("artist"), row.track->artist()},
            {QStringLiteral("albumName"), row.track->albumName()},
            {QStringLiteral("trackName"), row.track->trackName()}};
}

void iTunesDataController::sortList(QList<MediaRow> &rows) const
{
    const int t = tableIndex(mTable);
    const QString column = mSortColumn[t];
    const bool ascending = mSortOrder[t] == Qt::AscendingOrder;
    const auto less = [&](const MediaRow &a, const MediaRow &b) -> bool {
        if (a.call && b.call) {
            if (column == QLatin1String("DisplayDuration"))
                return a.call->CallDurationSort() < b.call->CallDurationSort();
            if (column == QLatin1String("DisplayNumber"))
                return a.call->CallNumberSort() < b.call->CallNumberSort();
            if (column == QLatin1String("DisplayName"))
                return QString::compare(a.call->CallNameSort(), b.call->CallNameSort(), Qt::CaseInsensitive) < 0;
            return a.call->CallDateSort() < b.call->CallDateSort();
        }
        if (!a.track || !b.track)
            return false;
        if (column == QLatin1String("recorddate"))
            return a.track->datesort() < b.track->datesort();
        if (column == QLatin1String("duration"))
            return a.track->durationsort() < b.track->durationsort();
        if (column == QLatin1String("label"))
            return QString::compare(a.track->labelsort(), b.track->labelsort(), Qt::CaseInsensitive) < 0;
        if (column == QLatin1String("albumName"))
            return QString::compare(a.track->albumNameSort(), b.track->albumNameSort(), Qt::CaseInsensitive) < 0;
        if (column == QLatin1String("trackName"))
            return QString::compare(a.track->trackNameSort(), b.track->trackNameSort(), Qt::CaseInsensitive) < 0;
        return QString::compare(a.track->artistSort(), b.track->artistSort(), Qt::CaseInsensitive) < 0;
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const MediaRow &a, const MediaRow &b) { return ascending ? less(a, b) : less(b, a); });
}

void iTunesDataController::showListing(QList<MediaRow> rows)
{
    sortList(rows);
    mShown = rows;
    QList<QVariantMap> maps;
    maps.reserve(rows.size());
    for (const MediaRow &row : std::as_const(rows))
        maps.append(rowMap(row));
    // Only the current table shows rows; the hidden ones show nothing.
    for (Table t : {Table::Music, Table::Recordings, Table::Voicemail})
        model(t)->setRows(t == mTable ? maps : QList<QVariantMap>());
}

void iTunesDataController::updateTable(const std::optional<QList<MediaRow>> &select)
{
    const qsizetype before = mShown.size();
    if (mCurrentSearchString.isEmpty() || mSearching) {
        showListing(createTrackListing(mAll, {}));
        if (!mCurrentSearchString.isEmpty()) {
            // The search the user typed stays: the new list is searched again, off this thread.
            const QString text = mCurrentSearchString;
            mSearching = false;
            mCurrentSearchString.clear();
            beginSearch(text);
        }
    } else {
        const QString text = mCurrentSearchString;
        mCurrentSearchString.clear();
        beginSearch(text);
    }
    QList<int> rows;
    int scrollTo = -1;
    if (mTable != Table::Music) {
        if (select) {
            for (int i = 0; i < mShown.size(); ++i)
                for (const MediaRow &wanted : *select)
                    if (mShown[i].sameItem(wanted)) {
                        rows.append(i);
                        break;
                    }
            if (!rows.isEmpty())
                scrollTo = rows.first();
        } else if (mShown.size() != before && !mShown.isEmpty()) {
            scrollTo = 0;
        }
    }
    emit rowsSelected(rows, scrollTo);
    setSelectedRows(rows);
    if (mWindow)
        mWindow->updateStatus();
}

void iTunesDataController::sortBy(const QString &column, Qt::SortOrder order)
{
    const int t = tableIndex(mTable);
    mSortColumn[t] = column;
    mSortOrder[t] = order;
    showListing(mShown);
    emit rowsSelected({}, -1);
}

void iTunesDataController::beginSearch(const QString &text)
{
    if (mSearching)
        return;
    mCurrentSearchString = text;
    mPlayList.clear();
    if (text.isEmpty()) {
        mShared->searchGeneration.fetch_add(1);
        showListing(createTrackListing(mAll, {}));
        emit rowsSelected({}, -1);
        return;
    }
    mSearching = true;
    const quint64 generation = mShared->searchGeneration.fetch_add(1) + 1;
    QPointer<iTunesDataController> self(this);
    std::shared_ptr<Shared> shared = mShared;
    const QList<MediaRow> all = mAll;
    const QString mode = mMode;
    const QString query = text.toLower();
    try {
        std::thread([self, shared, all, mode, query, generation] {
            QList<MediaRow> found;
            for (const MediaRow &row : all) {
                if (shared->searchGeneration.load() != generation)
                    return;
                if (row.category() == mode && row.matchesSearchFor(query))
                    found.append(row);
            }
            MainThread::performOnMainThread([self, shared, found, generation] {
                if (!self || shared->searchGeneration.load() != generation)
                    return;
                self->mSearching = false;
                self->showListing(found);
                emit self->rowsSelected({}, -1);
                if (self->mWindow)
                    self->mWindow->updateStatus();
            });
        }).detach();
    } catch (const std::system_error &) {
        mSearching = false;
        showListing(createTrackListing(mAll, text));
    }
}

void iTunesDataController::cancelFindString()
{
    mSearching = false;
    mCurrentSearchString.clear();
    mShared->searchGeneration.fetch_add(1);
}

// --- Selection -----------------------------------------------------------------------------------

QList<int> iTunesDataController::selectedRows() const
{
    return model(mTable)->selectedRows();
}

void iTunesDataController::setSelectedRows(const QList<int> &rows)
{
    model(mTable)->setSelectedRows(rows);
    mPlayingSelectionChanged = true;
    if (mWindow) {
        mWindow->updatePlaybackUI();
        // Send To and Copy From depend on the selection: told now, not at the next menu.
        mWindow->updateToolbar();
    }
}

QList<MediaRow> iTunesDataController::getSelectedItems() const
{
    QList<MediaRow> rows;
    for (int row : selectedRows())
        if (row < mShown.size() && mShown[row].hasAudio())
            rows.append(mShown[row]);
    return rows;
}

int iTunesDataController::getSelectedDeletableItemsCount() const
{
    // Only voice memos can be deleted from the device.
    int count = 0;
    for (const MediaRow &row : getSelectedItems())
        count += row.isVoiceMemo() ? 1 : 0;
    return count;
}

QList<QVariantMap> iTunesDataController::objectsForPrinting() const
{
    QList<QVariantMap> rows = model(mTable)->rowsForPrinting(selectedRows());
    // Paper shows the voicemail mark as a character, not as the picture's name.
    for (QVariantMap &row : rows) {
        if (auto dot = row.find(QStringLiteral("NewDot")); dot != row.end()) {
            const QString name = dot->toString();
            *dot = name.isEmpty() ? QString() : name == QLatin1String("newdot") ? QStringLiteral("\u2022")
                                                                                : QStringLiteral("\u25E6");
        }
    }
    return rows;
}
