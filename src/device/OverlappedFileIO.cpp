#include "device/OverlappedFileIO.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace OverlappedFileIO {

namespace {

bool writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= size_t(written);
    }
    return true;
}

ssize_t readSome(int fd, char *data, size_t length)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, length);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Starts `body` on a thread of its own; false (and no thread) where none can be started.
template <typename Body>
bool start(std::thread &thread, Body body)
{
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

} // namespace

bool worthOverlapping(uint64_t size, size_t pieceSize)
{
    return size > 2 * uint64_t(pieceSize);
}

Writer::Writer(int fd, size_t pieceSize, bool overlap) : mFd(fd)
{
    mPieces[0] = std::make_unique_for_overwrite<char[]>(pieceSize);
    if (!overlap)
        return;
    mPieces[1] = std::make_unique_for_overwrite<char[]>(pieceSize);
    if (!start(mThread, [this] { run(); }))
        mPieces[1].reset();
}

Writer::~Writer()
{
    {
        std::lock_guard guard(mLock);
        mQuit = true;
    }
    mChanged.notify_all();
    if (mThread.joinable())
        mThread.join();
}

char *Writer::piece()
{
    if (!mThread.joinable())
        return mPieces[0].get();
    std::unique_lock guard(mLock);
    mChanged.wait(guard, [this] { return !mFull[mNext] || mFailed; });
    return mPieces[mNext].get();
}

bool Writer::write(size_t length)
{
    if (!mThread.joinable()) {
        mFailed = mFailed || !writeAll(mFd, mPieces[0].get(), length);
        return !mFailed;
    }
    {
        std::lock_guard guard(mLock);
        if (mFailed)
            return false;
        mLengths[mNext] = length;
        mFull[mNext] = true;
        mNext ^= 1;
    }
    mChanged.notify_all();
    return true;
}

bool Writer::finish()
{
    if (!mThread.joinable())
        return !mFailed;
    std::unique_lock guard(mLock);
    mChanged.wait(guard, [this] { return (!mFull[0] && !mFull[1]) || mFailed; });
    return !mFailed;
}

void Writer::run()
{
    for (int piece = 0;; piece ^= 1) {
        std::unique_lock guard(mLock);
        mChanged.wait(guard, [&] { return mFull[piece] || mQuit; });
        if (mQuit)
            return;
        guard.unlock();
        const bool written = writeAll(mFd, mPieces[piece].get(), mLengths[piece]);
        guard.lock();
        mFull[piece] = false;
        mFailed = mFailed || !written;
        guard.unlock();
        mChanged.notify_all();
        if (!written)
            return;
    }
}

Reader::Reader(int fd, size_t pieceSize, bool overlap) : mFd(fd), mPieceSize(pieceSize)
{
    mPieces[0] = std::make_unique_for_overwrite<char[]>(pieceSize);
    if (!overlap)
        return;
    mPieces[1] = std::make_unique_for_overwrite<char[]>(pieceSize);
    if (!start(mThread, [this] { run(); }))
        mPieces[1].reset();
}

Reader::~Reader()
{
    {
        std::lock_guard guard(mLock);
        mQuit = true;
    }
    mChanged.notify_all();
    if (mThread.joinable())
        mThread.join();
}

ssize_t Reader::next(const char *&data)
{
    if (!mThread.joinable()) {
        data = mPieces[0].get();
        return readSome(mFd, mPieces[0].get(), mPieceSize);
    }
    std::unique_lock guard(mLock);
    if (mHolding) {
        // The caller is done with the piece it had: the thread may read into it again.
        mFull[mNext ^ 1] = false;
        mChanged.notify_all();
    }
    mChanged.wait(guard, [this] { return mFull[mNext]; });
    const ssize_t length = mLengths[mNext];
    data = mPieces[mNext].get();
    if (length <= 0)
        return length; // the end, or an error: kept, so every later call says the same
    mHolding = true;
    mNext ^= 1;
    return length;
}

void Reader::run()
{
    for (int piece = 0;; piece ^= 1) {
        std::unique_lock guard(mLock);
        mChanged.wait(guard, [&] { return !mFull[piece] || mQuit; });
        if (mQuit)
            return;
        guard.unlock();
        const ssize_t length = readSome(mFd, mPieces[piece].get(), mPieceSize);
        guard.lock();
        mLengths[piece] = length;
        mFull[piece] = true;
        guard.unlock();
        mChanged.notify_all();
        if (length <= 0)
            return;
    }
}

} // namespace OverlappedFileIO
