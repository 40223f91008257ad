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
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace OverlappedFileIO {

// Whether a file of `size` bytes is worth a thread: more than two pieces.
bool worthOverlapping(uint64_t size, size_t pieceSize);

// Writes a download's pieces to `fd` in order.
class Writer
{
public:
    // `overlap` false: every piece is written at once, on the caller's thread.
    Writer(int fd, size_t pieceSize, bool overlap);
    ~Writer();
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

    const int mFd;
    std::unique_ptr<char[]> mPieces[2];
    size_t mLengths[2] = {0, 0};
    bool mFull[2] = {false, false};
    int mNext = 0; // the piece the caller fills next
    bool mFailed = false;
    bool mQuit = false;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::thread mThread;
};

// Reads an upload's source from `fd` piece by piece, the next one ahead.
class Reader
{
public:
    Reader(int fd, size_t pieceSize, bool overlap);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The next piece: its length (0 at the end of the file, -1 on a read error) with `data`
    // pointing at its bytes, which stay until the following call.
    ssize_t next(const char *&data);

private:
    void run();

    const int mFd;
    const size_t mPieceSize;
    std::unique_ptr<char[]> mPieces[2];
    ssize_t mLengths[2] = {0, 0};
    bool mFull[2] = {false, false};
    int mNext = 0;       // the piece the caller takes next
    bool mHolding = false; // the caller still reads the piece before mNext
    bool mQuit = false;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::thread mThread;
};

} // namespace OverlappedFileIO
