// Crash-time code: no heap, no locks, no stdio; async-signal-safe system calls only.
#include "VUCrashDwarfCieCache.h"

void vucrash_async_dwarf_cie_cache_reset(vucrash_async_dwarf_cie_cache_t *cache)
{
    cache->count = 0;
    cache->next_victim = 0;
}

template <typename machine_ptr>
vucrash_error_t vucrash_async_dwarf_cie_cache_info(
    vucrash_async_dwarf_cie_cache_t *cache, vucrash_async_dwarf_cie_info_t *info,
    const vucrash_async_mobject_t *mobj, const vucrash_async_byteorder_t *byteorder,
    const vucrash::VU::async::gnu_ehptr_reader<machine_ptr> *ptr_reader,
    vucrash_vm_address_t address)
{
    if (cache == nullptr)
        return vucrash_async_dwarf_cie_info_init(info, mobj, byteorder, ptr_reader, address);
    constexpr bool m64 = sizeof(machine_ptr) == 8;
    const uint64_t base = vucrash_async_mobject_base_address(mobj);
    for (uint32_t i = 0; i < cache->count; ++i) {
        const auto &entry = cache->entries[i];
        if (entry.address == address && entry.section_base == base && entry.m64 == m64) {
            *info = entry.info;
            return VUCRASH_ERR_NONE;
        }
    }
    const vucrash_error_t err =
        vucrash_async_dwarf_cie_info_init(info, mobj, byteorder, ptr_reader, address);
    if (err != VUCRASH_ERR_NONE)
        return err;
    uint32_t slot;
    if (cache->count < vucrash_async_dwarf_cie_cache_t::kEntries) {
        slot = cache->count++;
    } else {
        slot = cache->next_victim;
        cache->next_victim = (slot + 1) % vucrash_async_dwarf_cie_cache_t::kEntries;
    }
    cache->entries[slot] = {address, base, m64, *info};
    return VUCRASH_ERR_NONE;
}

template vucrash_error_t vucrash_async_dwarf_cie_cache_info<uint32_t>(
    vucrash_async_dwarf_cie_cache_t *, vucrash_async_dwarf_cie_info_t *,
    const vucrash_async_mobject_t *, const vucrash_async_byteorder_t *,
    const vucrash::VU::async::gnu_ehptr_reader<uint32_t> *, vucrash_vm_address_t);
template vucrash_error_t vucrash_async_dwarf_cie_cache_info<uint64_t>(
    vucrash_async_dwarf_cie_cache_t *, vucrash_async_dwarf_cie_info_t *,
    const vucrash_async_mobject_t *, const vucrash_async_byteorder_t *,
    const vucrash::VU::async::gnu_ehptr_reader<uint64_t> *, vucrash_vm_address_t);
