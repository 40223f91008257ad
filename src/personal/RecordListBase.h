#pragma once
// What the calls, contacts and bookmarks lists share, whatever their records: the device load
// on a thread of its own with its bookkeeping, the search, the rows the table shows and their
// selection. RecordListController adds the typed snapshots on top; each list adds what it
// reads, how it filters and sorts, and what it shows beside its table.
//
// Threads: every member function on the main thread. A load thread never touches the list:
// it hands its result back through a queued call, and a newer device generation or load
// drops an older one's. Load threads use the device controller, so terminate waits for them.

#include "interfaces/ListControllerInterface.h"
#include "interfaces/WindowInterface.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class AppController;
class LoadThreads;
class RecordTableModel;

class RecordListBase : public QObject, public ListControllerInterface
{
    Q_OBJECT

public:
    ~RecordListBase() override;

    void setWindow(WindowInterface *window) { mWindow = window; }
    RecordTableModel *model() const { return mModel; }

    // Quit: results of loads and listings still running are dropped, and this returns once
    // no load thread uses the device controller any more (it may be destroyed next).
    void terminate() override;
    void beginSearch(const QString &text) override;
    bool isFinding() const override { return mSearching; }
    void cancelFindString() override;

    // A device load runs.
    virtual bool isLoading() const { return mLoadGeneration != 0; }
    // A listing (after a load, a search, a sort or an edit) is being built.
    bool isListing() const { return mListingsRunning > 0; }
    int loadError() const { return mLoadError; }

    // The chosen rows are kept by the list's model, with the rows they index: a new listing,
    // an emptied list or another phone's rows leave none chosen.
    void setSelectedRows(const QList<int> &rows);
    const QList<int> &selectedRows() const;
    // The rows the person chose in the table (table order): the window's commands follow
    // them at once, not at its next unrelated change.
    void selectionChanged(const QList<int> &rows);

signals:
    // The widget part selects these rows and scrolls to `scrollTo` (-1: none).
    void rowsSelected(const QList<int> &rows, int scrollTo);

protected:
    RecordListBase(AppController *controller, RecordTableModel *model, QObject *parent);

    // The list's spinner in the window, and whether the window shows this list now.
    virtual void showSpinner(bool on) = 0;
    virtual bool isShownInWindow() const = 0;
    // The listing built anew for a changed search.
    virtual void relist() = 0;

    // Whether a load of `generation` runs already; the spinner then comes on, if shown.
    bool loadRunsFor(int generation);
    // Shows the spinner after a moment, if a load still runs then.
    void spinnerAfterDelay();
    void spinnerAfterDelayIfShown();

    // Starts a load of the device of `generation` on a thread of its own. `read` runs there
    // with the load's token and returns what the main thread then runs (queued, only while
    // this list exists), which passes the token on to acceptLoad. The device's copied files
    // go once read, if it is still the current one. Where no thread can start, `notStarted`
    // runs here once the bookkeeping is undone, and the spinner goes off.
    using MainThreadPart = std::function<void()>;
    void startLoadThread(int generation, const char *what,
                         std::function<MainThreadPart(quint64 token)> read,
                         const std::function<void()> &notStarted = {});
    // Runs `work` on a thread of its own that terminate waits for as for a device load's;
    // false (and nothing runs) once the list was terminated or when no thread can start.
    bool startWaitedThread(const char *what, std::function<void()> work);
    // The main thread's side of a finished load: false when its result is dropped (the list
    // was terminated, or the device changed or went; then `droppedLine`, if any, is logged).
    bool acceptLoad(int generation, quint64 token, const char *droppedLine = nullptr);
    // The error of a load of `kind` that found nothing is shown once per device connection.
    void showLoadErrorOnce(bool nothingLoaded, WindowInterface::LoadKind kind);

    // A new listing: the generation its result must still match to be shown.
    quint64 beginListing();
    std::shared_ptr<const std::atomic<quint64>> listingGeneration() const
    {
        return mSearchGeneration;
    }
    // The list's threads: its loads and its listings, which its quit waits for.
    const std::shared_ptr<LoadThreads> &loadThreads() const { return mLoadThreads; }
    // Every running listing's result is dropped, and no search runs.
    void dropListings();
    // Tells the widget part and the window that new rows are shown.
    void announceRows(const QList<int> &selected, int scrollTo);

    AppController *mController;
    WindowInterface *mWindow = nullptr;
    RecordTableModel *mModel;
    bool mTerminated = false;

    QList<int> mDisplayed; // indexes into the displayed snapshot, in table order
    QString mCurrentSearchString;
    bool mSearching = false;
    int mListingsRunning = 0;
    int mLoadGeneration = 0; // the generation of the running device load, 0: none
    int mLoadError = 0;
    Qt::SortOrder mSortOrder = Qt::AscendingOrder;

private:
    std::shared_ptr<std::atomic<quint64>> mSearchGeneration;
    std::shared_ptr<LoadThreads> mLoadThreads;
    quint64 mLoadToken = 0;
    quint64 mNextToken = 0;
};
