#include "personal/RecordListBase.h"

#include "personal/ListFolders.h"
#include "personal/LoadThreads.h"

#include "device/AppController.h"
#include "interfaces/WindowInterface.h"
#include "platform/MainThread.h"
#include "shell/Defaults.h"
#include "shell/DeviceTempFolder.h"
#include "shell/RecordTableModel.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QPointer>

#include <algorithm>

RecordListBase::RecordListBase(AppController *controller, RecordTableModel *model, QObject *parent)
    : QObject(parent), mController(controller), mModel(model),
      mSearchGeneration(std::make_shared<std::atomic<quint64>>(0)),
      mLoadThreads(std::make_shared<LoadThreads>())
{
    mModel->setParent(this);
    // The commands follow the rows chosen, dropped with their rows too.
    connect(mModel, &RecordTableModel::selectionDropped, this, [this] { selectionChanged({}); });
}

RecordListBase::~RecordListBase()
{
    // Running listings stop at their next rows.
    mSearchGeneration->fetch_add(1);
}

void RecordListBase::terminate()
{
    mTerminated = true;
    mSearchGeneration->fetch_add(1);
    mLoadThreads->waitUntilIdle();
}

// --- Loading ----------------------------------------------------------------------------------

bool RecordListBase::loadRunsFor(int generation)
{
    if (mLoadGeneration == 0 || mLoadGeneration != generation)
        return false;
    spinnerAfterDelayIfShown();
    return true;
}

void RecordListBase::spinnerAfterDelay()
{
    MainThread::performAfterDelay(
        50,
        [this] {
            if (mWindow && isLoading())
                showSpinner(true);
        },
        this);
}

void RecordListBase::spinnerAfterDelayIfShown()
{
    if (mWindow && isShownInWindow())
        spinnerAfterDelay();
}

void RecordListBase::startLoadThread(int generation, const char *what,
                                     std::function<MainThreadPart(quint64)> read,
                                     const std::function<void()> &notStarted)
{
    const quint64 token = ++mNextToken;
    mLoadGeneration = generation;
    mLoadToken = token;
    QPointer<RecordListBase> self(this);
    AppController *controller = mController;
    const auto load = [self, controller, generation, token, read = std::move(read)] {
        MainThreadPart finished = read(token);
        const QString device = controller->connectedDeviceID();
        const bool current = controller->deviceConnected() && generation == controller->deviceInstance();
        MainThread::performOnMainThread([self, finished = std::move(finished)] {
            if (self && finished)
                finished();
        });
        if (current && ListFolders::isPlainName(device))
            QDir(DeviceTempFolder::path() + device).removeRecursively();
    };
    if (LoadThreads::start(mLoadThreads, what, load))
        return;
    mLoadGeneration = 0;
    mLoadToken = 0;
    if (notStarted)
        notStarted();
    if (mWindow)
        showSpinner(false);
}

bool RecordListBase::startWaitedThread(const char *what, std::function<void()> work)
{
    return !mTerminated && LoadThreads::start(mLoadThreads, what, std::move(work));
}

bool RecordListBase::acceptLoad(int generation, quint64 token, const char *droppedLine)
{
    // After quit the device controller may be gone already.
    if (mTerminated)
        return false;
    if (token == mLoadToken) {
        mLoadToken = 0;
        mLoadGeneration = 0;
    }
    if (!mController || generation != mController->deviceInstance() ||
        !mController->deviceConnected()) {
        if (droppedLine)
            VarnekLog("%s", droppedLine);
        if (mWindow && !isLoading())
            showSpinner(false);
        return false;
    }
    return true;
}

void RecordListBase::showLoadErrorOnce(bool nothingLoaded, WindowInterface::LoadKind kind)
{
    if (mController && nothingLoaded && mLoadError != 0 && !mController->displayedDataError() &&
        mWindow) {
        mController->setDisplayedDataError(true);
        mWindow->displayLoadError(mLoadError, kind);
    }
}

// --- Listing and search -----------------------------------------------------------------------

quint64 RecordListBase::beginListing()
{
    return mSearchGeneration->fetch_add(1) + 1;
}

void RecordListBase::dropListings()
{
    mSearchGeneration->fetch_add(1);
    mSearching = false;
    mListingsRunning = 0;
}

void RecordListBase::announceRows(const QList<int> &selected, int scrollTo)
{
    emit rowsSelected(selected, scrollTo);
    setSelectedRows(selected);
    if (mWindow) {
        mWindow->updateStatus();
        mWindow->updateToolbar();
    }
}

void RecordListBase::beginSearch(const QString &text)
{
    if (mSearching)
        return;
    mCurrentSearchString = text;
    mSearching = !text.isEmpty();
    relist();
}

void RecordListBase::cancelFindString()
{
    mSearching = false;
    mCurrentSearchString.clear();
    mSearchGeneration->fetch_add(1);
    mListingsRunning = 0;
}

// --- Selection --------------------------------------------------------------------------------

void RecordListBase::setSelectedRows(const QList<int> &rows)
{
    mModel->setSelectedRows(rows);
}

const QList<int> &RecordListBase::selectedRows() const
{
    return mModel->selectedRows();
}

void RecordListBase::selectionChanged(const QList<int> &rows)
{
    setSelectedRows(rows);
    if (mWindow)
        mWindow->updateToolbar();
}
