#include "messages/RecordMemory.h"

#include "shell/HeapReuse.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <time.h>
#include <vector>

namespace RecordMemory {
namespace {

// One huge page: the system backs it in one go where huge pages are offered.
constexpr size_t kPieceSize = size_t(2) << 20;
// The smallest page the system backs.
constexpr size_t kPage = 4096;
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
// Pieces carved from or not yet all given back, and the most there were at once (gKeptLock).
size_t gInUse = 0;
size_t gMostInUse = 0;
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

// A new piece is backed up front, in huge pages or in single pages, whichever the system has
// lately backed faster. On the virtual machines we run on, neither is the cheaper for good: with
// the machine idle, a huge block the host has taken back costs about ten times what single pages
// do (6-7 ms a piece against under 1 ms), while the other cores build a single page costs 25-110
// µs to back (10-20 ms a piece backed up front, more one fault at a time as it is carved) and a
// huge one mostly a fraction of a millisecond, at times as much as single pages. Settled either
// way, a fresh photo read or extraction paid for the wrong one whenever the machine changed
// between the two. Each way's latest times are kept, and now and then the dearer way is tried
// again.
class Backing
{
public:
    enum Way { HugePages, SinglePages };

    // The way to back the next new piece (gKeptLock).
    Way next()
    {
        ++mPieces;
        if (mNs[HugePages] < 0)
            return HugePages;
        const Way cheaper = mNs[SinglePages] >= 0 && mNs[SinglePages] < mNs[HugePages] ? SinglePages : HugePages;
        // Single pages cost at least about a millisecond a piece: below that, nothing is to be
        // won by trying them (or, for them, huge pages) again.
        if (mNs[cheaper] < kNoBetterNs)
            return cheaper;
        const Way dearer = cheaper == HugePages ? SinglePages : HugePages;
        if (mNs[dearer] < 0)
            return dearer;
        return mPieces % kRetryEvery == 0 ? dearer : cheaper;
    }
    // A piece took `ns` to back this way (gKeptLock): half the way's estimate, half this time,
    // so that one slow piece does not settle it.
    void took(Way way, long long ns) { mNs[way] = mNs[way] < 0 ? ns : (mNs[way] + ns) / 2; }

private:
    static constexpr long long kNoBetterNs = 1000000;
    static constexpr size_t kRetryEvery = 8;
    long long mNs[2] = {-1, -1};
    size_t mPieces = 0;
};

Backing gBacking; // gKeptLock

long long steadyNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Backs a piece the chosen way and notes what it cost. The system's backing is not the whole
// cost: on the virtual machines we run on, the first touch of each page also has the host map
// it (20-40 µs a page while the other cores build, even once the system has backed it), unless
// it lies in a huge page the host backs whole. Touching every page here, once, moves that cost
// out of the carving, where it would be paid anyway, into the measure.
void backPiece(void *memory, Backing::Way way)
{
    const long long start = steadyNs();
#ifdef MADV_HUGEPAGE
    if (way == Backing::HugePages)
        madvise(memory, kPieceSize, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(memory, kPieceSize, MADV_POPULATE_WRITE);
#endif
    for (size_t at = 0; at < kPieceSize; at += kPage)
        static_cast<volatile char *>(memory)[at] = 0;
    const long long took = steadyNs() - start;
    std::lock_guard lock(gKeptLock);
    gBacking.took(way, took);
}

void *mapMemory()
{
    Backing::Way way;
    {
        std::lock_guard lock(gKeptLock);
        gMostInUse = std::max(gMostInUse, ++gInUse);
        if (!kept().empty()) {
            void *memory = kept().back();
            kept().pop_back();
            return memory;
        }
        way = gBacking.next();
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
    backPiece(memory, way);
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

// A photo library read again spent 40 % of its time backing again the pages of its texts, and a
// notes load of 10,000 shrank the heap some 70 times, each shrink waiting about 0.4 ms for the
// other cores the process ran on to drop the pages: the heap keeps what they free
// (shell/HeapReuse). Tests and benchmarks reach these loads without the program's start-up.
void keepHeapTop()
{
    HeapReuse::keepFreedMemory();
}

namespace {

// The heap top a bulk load's texts start from, backed in one go. A load's strings come from its
// thread's own heap, which grows a page at a time, each growth a call into the system and each
// new page a fault of its own (9,700 of each in a process's first extraction of 100,000
// messages); backing a stretch of its top up front, in huge pages where the system offers them,
// costs one call and a dozen faults. Kept afterwards (keepHeapTop), it costs a later load next
// to nothing.
constexpr size_t kHeapTopBacked = size_t(24) << 20;

void backHeapTop()
{
    void *block = std::malloc(kHeapTopBacked);
    if (!block)
        return;
    const uintptr_t start = (uintptr_t(block) + kPieceSize - 1) & ~(kPieceSize - 1);
    const uintptr_t end = (uintptr_t(block) + kHeapTopBacked) & ~(kPieceSize - 1);
    if (end > start) {
#ifdef MADV_HUGEPAGE
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
        madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
#endif
    }
    std::free(block);
}

} // namespace

Scope::Scope()
{
    keepHeapTop();
    if (tCarving.scopes++ == 0)
        backHeapTop();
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
