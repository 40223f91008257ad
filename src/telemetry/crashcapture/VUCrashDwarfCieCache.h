#pragma once
// CIEs already parsed, by where they lie. Nearly every frame of a walk refers to one of the
// few CIEs of its image, and parsing one reads its augmentation byte by byte and, for C++
// code, the personality routine's slot in the image's data: a walk parses each CIE once.
// What a CIE says depends only on the image's bytes, so entries hold as long as the images
// do (the walk cache drops them with its rules).
//
// Crash-time code: no heap, no locks; the owner of the record is its only user.

#include "VUCrashDwarfFrameReader.h"

struct vucrash_async_dwarf_cie_cache_t {
    enum : uint32_t { kEntries = 32 };
    struct entry {
        uint64_t address;      // of the CIE's length field
        uint64_t section_base; // the offsets in `info` count from here
        bool m64;
        vucrash_async_dwarf_cie_info_t info;
    };
    entry entries[kEntries];
    uint32_t count;
    uint32_t next_victim;
};

void vucrash_async_dwarf_cie_cache_reset(vucrash_async_dwarf_cie_cache_t *cache);

// vucrash_async_dwarf_cie_info_init, answered from the cache when the CIE was parsed before;
// a null cache parses every time. Only CIEs that parse are kept.
template <typename machine_ptr>
vucrash_error_t vucrash_async_dwarf_cie_cache_info(
    vucrash_async_dwarf_cie_cache_t *cache, vucrash_async_dwarf_cie_info_t *info,
    const vucrash_async_mobject_t *mobj, const vucrash_async_byteorder_t *byteorder,
    const vucrash::VU::async::gnu_ehptr_reader<machine_ptr> *ptr_reader,
    vucrash_vm_address_t address);
