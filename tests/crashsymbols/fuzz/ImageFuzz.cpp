// libFuzzer entry points of the crash engine's image readers, one program for both
// (QUILLON_FUZZ_TARGET picks one): a Mach-O image and an ELF image, each laid out as loaded, read
// as a crash report reads the images of a process: header and load commands, UUID or build id,
// segments and sections, the symbol that holds a pc, a symbol by name and Objective-C methods.
// Any bytes are read or refused, never a crash, an undefined load or a read outside what
// was found readable. Every test run replays tests/fixtures/crashsymbols/fuzz/<target>.

#include "FuzzTargetName.h"

#include "VUCrashAsyncElfImage.h"
#include "VUCrashMachO.h"
#include "VUCrashObjC.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "GuardedBytes.h"

namespace {

// Symbol and method names are read to their end, as a report copies them.
void foundSymbol(uint64_t, const char *name, void *ctx)
{
    *static_cast<size_t *>(ctx) += std::strlen(name);
}

void foundMethod(bool, vucrash_async_macho_string_t *className, vucrash_async_macho_string_t *methodName,
                 uint64_t, void *ctx)
{
    for (vucrash_async_macho_string_t *string : {className, methodName}) {
        const char *pointer = nullptr;
        uint64_t length = 0;
        if (vucrash_async_macho_string_get_length(string, &length) == VUCRASH_ERR_NONE &&
            vucrash_async_macho_string_get_pointer(string, &pointer) == VUCRASH_ERR_NONE)
            for (uint64_t i = 0; i < length; ++i)
                *static_cast<size_t *>(ctx) += static_cast<unsigned char>(pointer[i]);
    }
}

void machO(const uint8_t *data, size_t size)
{
    GuardedBytes mapped(data, size);
    vucrash_async_macho_t image;
    if (vucrash_nasync_macho_init(&image, vu_task_self(), "fuzz", mapped.address()) != VUCRASH_ERR_NONE)
        return;
    size_t seen = 0;
    uint8_t uuid[16];
    (void)vucrash_async_macho_uuid(&image, uuid);
    for (void *command = nullptr; (command = vucrash_async_macho_next_command(&image, command)) != nullptr;)
        ++seen;
    vucrash_async_macho_mapped_segment_t segment;
    for (const char *name : {"__TEXT", "__DATA", "__LINKEDIT"})
        if (vucrash_async_macho_map_segment(&image, name, &segment) == VUCRASH_ERR_NONE)
            vucrash_async_macho_mapped_segment_free(&segment);
    vucrash_async_mobject_t section;
    if (vucrash_async_macho_map_section(&image, "__TEXT", "__unwind_info", &section) == VUCRASH_ERR_NONE)
        vucrash_async_mobject_free(&section);
    uint64_t address = 0, length = 0;
    (void)vucrash_async_macho_section_by_number(&image, 1, &address, &length);

    // The pcs a report would look up: in the first section and around the header.
    for (uint64_t pc : {address, address + length / 2, mapped.address() + 0x100, mapped.address() + size / 2}) {
        (void)vucrash_async_macho_find_symbol_by_pc(&image, pc, foundSymbol, &seen);
        vucrash_async_objc_cache_t cache;
        if (vucrash_async_objc_cache_init(&cache) == VUCRASH_ERR_NONE) {
            (void)vucrash_async_objc_find_method(&image, &cache, pc, foundMethod, &seen);
            vucrash_async_objc_cache_free(&cache);
        }
    }
    uint64_t pc = 0;
    (void)vucrash_async_macho_find_symbol_by_name(&image, "_main", &pc);
    vucrash_nasync_macho_free(&image);
}

void elf(const uint8_t *data, size_t size)
{
    GuardedBytes mapped(data, size);
    vucrash_async_elf_t image;
    if (vucrash_nasync_elf_init(&image, vu_task_self(), "fuzz", mapped.address()) != VUCRASH_ERR_NONE)
        return;
    size_t seen = 0;
    vucrash_async_mobject_t section;
    if (vucrash_async_elf_tables_map_eh_frame(&image.tables, &section) == VUCRASH_ERR_NONE)
        vucrash_async_mobject_free(&section);
    if (vucrash_async_elf_tables_map_eh_frame_hdr(&image.tables, &section) == VUCRASH_ERR_NONE)
        vucrash_async_mobject_free(&section);
    for (uint64_t offset : {uint64_t(0x40), uint64_t(0x400), uint64_t(size / 2), uint64_t(size)})
        (void)vucrash_async_elf_find_symbol_by_pc(&image, mapped.address() + offset, foundSymbol, &seen);
    vucrash_nasync_elf_free(&image);
}

using Entry = void (*)(const uint8_t *, size_t);

Entry entryPoint()
{
    return fuzzEntryNamed<Entry>({{"macho", machO}, {"elf", elf}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Entry entry = entryPoint();
    entry(data, size);
    return 0;
}
