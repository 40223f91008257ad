#include "messages/RecordMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace RecordMemory {
namespace {

// One huge page: the system backs it in one go where huge pages are offered.
constexpr size_t kPieceSize = size_t(2) << 20;
// The pieces a process maps in single pages, backed one fault a page as they are carved, before
// it asks for huge pages backed up front. On the virtual machines we measure on, the system
// hands its free huge blocks back to the host, and the first touch of one costs about ten times
// what the same memory costs in single pages: a photo library's first read took twice as long
// in huge pages and moved by a hundred milliseconds from run to run, a fresh extraction of
// 100,000 messages took 2.4 s instead of 1.5 s. Only a load of hundreds of thousands of
// records, whose walks (sorting, drawing) cross fewer address translations in huge pages,
// goes on in them.
constexpr size_t kPiecesInSinglePages = 32;
constexpr size_t kAlignment = alignof(std::max_align_t);
// Pieces kept for the next load once all carved from them is back: as many as were in use at
// once (at least 128 MB, at most 1 GB), so that a list loaded again at its size reuses them
// instead of backing new memory. Kept at a fixed 128 MB, a list of a million messages backed
// most of its pieces anew on every load, and the system's clearing of them made the load grow
// faster than its count.
constexpr size_t kKeptPiecesLeast = 64;
constexpr size_t kKeptPiecesMost = 512;
// The kept pieces that stay backed as they are; the system may take back those beyond them
// meanwhile. On the virtual machines we measure on, a piece the system was told it may take
// back cost as much to touch again as a new one, taken or not (the marks it clears are set
// again page by page), and while the other cores build that is 25-110 µs a page: a photo
// library read again, and a warm extraction, backed all their pieces anew each time.
constexpr size_t kKeptBacked = 64;
// Counted in a piece while its thread carves from it, so that what other threads give back
// meanwhile never brings the count to zero; the pieces carved are added when it is let go.
constexpr size_t kCarving = size_t(1) << 40;

// The start of every piece (pieces are aligned to their size, so any carved address finds it).
struct alignas(64) Piece {
    std::atomic<size_t> live{kCarving};
};

struct Carving {
    Piece *piece = nullptr;
    char *next = nullptr;
    char *end = nullptr;
    size_t carved = 0;
    int scopes = 0;
};

thread_local Carving tCarving;

std::mutex gKeptLock;
// Pieces carved from or not yet all given back, the most there were at once, and how many the
// process has mapped (gKeptLock).
size_t gInUse = 0;
size_t gMostInUse = 0;
size_t gMapped = 0;
std::vector<void *> &kept()
{
    static auto *pieces = new std::vector<void *>; // never destroyed: given back until the very end
    return *pieces;
}

void putAway(Piece *piece)
{
    piece->~Piece();
    {
        std::lock_guard lock(gKeptLock);
        --gInUse;
        if (kept().size() < std::clamp(gMostInUse, kKeptPiecesLeast, kKeptPiecesMost)) {
#ifdef MADV_FREE
            if (kept().size() >= kKeptBacked)
                madvise(piece, kPieceSize, MADV_FREE);
#endif
            kept().push_back(piece);
            return;
        }
    }
    munmap(piece, kPieceSize);
}

void *mapMemory()
{
    bool hugePages = false;
    {
        std::lock_guard lock(gKeptLock);
        gMostInUse = std::max(gMostInUse, ++gInUse);
        if (!kept().empty()) {
            void *memory = kept().back();
            kept().pop_back();
            return memory;
        }
        hugePages = ++gMapped > kPiecesInSinglePages;
    }
    // Twice the size, then the aligned middle kept.
    void *raw =
        mmap(nullptr, 2 * kPieceSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        std::lock_guard lock(gKeptLock);
        --gInUse;
        return nullptr;
    }
    const uintptr_t start = uintptr_t(raw);
    const uintptr_t aligned = (start + kPieceSize - 1) & ~(kPieceSize - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const uintptr_t after = start + 2 * kPieceSize - (aligned + kPieceSize))
        munmap(reinterpret_cast<void *>(aligned + kPieceSize), after);
    void *memory = reinterpret_cast<void *>(aligned);
    if (!hugePages)
        return memory;
    // Both only help: without them the piece is backed page by page, as other memory is.
#ifdef MADV_HUGEPAGE
    madvise(memory, kPieceSize, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(memory, kPieceSize, MADV_POPULATE_WRITE);
#endif
    return memory;
}

Piece *mapPiece()
{
    void *memory = mapMemory();
    return memory ? new (memory) Piece : nullptr;
}

// Lets go of the thread's piece: it goes back once all that was carved from it is back.
void letGo(Carving &carving)
{
    Piece *const piece = carving.piece;
    const size_t carved = carving.carved;
    carving.piece = nullptr;
    carving.next = carving.end = nullptr;
    carving.carved = 0;
    // The count becomes the number of carved blocks not yet given back.
    if (piece &&
        piece->live.fetch_sub(kCarving - carved, std::memory_order_acq_rel) == kCarving - carved)
        putAway(piece);
}

} // namespace

Scope::Scope()
{
    ++tCarving.scopes;
}

Scope::~Scope()
{
    if (--tCarving.scopes == 0)
        letGo(tCarving);
}

bool active()
{
    return tCarving.scopes > 0;
}

void *take(size_t bytes)
{
    Carving &carving = tCarving;
    const size_t size = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    if (size > kLargest)
        throw std::bad_alloc();
    if (size_t(carving.end - carving.next) < size) {
        letGo(carving);
        Piece *piece = mapPiece();
        if (!piece)
            throw std::bad_alloc();
        carving.piece = piece;
        carving.next = reinterpret_cast<char *>(piece) + sizeof(Piece);
        carving.end = reinterpret_cast<char *>(piece) + kPieceSize;
    }
    void *memory = carving.next;
    carving.next += size;
    ++carving.carved;
    return memory;
}

void give(void *memory) noexcept
{
    auto *piece = reinterpret_cast<Piece *>(uintptr_t(memory) & ~(kPieceSize - 1));
    if (piece->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        putAway(piece);
}

size_t piecesKept()
{
    std::lock_guard lock(gKeptLock);
    return kept().size();
}

void *allocate(size_t bytes, bool *carved)
{
    *carved = active() && bytes <= kLargest;
    return *carved ? take(bytes) : ::operator new(bytes);
}

void release(void *memory, bool carved) noexcept
{
    if (carved)
        give(memory);
    else
        ::operator delete(memory);
}

} // namespace RecordMemory
