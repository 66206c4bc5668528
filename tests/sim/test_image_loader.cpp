// Program images the engine refuses before anything runs.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "image_loader.h"

using namespace steerwell::sim;

namespace {

// A minimal ARM executable: one PT_LOAD segment of 8 file bytes and 16 memory bytes at 0x200000.
struct ElfFile {
    Elf32_Ehdr eh{};
    Elf32_Phdr ph{};
    uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    ElfFile() {
        std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
        eh.e_ident[EI_CLASS] = ELFCLASS32;
        eh.e_ident[EI_DATA] = ELFDATA2LSB;
        eh.e_ident[EI_VERSION] = EV_CURRENT;
        eh.e_type = ET_EXEC;
        eh.e_machine = EM_ARM;
        eh.e_version = EV_CURRENT;
        eh.e_entry = 0x200000;
        eh.e_phoff = sizeof eh;
        eh.e_ehsize = sizeof eh;
        eh.e_phentsize = sizeof ph;
        eh.e_phnum = 1;
        ph.p_type = PT_LOAD;
        ph.p_offset = sizeof eh + sizeof ph;
        ph.p_vaddr = ph.p_paddr = 0x200000;
        ph.p_filesz = sizeof code;
        ph.p_memsz = 16;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(sizeof eh + sizeof ph + sizeof code);
        std::memcpy(out.data(), &eh, sizeof eh);
        std::memcpy(out.data() + sizeof eh, &ph, sizeof ph);
        std::memcpy(out.data() + sizeof eh + sizeof ph, code, sizeof code);
        return out;
    }
};

}  // namespace

TEST(ImageLoader, LoadsTheSegmentsOfAnElf) {
    const ProgramImage image = parse_image(ElfFile().bytes());
    EXPECT_TRUE(image.elf);
    EXPECT_EQ(image.entry, 0x200000u);
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(image.segments[0].memory_size, 16u);
}

TEST(ImageLoader, TakesAnythingElseAsARawBinaryAtTheLoadAddress) {
    const std::vector<uint8_t> raw = {0x01, 0x00, 0xA0, 0xE3};
    const ProgramImage image = parse_image(raw);
    EXPECT_FALSE(image.elf);
    EXPECT_EQ(image.entry, 0x200000u);
    EXPECT_EQ(image.segments.at(0).bytes, raw);
    EXPECT_THROW(parse_image(std::vector<uint8_t>(0x600001)), ImageError);
    EXPECT_THROW(parse_image(std::vector<uint8_t>{}), ImageError);
}

TEST(ImageLoader, RefusesBrokenOrForeignElfFiles) {
    const std::vector<std::pair<const char *, std::function<void(ElfFile &)>>> cases = {
        {"64-bit", [](ElfFile &f) { f.eh.e_ident[EI_CLASS] = ELFCLASS64; }},
        {"big-endian", [](ElfFile &f) { f.eh.e_ident[EI_DATA] = ELFDATA2MSB; }},
        {"not ARM", [](ElfFile &f) { f.eh.e_machine = EM_X86_64; }},
        {"object file", [](ElfFile &f) { f.eh.e_type = ET_REL; }},
        {"header table past the end", [](ElfFile &f) { f.eh.e_phnum = 1000; }},
        {"odd header size", [](ElfFile &f) { f.eh.e_phentsize = 16; }},
        {"no loadable segment", [](ElfFile &f) { f.ph.p_type = PT_NOTE; }},
        {"segment below RAM", [](ElfFile &f) { f.ph.p_vaddr = 0x1000; }},
        {"segment past RAM", [](ElfFile &f) { f.ph.p_vaddr = 0x7FFFF8; }},
        {"segment wrapping around", [](ElfFile &f) { f.ph.p_memsz = 0xFFFFFFF0; }},
        {"file bytes past the end", [](ElfFile &f) { f.ph.p_filesz = f.ph.p_memsz = 4096; }},
        {"more file than memory", [](ElfFile &f) { f.ph.p_memsz = 4; }},
        {"entry outside RAM", [](ElfFile &f) { f.eh.e_entry = 0x100; }},
        {"entry in Thumb state", [](ElfFile &f) { f.eh.e_entry = 0x200001; }},
    };
    for (const auto &[name, mutate] : cases) {
        ElfFile f;
        mutate(f);
        EXPECT_THROW(parse_image(f.bytes()), ImageError) << name;
    }
    auto truncated = ElfFile().bytes();
    truncated.resize(20);
    EXPECT_THROW(parse_image(truncated), ImageError);
}
