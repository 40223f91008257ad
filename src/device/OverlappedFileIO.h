#pragma once
// The local file's side of a large transfer, done on a thread of its own while the device
// side works on the next piece: a download writes the piece before while the device sends the
// next one, an upload reads the next piece while the device takes the one before. Without it
// the two take turns, and a transfer costs the device's time plus the disk's.
//
// Two pieces are in flight at most. The thread touches nothing but the file and the pieces, so
// the caller may hold any lock meanwhile. Where no thread can be started the work is done on
// the caller's thread, piece by piece, as before.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace OverlappedFileIO {

// Whether a file of `size` bytes is worth a thread: more than two pieces.
bool worthOverlapping(uint64_t size, size_t pieceSize);

// The two pieces, the thread that fills or empties them and what the two sides share. Its
// owner declares it last, so the thread starts once everything it uses is made and is stopped
// and joined before any of that goes.
class PieceThread
{
public:
    // `overlap` false, or no thread to be had: one piece and no thread.
    template <typename Body>
    PieceThread(size_t pieceSize, bool overlap, Body body)
    {
        mPieces[0] = std::make_unique_for_overwrite<char[]>(pieceSize);
        if (overlap) {
            mPieces[1] = std::make_unique_for_overwrite<char[]>(pieceSize);
            if (!start(std::function<void()>(std::move(body))))
                mPieces[1].reset();
        }
    }
    ~PieceThread();
    PieceThread(const PieceThread &) = delete;
    PieceThread &operator=(const PieceThread &) = delete;

    bool running() const { return mThread.joinable(); }
    char *piece(int which) const { return mPieces[which].get(); }

    std::mutex lock;
    std::condition_variable changed;
    bool quit = false; // guarded by lock

private:
    bool start(std::function<void()> body);

    std::unique_ptr<char[]> mPieces[2];
    std::thread mThread;
};

// Writes a download's pieces to `fd` in order, from its start; with a thread of its own, it
// also sets the disk writing each piece as soon as it is written.
class Writer
{
public:
    // `overlap` false: every piece is written at once, on the caller's thread.
    Writer(int fd, size_t pieceSize, bool overlap);
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Where the next piece goes (pieceSize bytes); waits until the piece there is written.
    char *piece();
    // Hands the piece filled with `length` bytes over; false once a write has failed.
    bool write(size_t length);
    // Waits until every piece handed over is written; false if a write failed.
    bool finish();

private:
    void run();
    bool writeAndStartWriteback(const char *data, size_t length);

    const int mFd;
    off_t mWritten = 0; // the writing thread's
    size_t mLengths[2] = {0, 0};
    bool mFull[2] = {false, false};
    int mNext = 0; // the piece the caller fills next
    bool mFailed = false;
    PieceThread mIO;
};

// Reads an upload's source from `fd` piece by piece, the next one ahead.
class Reader
{
public:
    Reader(int fd, size_t pieceSize, bool overlap);
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The next piece: its length (0 at the end of the file, -1 on a read error) with `data`
    // pointing at its bytes, which stay until the following call.
    ssize_t next(const char *&data);

private:
    void run();

    const int mFd;
    const size_t mPieceSize;
    ssize_t mLengths[2] = {0, 0};
    bool mFull[2] = {false, false};
    int mNext = 0;       // the piece the caller takes next
    bool mHolding = false; // the caller still reads the piece before mNext
    PieceThread mIO;
};

} // namespace OverlappedFileIO
