// The dynamic symbols and .eh_frame of the ELF objects loaded into this test program: lookups
// name the same symbols dladdr names, and symbol counts match the files' section tables.

#include "MachOTestLoader.h"
#include "VUCrashElfTables.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <cstring>
#include <sstream>
#include <utility>

namespace {

struct LoadedObject {
    std::string path;
    vucrash_async_elf_tables_t tables;
    uint64_t textStart = 0, textEnd = 0;
};

std::vector<LoadedObject> loadedObjects()
{
    std::vector<LoadedObject> objects;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *list = static_cast<std::vector<LoadedObject> *>(data);
            LoadedObject object;
            object.path = info->dlpi_name ? info->dlpi_name : "";
            vucrash_nasync_elf_tables_init(&object.tables, vu_task_self(), static_cast<int64_t>(info->dlpi_addr),
                                           reinterpret_cast<uint64_t>(info->dlpi_phdr), info->dlpi_phnum);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
                    object.textStart = info->dlpi_addr + ph.p_vaddr;
                    object.textEnd = object.textStart + ph.p_memsz;
                }
            }
            list->push_back(object);
            return 0;
        },
        &objects);
    return objects;
}

const LoadedObject &objectNamed(const std::vector<LoadedObject> &objects, const char *part)
{
    for (const LoadedObject &object : objects)
        if (object.path.find(part) != std::string::npos)
            return object;
    throw std::runtime_error(std::string("not loaded: ") + part);
}

struct Found {
    std::string name;
    uint64_t address = 0;
};

void collect(uint64_t address, const char *name, void *ctx)
{
    auto *found = static_cast<Found *>(ctx);
    found->name = name;
    found->address = address;
}

TEST(ElfTables, LookupsAgreeWithDladdrAcrossTheCLibrary)
{
    std::vector<LoadedObject> objects = loadedObjects();
    const LoadedObject &libc = objectNamed(objects, "libc.so");
    ASSERT_NE(libc.tables.dynsym_addr, 0u);

    // Addresses spread over the whole text segment: inside exported functions, in code that
    // has no exported name, and at symbol starts.
    int named = 0, unnamed = 0;
    uint64_t step = (libc.textEnd - libc.textStart) / 4000 + 1;
    for (uint64_t pc = libc.textStart; pc < libc.textEnd; pc += step) {
        Dl_info info{};
        ElfW(Sym) *sym = nullptr;
        bool hasName = dladdr1(reinterpret_cast<void *>(pc), &info, reinterpret_cast<void **>(&sym),
                               RTLD_DL_SYMENT) != 0 &&
                       info.dli_sname != nullptr;
        Found found;
        vucrash_error_t result = vucrash_async_elf_tables_find_symbol_by_pc(&libc.tables, pc, collect, &found);
        SCOPED_TRACE(testing::Message() << std::hex << "pc 0x" << pc << " dladdr " << (hasName ? info.dli_sname : "-"));
        if (hasName) {
            ++named;
            ASSERT_EQ(result, VUCRASH_ERR_NONE);
            EXPECT_EQ(found.name, info.dli_sname);
            EXPECT_EQ(found.address, reinterpret_cast<uint64_t>(info.dli_saddr));
        } else {
            ++unnamed;
            EXPECT_EQ(result, VUCRASH_ERR_NOTFOUND) << found.name;
        }
    }
    EXPECT_GT(named, 100);
    EXPECT_GT(unnamed, 10); // stripped helpers between exports: no name rather than a wrong one
}

TEST(ElfTables, SymbolCountsMatchTheFiles)
{
    int checked = 0;
    for (const LoadedObject &object : loadedObjects()) {
        if (object.path.empty() || object.path.find("linux-vdso") != std::string::npos)
            continue;
        SCOPED_TRACE(object.path);
        // .dynsym's size / entry size, from the section table of the file on disk.
        std::istringstream sections(runCommand("readelf -S -W " + object.path));
        uint64_t expected = 0;
        for (std::string line; std::getline(sections, line);) {
            if (line.find(" .dynsym ") == std::string::npos)
                continue;
            std::istringstream fields(line.substr(line.find(".dynsym") + 7));
            std::string type, address, offset, size, entsize;
            fields >> type >> address >> offset >> size >> entsize;
            expected = std::stoull(size, nullptr, 16) / std::stoull(entsize, nullptr, 16);
        }
        if (expected == 0)
            continue;
        EXPECT_EQ(object.tables.dynsym_count, expected);
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

TEST(ElfTables, EhFrameIsFoundThroughItsSearchTable)
{
    const std::vector<LoadedObject> objects = loadedObjects();
    const LoadedObject &libc = objectNamed(objects, "libc.so");
    vucrash_async_mobject_t hdr, frame;
    ASSERT_EQ(vucrash_async_elf_tables_map_eh_frame_hdr(&libc.tables, &hdr), VUCRASH_ERR_NONE);
    EXPECT_EQ(*reinterpret_cast<const uint8_t *>(hdr.address), 1); // table version
    ASSERT_EQ(vucrash_async_elf_tables_map_eh_frame(&libc.tables, &frame), VUCRASH_ERR_NONE);
    // The first record is a CIE: a non-zero length, then an id of 0.
    uint32_t length = 0, id = 1;
    ASSERT_EQ(vucrash_async_mobject_read_uint32(&frame, &vucrash_async_byteorder_direct, frame.base_address, 0,
                                                &length),
              VUCRASH_ERR_NONE);
    ASSERT_EQ(vucrash_async_mobject_read_uint32(&frame, &vucrash_async_byteorder_direct, frame.base_address, 4, &id),
              VUCRASH_ERR_NONE);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(id, 0u);

    // The mapping ends with the section's zero terminator, not at the end of its segment: a
    // crash-time walk probes only what it may read.
    std::istringstream sections(runCommand("readelf -S -W " + libc.path));
    uint64_t sectionSize = 0;
    for (std::string line; std::getline(sections, line);) {
        const size_t at = line.find(".eh_frame ");
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at + 10));
        std::string type, address, offset, size;
        fields >> type >> address >> offset >> size;
        sectionSize = std::stoull(size, nullptr, 16);
    }
    ASSERT_GT(sectionSize, 0u);
    EXPECT_LE(frame.length, sectionSize);
    EXPECT_GT(frame.length, sectionSize / 2);
    uint32_t terminator = 1;
    ASSERT_EQ(vucrash_async_mobject_read_uint32(&frame, &vucrash_async_byteorder_direct, frame.base_address,
                                                static_cast<int64_t>(frame.length - 4), &terminator),
              VUCRASH_ERR_NONE);
    EXPECT_EQ(terminator, 0u);
}

// A made-up image whose symbol and hash tables sit at odd addresses, as a damaged or hostile
// image may place them: every field is read whole, wherever it lies.
TEST(ElfTables, TablesAtOddAddressesAreReadWhole)
{
    alignas(64) static uint8_t image[4096];
    const auto at = [](uint64_t offset) { return reinterpret_cast<uint64_t>(image) + offset; };
    const auto put = [](uint64_t offset, const auto &value) {
        std::memcpy(image + offset, &value, sizeof value);
    };
    constexpr uint64_t kDynamic = 128, kSymbols = 513, kStrings = 700, kHash = 801;
    const char strings[] = "\0first\0second";
    struct Case {
        const char *name;
        int64_t hashTag;
    } cases[] = {{"counted by DT_HASH", DT_HASH}, {"counted by DT_GNU_HASH", DT_GNU_HASH}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(image, 0, sizeof image);
        ElfW(Phdr) load{};
        load.p_type = PT_LOAD;
        load.p_vaddr = at(0);
        load.p_memsz = load.p_filesz = sizeof image;
        ElfW(Phdr) dynamic{};
        dynamic.p_type = PT_DYNAMIC;
        dynamic.p_vaddr = at(kDynamic);
        put(0, load);
        put(sizeof load, dynamic);
        const ElfW(Dyn) entries[] = {{DT_SYMTAB, {at(kSymbols)}},  {DT_STRTAB, {at(kStrings)}},
                                     {DT_STRSZ, {sizeof strings}}, {DT_SYMENT, {sizeof(ElfW(Sym))}},
                                     {c.hashTag, {at(kHash)}},     {DT_NULL, {0}}};
        put(kDynamic, entries);
        ElfW(Sym) first{}, second{};
        first.st_name = 1;
        first.st_value = at(0x800);
        first.st_size = 0x10;
        first.st_shndx = 1;
        first.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        second = first;
        second.st_name = 7;
        second.st_value = at(0xc00);
        second.st_size = 0x20;
        put(kSymbols + sizeof(ElfW(Sym)), first);
        put(kSymbols + 2 * sizeof(ElfW(Sym)), second);
        std::memcpy(image + kStrings, strings, sizeof strings);
        if (c.hashTag == DT_HASH) {
            const uint32_t hash[] = {1, 3, 0, 0, 1, 2}; // one bucket, three chain entries
            put(kHash, hash);
        } else {
            // One bucket naming symbol 1; its chain ends at symbol 2. No bloom words.
            const uint32_t hash[] = {1, 1, 0, 6, 1, 0x1234, 0x5679};
            put(kHash, hash);
        }

        vucrash_async_elf_tables_t tables;
        vucrash_nasync_elf_tables_init(&tables, vu_task_self(), 0, at(0), 2);
        EXPECT_EQ(tables.dynsym_addr, at(kSymbols));
        EXPECT_EQ(tables.dynsym_count, 3u);
        for (const auto &[pc, name] :
             {std::pair<uint64_t, const char *>{at(0x808), "first"}, {at(0xc1f), "second"}}) {
            Found found;
            ASSERT_EQ(vucrash_async_elf_tables_find_symbol_by_pc(&tables, pc, collect, &found),
                      VUCRASH_ERR_NONE);
            EXPECT_EQ(found.name, name);
        }
        Found none;
        EXPECT_EQ(vucrash_async_elf_tables_find_symbol_by_pc(&tables, at(0x810), collect, &none),
                  VUCRASH_ERR_NOTFOUND);
    }
}

} // namespace
