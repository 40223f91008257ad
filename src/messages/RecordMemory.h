#pragma once
// Memory for the records of one bulk load (an extraction keeps 100,000s of them), carved from
// large pieces rather than taken one by one from a heap that the last load has just given back
// in pieces. Each new piece is backed up front, in huge pages or single pages, whichever the
// system lately backed faster (why, in RecordMemory.cpp). Pieces given back are kept backed for
// the next load, and from a process's first Scope on, so is the free top of the heap that the
// records' texts come from.
//
// A thread carves from pieces while it holds a Scope; elsewhere take() is not used and
// records get their memory as usual. What was carved may be given back from any thread; a
// piece goes back to the system once everything carved from it was given back and its
// thread no longer carves from it.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace RecordMemory {

// The largest size take() carves (a record's dictionary of a few dozen entries fits).
constexpr size_t kLargest = size_t(64) << 10;

// While one lives on a thread, that thread's records are carved from pieces.
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

// From the first call on, the heap keeps its free top backed for the next load and serves large
// blocks itself (a Scope calls it; a bulk load that carves nothing calls it alone).
void keepHeapTop();

// Whether this thread holds a Scope.
bool active();
// `bytes` (at most kLargest) carved for this thread, aligned for any type; only while
// active(). Throws std::bad_alloc when the system has no memory to give.
void *take(size_t bytes);
// Gives back memory that take() carved, from any thread.
void give(void *memory) noexcept;

// The pieces kept for the next load: all a load used come back to it when the one before was
// given back, up to 1 GB.
size_t piecesKept();

// For memory that may outlive the load: `bytes` carved while active() and small enough,
// otherwise from the heap; `*carved` says which, for release().
void *allocate(size_t bytes, bool *carved);
// Gives back what allocate() gave, to where it came from.
void release(void *memory, bool carved) noexcept;

// An allocator carving from this thread's pieces, for std::allocate_shared while active().
template <class T> struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U> Allocator(const Allocator<U> &) noexcept {}
    T *allocate(size_t count)
    {
        static_assert(sizeof(T) <= kLargest);
        if (count != 1)
            throw std::bad_alloc();
        return static_cast<T *>(take(sizeof(T)));
    }
    void deallocate(T *memory, size_t) noexcept { give(memory); }
    template <class U> bool operator==(const Allocator<U> &) const noexcept { return true; }
};

// A shared object carved from this thread's pieces while active(), else from the heap.
template <class T, class... Args> std::shared_ptr<T> makeShared(Args &&...args)
{
    if (active())
        return std::allocate_shared<T>(Allocator<T>(), std::forward<Args>(args)...);
    return std::make_shared<T>(std::forward<Args>(args)...);
}

} // namespace RecordMemory
