// libFuzzer entry points of the crash engine's unwind readers, one program for both
// (QUILLON_FUZZ_TARGET picks one): call frame information (.eh_frame or __debug_frame, with or
// without its search table) and compact unwind information, each taken through the steps a
// walk takes for one frame: find the entry of a pc, parse it, run its rules, apply them to a
// frame whose stack is a buffer here. Any bytes are refused or give a frame, never a crash,
// an undefined operation or a read outside what was found readable.
// Every test run replays tests/fixtures/crashunwind/fuzz/<target>.
//
// Inputs: the pc as 8 little-endian bytes, then a flags byte, then the section(s).

#include "FuzzTargetName.h"

#include "VUCrashAsyncThreadState.h"
#include "VUCrashCompactUnwind.h"
#include "VUCrashDwarfCFAState.h"
#include "VUCrashDwarfFrameReader.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using vucrash::VU::async::dwarf_cfa_state;
using vucrash::VU::async::dwarf_frame_reader;
using vucrash::VU::async::gnu_ehptr_reader;

#include "GuardedBytes.h"

namespace {

// The object over [offset, offset + length) of the section.
bool mapPart(const GuardedBytes &section, uint64_t offset, uint64_t length, vucrash_async_mobject_t *mobj)
{
    if (offset > section.size() || length > section.size() - offset)
        return false;
    return vucrash_async_mobject_init(mobj, vu_task_self(), section.address() + offset, length, true) ==
           VUCRASH_ERR_NONE;
}

uint64_t readLE64(const uint8_t *data)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | data[i];
    return value;
}

// The frame being unwound: its pc, and stack and frame pointers into a buffer of stack words.
vucrash_async_thread_state_t frameAt(uint32_t cpuType, uint64_t pc, uint64_t *stack, size_t words)
{
    vucrash_async_thread_state_t frame;
    vucrash_async_thread_state_init(&frame, cpuType);
    for (size_t i = 0; i < words; ++i)
        stack[i] = 0x1000 * (i + 1);
    vucrash_async_thread_state_set_reg(&frame, VUCRASH_REG_IP, pc);
    vucrash_async_thread_state_set_reg(&frame, VUCRASH_REG_SP, reinterpret_cast<uint64_t>(stack));
    vucrash_async_thread_state_set_reg(&frame, VUCRASH_REG_FP, reinterpret_cast<uint64_t>(stack + words / 2));
    return frame;
}

// Flags: bit 0 a __debug_frame section (else .eh_frame); bit 1 a search table first, its
// length in the next two little-endian bytes; bit 2 the pc counts from the section's start
// (so pc-relative entries, whose targets move with the section, can be reached).
void dwarf(const uint8_t *data, size_t size)
{
    if (size < 9)
        return;
    const uint8_t flags = data[8];
    size_t tableLength = 0;
    size_t at = 9;
    if (flags & 2) {
        if (size < 11)
            return;
        tableLength = data[9] | (size_t(data[10]) << 8);
        at = 11;
        if (tableLength > size - at)
            return;
    }
    GuardedBytes mapped(data + at, size - at);
    const uint64_t pc = readLE64(data) + ((flags & 4) ? mapped.address() + tableLength : 0);
    const vucrash_async_byteorder_t *byteorder = vucrash_async_byteorder_little_endian();
    vucrash_async_mobject_t table, frame;
    const bool haveTable = tableLength > 0 && mapPart(mapped, 0, tableLength, &table);
    if (!mapPart(mapped, tableLength, size - at - tableLength, &frame)) {
        if (haveTable)
            vucrash_async_mobject_free(&table);
        return;
    }
    dwarf_frame_reader reader;
    reader.init(&frame, byteorder, true, flags & 1);
    if (haveTable)
        reader.set_search_table(&table);
    vucrash_async_dwarf_fde_info_t fde;
    if (reader.find_fde(0, pc, &fde) == VUCRASH_ERR_NONE) {
        const uint64_t base = vucrash_async_mobject_base_address(&frame);
        gnu_ehptr_reader<uint64_t> pointers(byteorder);
        vucrash_async_dwarf_cie_info_t cie;
        if (vucrash_async_dwarf_cie_info_init(&cie, &frame, byteorder, &pointers, base + fde.cie_offset) ==
            VUCRASH_ERR_NONE) {
            dwarf_cfa_state<uint64_t, int64_t> state;
            vucrash_error_t err = state.eval_program(&frame, pc, fde.pc_start, &cie, &pointers, byteorder, base,
                                                     static_cast<vucrash_vm_off_t>(cie.initial_instructions_offset),
                                                     cie.initial_instructions_length);
            if (err == VUCRASH_ERR_NONE)
                err = state.eval_program(&frame, pc, fde.pc_start, &cie, &pointers, byteorder, base,
                                         static_cast<vucrash_vm_off_t>(fde.instructions_offset),
                                         fde.instructions_length);
            if (err == VUCRASH_ERR_NONE) {
                uint64_t stack[64];
                const vucrash_async_thread_state_t current =
                    frameAt(VUCRASH_CFE_CPU_TYPE_X86_64, pc, stack, sizeof stack / sizeof *stack);
                vucrash_async_thread_state_t caller;
                (void)state.apply_state(vu_task_self(), &cie, &current, byteorder, &caller);
            }
        }
    }
    vucrash_async_mobject_free(&frame);
    if (haveTable)
        vucrash_async_mobject_free(&table);
}

// Flags: bit 0 arm64 (else x86_64). The pc is an offset from the image header, as the walk
// asks; the function lies at the section's own address.
void compactUnwind(const uint8_t *data, size_t size)
{
    if (size < 9)
        return;
    const uint32_t cpuType = (data[8] & 1) ? VUCRASH_CFE_CPU_TYPE_ARM64 : VUCRASH_CFE_CPU_TYPE_X86_64;
    GuardedBytes mapped(data + 9, size - 9);
    vucrash_async_mobject_t section;
    if (!mapPart(mapped, 0, size - 9, &section))
        return;
    vucrash_async_cfe_reader_t reader;
    uint32_t function = 0, encoding = 0;
    vucrash_async_cfe_entry_t entry;
    if (vucrash_async_cfe_reader_init(&reader, &section, cpuType) == VUCRASH_ERR_NONE &&
        vucrash_async_cfe_reader_find_pc(&reader, readLE64(data), &function, &encoding) == VUCRASH_ERR_NONE &&
        vucrash_async_cfe_entry_init(&entry, cpuType, encoding) == VUCRASH_ERR_NONE) {
        uint32_t registers[VUCRASH_ASYNC_CFE_SAVED_REGISTER_MAX];
        vucrash_async_cfe_entry_register_list(&entry, registers);
        uint64_t stack[64];
        const uint64_t functionAddress = mapped.address() + function;
        const vucrash_async_thread_state_t current =
            frameAt(cpuType, functionAddress, stack, sizeof stack / sizeof *stack);
        vucrash_async_thread_state_t caller;
        (void)vucrash_async_cfe_entry_apply(vu_task_self(), functionAddress, &current, &entry, &caller);
    }
    vucrash_async_mobject_free(&section);
}

using Entry = void (*)(const uint8_t *, size_t);

Entry entryPoint()
{
    return fuzzEntryNamed<Entry>({{"dwarf", dwarf}, {"compact_unwind", compactUnwind}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Entry entry = entryPoint();
    entry(data, size);
    return 0;
}
