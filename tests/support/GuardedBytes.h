#pragma once
// Bytes copied into page-aligned memory of their own with an unreadable page on both sides, as
// a loaded image or section sits among other mappings: a reader that strays just past either
// end faults at once instead of reading a neighbour's bytes.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class GuardedBytes
{
public:
    GuardedBytes(const uint8_t *data, size_t size) : mSize(size)
    {
        const size_t page = 4096;
        mLength = (size + page - 1) / page * page + 2 * page;
        void *region = mmap(nullptr, mLength, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            std::abort();
        mRegion = static_cast<uint8_t *>(region);
        if (size > 0) {
            if (mprotect(mRegion + page, mLength - 2 * page, PROT_READ | PROT_WRITE) != 0)
                std::abort();
            std::memcpy(mRegion + page, data, size);
        }
        mAddress = reinterpret_cast<uint64_t>(mRegion + page);
    }
    ~GuardedBytes() { munmap(mRegion, mLength); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    uint64_t address() const { return mAddress; }
    size_t size() const { return mSize; }

private:
    uint8_t *mRegion = nullptr;
    size_t mLength = 0;
    uint64_t mAddress = 0;
    size_t mSize = 0;
};
