#include "UserDefaultsWriter.h"

#include "MainThreadLockWaits.h"
#include "PrivateFiles.h"
#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace {

void writeFile(const QString &path, const QVariantMap &values)
{
    makePrivateFolder(QFileInfo(path).absolutePath());
    // Made 0600 before the first write: the atomic write keeps the modes of the file it replaces.
    createPrivateFile(path);
    QString error;
    if (!PropertyList::toFile(values, path, PropertyList::Format::Xml, &error))
        qWarning("UserDefaults: cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(error));
    else
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

struct Pending
{
    QString path;
    QVariantMap values; // shares the store's data until the store changes again
};

class Writer
{
    using Lock = WatchedLock<std::mutex>;

public:
    Writer()
    {
        // A forked child has none of its parent's threads: it writes its own changes as they
        // are made (a child that crashes right after a change must leave it in the file). The
        // fork does not hold the queue's lock (a worker's fork of a large process takes long
        // enough to hold up the window's next change): the child starts from a lock and a
        // queue of its own, and leaves the parent's, which the parent writes, as they were.
        pthread_atfork(nullptr, nullptr, [] {
            Writer &self = instance();
            new (&self.mMutex) Lock{kQueueLockName, MainThreadUse::ShortHold};
            new (&self.mThread) std::thread;
            new (&self.mWork) std::condition_variable_any;
            new (&self.mDone) std::condition_variable_any;
            new (&self.mQueue) std::deque<Pending>;
            self.mInForkedChild = true;
            self.mStarting = false;
            self.mWriting = false;
        });
    }

    // At the process's end, what was handed over is written before the thread goes.
    ~Writer()
    {
        {
            std::lock_guard lock(mMutex);
            mEnding = true;
        }
        mWork.notify_all();
        if (mThread.joinable())
            mThread.join();
    }

    static Writer &instance()
    {
        static Writer writer;
        return writer;
    }

    QVariantMap write(const QString &path, const QVariantMap &values)
    {
        std::lock_guard lock(mMutex);
        QVariantMap superseded;
        // A newer state of the file not yet taken replaces the older one.
        if (!mQueue.empty() && mQueue.back().path == path) {
            superseded = values;
            std::swap(mQueue.back().values, superseded);
        } else {
            mQueue.push_back({path, values});
        }
        if (!writesHere())
            mWork.notify_one();
        return superseded;
    }

    void writeHereIfNoThread()
    {
        // Here, not in write(): that runs under the values' lock, which the window waits for.
        startThreadOnce();
        std::unique_lock lock(mMutex);
        if (!writesHere())
            return;
        // Another thread may be writing an older state: it is in the file, and then this
        // thread's, before the change's call returns (a child that crashes right after a
        // change must find it in the file).
        while (!mQueue.empty() || mWriting) {
            if (mWriting)
                mDone.wait(lock);
            else
                writeNext(lock);
        }
    }

    void flush()
    {
        std::unique_lock lock(mMutex);
        mDone.wait(lock, [this] { return mQueue.empty() && !mWriting; });
    }

    bool idle()
    {
        std::lock_guard lock(mMutex);
        return mQueue.empty() && !mWriting;
    }

private:
    static constexpr const char *kQueueLockName = "the user defaults' writer queue";

    bool writesHere() const { return mCannotStart || mInForkedChild; }

    // A thread's start can wait long (the dynamic loader's lock, while another thread loads a
    // module), so it is never made under the queue's lock. Changes queued meanwhile are the
    // thread's first work.
    void startThreadOnce()
    {
        {
            std::lock_guard lock(mMutex);
            if (mThread.joinable() || mStarting || mCannotStart || mInForkedChild)
                return;
            mStarting = true;
        }
        MainThreadLockWaits::slowWork("a thread's start");
        std::thread started;
        bool failed = false;
        try {
            started = std::thread([this] { run(); });
        } catch (const std::system_error &error) {
            failed = true;
            qWarning("UserDefaults: no thread to write the file (%s); writing as values change", error.what());
        }
        std::lock_guard lock(mMutex);
        mStarting = false;
        mCannotStart = failed;
        mThread = std::move(started);
    }

    // Writes the oldest state handed over, with mMutex let go for the write and the freeing.
    void writeNext(std::unique_lock<Lock> &lock)
    {
        Pending next = std::move(mQueue.front());
        mQueue.pop_front();
        mWriting = true;
        lock.unlock();
        writeFile(next.path, next.values);
        next = {};
        lock.lock();
        mWriting = false;
        mDone.notify_all();
    }

    void run()
    {
        std::unique_lock lock(mMutex);
        for (;;) {
            mWork.wait(lock, [this] { return !mQueue.empty() || mEnding; });
            if (mQueue.empty())
                return;
            writeNext(lock);
        }
    }

    // A leaf, held for the queue alone: never across a write or the freeing of a map. The
    // window takes it under the values' lock with each change.
    Lock mMutex{kQueueLockName, MainThreadUse::ShortHold};
    std::condition_variable_any mWork, mDone;
    std::deque<Pending> mQueue;
    bool mWriting = false, mEnding = false, mCannotStart = false, mInForkedChild = false, mStarting = false;
    std::thread mThread;
};

Writer &writer()
{
    return Writer::instance();
}

} // namespace

namespace UserDefaultsWriter {

QVariantMap write(const QString &path, const QVariantMap &values) { return writer().write(path, values); }
void writeHereIfNoThread() { writer().writeHereIfNoThread(); }
void flush() { writer().flush(); }
bool idle() { return writer().idle(); }

} // namespace UserDefaultsWriter
