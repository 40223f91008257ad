#pragma once
// Pages of our own memory found readable once and then read in place, for a stack walk that
// reads many words of the same few stack pages (saved registers, return addresses, signal
// contexts). Checking each read with a system call would make hundreds of them in a walk of a
// hundred frames, and copying the pages would write as many fresh pages at crash time, each
// far dearer than the read. A miss probes a window of several pages from the page it needs
// upwards, the direction a walk goes, as far as they can be read (one system call), and reads
// in the window are plain copies from the memory itself, as memory objects read image data
// (VUCrashMemoryObject.h).
//
// Memory is probed for the walk that uses the cache: a cache is reset at the start of each
// walk. Reads that leave a window, of a page that cannot be read, or of another process's
// memory go to the task directly, so a cached read fails exactly when a direct one would.
//
// Crash-time code: no heap, no locks; the owner of the record is its only user.

#include "VUCrashAsync.h"

struct vucrash_async_page_cache_t {
    // A window covers what a walk of a hundred frames reads of its stack, most of it at once.
    enum : uint64_t { kPageBytes = 4096, kWindowBytes = 16 * kPageBytes };
    enum : uint32_t { kWindows = 2 };
    struct window {
        uint64_t address; // kPageBytes-aligned
        uint64_t length;  // whole pages found readable, 0 when unused
    };
    window windows[kWindows];
    uint32_t next_victim;
};

// Forgets every page.
void vucrash_async_page_cache_reset(vucrash_async_page_cache_t *cache);

// vucrash_async_read_addr through the cache; a null cache reads the task directly.
vucrash_error_t vucrash_async_page_cache_read(vucrash_async_page_cache_t *cache,
                                              vucrash_task_t task, vucrash_vm_address_t address,
                                              void *dest, vucrash_vm_size_t length);
