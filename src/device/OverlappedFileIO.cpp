#include "device/OverlappedFileIO.h"

#include <cerrno>
#include <fcntl.h>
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

// Starts the disk's writeback of what was just written, without waiting for it: the disk
// then works while the device sends the rest, and a sync at the end finds little left. A
// file system that cannot do it only loses the head start. Only large files get it (those
// with a thread): a folder of small files is left to the kernel's own, batched writeback.
void startWriteback(int fd, off_t offset, size_t length)
{
    ::sync_file_range(fd, offset, off_t(length), SYNC_FILE_RANGE_WRITE);
}

ssize_t readSome(int fd, char *data, size_t length)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, length);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

bool worthOverlapping(uint64_t size, size_t pieceSize)
{
    return size > 2 * uint64_t(pieceSize);
}

PieceThread::~PieceThread()
{
    {
        std::lock_guard guard(lock);
        quit = true;
    }
    changed.notify_all();
    if (mThread.joinable())
        mThread.join();
}

bool PieceThread::start(std::function<void()> body)
{
    try {
        mThread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

Writer::Writer(int fd, size_t pieceSize, bool overlap) : mFd(fd), mIO(pieceSize, overlap, [this] { run(); })
{
}

char *Writer::piece()
{
    if (!mIO.running())
        return mIO.piece(0);
    std::unique_lock guard(mIO.lock);
    mIO.changed.wait(guard, [this] { return !mFull[mNext] || mFailed; });
    return mIO.piece(mNext);
}

bool Writer::write(size_t length)
{
    if (!mIO.running()) {
        mFailed = mFailed || !writeAll(mFd, mIO.piece(0), length);
        return !mFailed;
    }
    {
        std::lock_guard guard(mIO.lock);
        if (mFailed)
            return false;
        mLengths[mNext] = length;
        mFull[mNext] = true;
        mNext ^= 1;
    }
    mIO.changed.notify_all();
    return true;
}

bool Writer::finish()
{
    if (!mIO.running())
        return !mFailed;
    std::unique_lock guard(mIO.lock);
    mIO.changed.wait(guard, [this] { return (!mFull[0] && !mFull[1]) || mFailed; });
    return !mFailed;
}

bool Writer::writeAndStartWriteback(const char *data, size_t length)
{
    if (!writeAll(mFd, data, length))
        return false;
    startWriteback(mFd, mWritten, length);
    mWritten += off_t(length);
    return true;
}

void Writer::run()
{
    for (int piece = 0;; piece ^= 1) {
        std::unique_lock guard(mIO.lock);
        mIO.changed.wait(guard, [&] { return mFull[piece] || mIO.quit; });
        if (mIO.quit)
            return;
        guard.unlock();
        const bool written = writeAndStartWriteback(mIO.piece(piece), mLengths[piece]);
        guard.lock();
        mFull[piece] = false;
        mFailed = mFailed || !written;
        guard.unlock();
        mIO.changed.notify_all();
        if (!written)
            return;
    }
}

Reader::Reader(int fd, size_t pieceSize, bool overlap)
    : mFd(fd), mPieceSize(pieceSize), mIO(pieceSize, overlap, [this] { run(); })
{
}

ssize_t Reader::next(const char *&data)
{
    if (!mIO.running()) {
        data = mIO.piece(0);
        return readSome(mFd, mIO.piece(0), mPieceSize);
    }
    std::unique_lock guard(mIO.lock);
    if (mHolding) {
        // The caller is done with the piece it had: the thread may read into it again.
        mFull[mNext ^ 1] = false;
        mIO.changed.notify_all();
    }
    mIO.changed.wait(guard, [this] { return mFull[mNext]; });
    const ssize_t length = mLengths[mNext];
    data = mIO.piece(mNext);
    if (length <= 0)
        return length; // the end, or an error: kept, so every later call says the same
    mHolding = true;
    mNext ^= 1;
    return length;
}

void Reader::run()
{
    for (int piece = 0;; piece ^= 1) {
        std::unique_lock guard(mIO.lock);
        mIO.changed.wait(guard, [&] { return !mFull[piece] || mIO.quit; });
        if (mIO.quit)
            return;
        guard.unlock();
        const ssize_t length = readSome(mFd, mIO.piece(piece), mPieceSize);
        guard.lock();
        mLengths[piece] = length;
        mFull[piece] = true;
        guard.unlock();
        mIO.changed.notify_all();
        if (length <= 0)
            return;
    }
}

} // namespace OverlappedFileIO
