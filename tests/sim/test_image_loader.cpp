// Program images the engine refuses before anything runs.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <cstring>
#include <functional>
#include <vector>

#include "image_loader.h"

using namespace steerwell::sim;

namespace {

// A minimal ARM executable: one PT_LOAD segment of 8 file bytes and 16 memory bytes at 0x200000.
struct ElfFile {
    // The headers are open to the tests, which start from this valid file and damage one thing at
    // a time. Fields not set in the constructor stay zero; with e_shoff zero there is no section
    // table and so no symbols.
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
        // The code follows the two headers directly: 52 + 32 puts it at offset 84, and the whole
        // file is 92 bytes long.
        ph.p_offset = sizeof eh + sizeof ph;
        ph.p_vaddr = ph.p_paddr = 0x200000;
        ph.p_filesz = sizeof code;
        // Eight bytes more than the file provides, like a .bss behind the data. p_flags stays
        // zero, so a segment not marked executable must load as well.
        ph.p_memsz = 16;
    }
    // The headers are copied as they lie in memory, so the file matches its little-endian mark
    // only on a little-endian host. Offsets are not recomputed, which lets a test write headers
    // that contradict the contents.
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
    const ProgramImage image = parse_image(ElfFile().bytes(), ImageFormat::Elf);
    EXPECT_TRUE(image.elf);
    EXPECT_EQ(image.entry, 0x200000u);
    ASSERT_EQ(image.segments.size(), 1u);
    // The segment keeps just the eight bytes from the file; the larger memory size is reported
    // separately and not padded in here.
    EXPECT_EQ(image.segments[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(image.segments[0].memory_size, 16u);
}

TEST(ImageLoader, LoadsARawBinaryAtTheLoadAddress) {
    const std::vector<uint8_t> raw = {0x01, 0x00, 0xA0, 0xE3};
    const ProgramImage image = parse_image(raw, ImageFormat::Raw);
    EXPECT_FALSE(image.elf);
    EXPECT_EQ(image.entry, 0x200000u);
    EXPECT_EQ(image.segments.at(0).bytes, raw);
    // A raw image has no headers to mark code or name functions, so its one segment counts as
    // executable and the symbol list is empty.
    EXPECT_TRUE(image.segments.at(0).executable);
    EXPECT_TRUE(image.functions.empty());
    // RAM runs from 0x200000 to 0x800000, which is 0x600000 bytes, so this image is one byte too
    // long.
    EXPECT_THROW(parse_image(std::vector<uint8_t>(0x600001), ImageFormat::Raw), ImageError);
    EXPECT_THROW(parse_image(std::vector<uint8_t>{}, ImageFormat::Raw), ImageError);
}

TEST(ImageLoader, TakesAnElfByItsMagicARawBinaryByItsNameAndRefusesTheRest) {
    const std::vector<uint8_t> elf = ElfFile().bytes(), text = {'h', 'e', 'l', 'l', 'o', '\n'};
    struct Case {
        const char *name;
        // A reference to one of the two vectors above, which outlive the table, so the rows do not
        // copy the image.
        const std::vector<uint8_t> &bytes;
        bool raw_option;
        std::optional<ImageFormat> format;  // nullopt: refused
    };
    // The raw option wins over the magic, and the magic wins over the name: an ELF called app.bin
    // is still an ELF. Text is taken as raw by the option or by a name that ends in .bin; in
    // app.BIN.yaml the extension is yaml, so it is refused.
    const Case cases[] = {
        {"app.elf", elf, false, ImageFormat::Elf},
        {"app", elf, false, ImageFormat::Elf},
        {"app.bin", elf, false, ImageFormat::Elf},
        {"app.bin", text, false, ImageFormat::Raw},
        {"app.img", text, true, ImageFormat::Raw},
        {"app.elf", elf, true, ImageFormat::Raw},
        {"notes.txt", text, false, std::nullopt},
        {"app.BIN.yaml", text, false, std::nullopt},
        {"app", text, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.format) {
            EXPECT_EQ(image_format(c.name, c.bytes, c.raw_option), *c.format);
            continue;
        }
        // Caught by hand instead of with EXPECT_THROW because the message matters too. The failure
        // line is reached only when nothing was thrown.
        try {
            image_format(c.name, c.bytes, c.raw_option);
            ADD_FAILURE() << "taken";
        } catch (const ImageError &e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("not an ARM ELF or raw image"));
        }
    }
    // Text is never an ELF, and an ELF of another machine is not an image either.
    EXPECT_THROW(parse_image(text, ImageFormat::Elf), ImageError);
    // Just the machine field differs from the valid file, and the message must be the same one
    // that a file of plain text gets.
    ElfFile x86;
    x86.eh.e_machine = EM_X86_64;
    try {
        parse_image(x86.bytes(), ImageFormat::Elf);
        ADD_FAILURE() << "taken";
    } catch (const ImageError &e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("not an ARM ELF or raw image"));
    }
}

// This one reads the firmware built for ARM, so that build has to exist before the test runs.
TEST(ImageLoader, GivesTheFunctionSymbolsAndWhichSegmentsAreCode) {
    const ProgramImage image = load_image_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf");
    bool code = false, data = false;
    for (const ImageSegment &seg : image.segments) (seg.executable ? code : data) = true;
    EXPECT_TRUE(code);
    const auto sleep = std::find_if(image.functions.begin(), image.functions.end(),
                                    [](const ImageSymbol &s) { return s.name == "OSAPI_Sleep"; });
    // Must stop the test if the symbol is missing, since the iterator is dereferenced next.
    ASSERT_NE(sleep, image.functions.end());
    // 24 bytes are six ARM instructions. A change to the code of OSAPI_Sleep, or to how it is
    // compiled, can change this number.
    EXPECT_EQ(sleep->size, 24u);
    EXPECT_EQ(sleep->address % 4, 0u);
    // A symbol table that does not hold together is ignored, the image still loads.
    std::ifstream in(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf32_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    // The section table now starts 8 bytes before the end of the file, where not even one 40-byte
    // section header fits. The program headers are untouched, so the segments must load as before.
    eh.e_shoff = static_cast<Elf32_Off>(bytes.size() - 8);
    std::memcpy(bytes.data(), &eh, sizeof eh);
    const ProgramImage broken = parse_image(bytes, ImageFormat::Elf);
    EXPECT_TRUE(broken.functions.empty());
    EXPECT_EQ(broken.segments.size(), image.segments.size());
}

TEST(ImageLoader, RefusesBrokenOrForeignElfFiles) {
    // The past-RAM segment ends at 0x7FFFF8 + 16 = 0x800008, although its file bytes alone would
    // just fit. For the wrapping one, 0x200000 + 0xFFFFFFF0 is 0x1FFFF0 in 32 bits, which a plain
    // comparison with the end of RAM would let through. The 4096-byte case raises both sizes so
    // that it fails on the file's length and not on having more file than memory.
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
        // A fresh valid file for each case, so that a refusal comes from that one change.
        ElfFile f;
        mutate(f);
        EXPECT_THROW(parse_image(f.bytes(), ImageFormat::Elf), ImageError) << name;
    }
    auto truncated = ElfFile().bytes();
    // Long enough for the magic and the identification bytes, but short of the 52-byte header, so
    // the length has to be checked before the other header fields are read.
    truncated.resize(20);
    EXPECT_THROW(parse_image(truncated, ImageFormat::Elf), ImageError);
}
