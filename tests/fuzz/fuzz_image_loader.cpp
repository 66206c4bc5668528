// The program-image loader on arbitrary files, ELF and raw, then the service-stub search over what
// it loaded. The first byte picks the format, and for an ELF whether the input is the file (some
// header fields made plausible) or the fields of a whole ELF built here, so the segment,
// symbol-table and stub paths are reached without a seed corpus. Refusing a file is fine; reading outside it, a segment outside RAM or a stub outside
// executable code is not.
#include <elf.h>

#include <algorithm>
#include <vector>

#include "../../sim/arm/image_loader.cpp"
#include "../../sim/arm/service_stubs.cpp"
#include "osd_fuzz_support.h"

using namespace steerwell::sim;

namespace {

// Aborting makes libFuzzer report the input as a crash. Unlike assert, this check stays active
// when NDEBUG is defined.
void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "image loader fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Each mode bit repairs one group of fields, so some inputs get past the early header checks while
// others still exercise them. Files shorter than an ELF header are left as they are. Headers are
// edited in local copies because the byte buffer promises no alignment for them.
void make_plausible(std::vector<uint8_t> &file, uint8_t mode) {
    if (file.size() < sizeof(Elf32_Ehdr)) return;
    Elf32_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    if (mode & 2) {
        eh.e_ident[EI_CLASS] = ELFCLASS32;
        eh.e_ident[EI_DATA] = ELFDATA2LSB;
        eh.e_machine = EM_ARM;
        eh.e_type = ET_EXEC;
        // The mask keeps the entry word-aligned and within 64 KiB of the RAM base: 0x12345677
        // becomes kRamBase + 0x5674.
        eh.e_entry = kRamBase + (eh.e_entry & 0xFFFC);
    }
    if (mode & 4) {
        eh.e_phentsize = sizeof(Elf32_Phdr);
        eh.e_phoff = sizeof eh;
        eh.e_phnum %= 5;
    }
    if (mode & 8) {
        eh.e_shentsize = sizeof(Elf32_Shdr);
        eh.e_shnum %= 6;
        eh.e_shoff %= static_cast<Elf32_Off>(file.size());
    }
    std::memcpy(file.data(), &eh, sizeof eh);
    if (!(mode & 16)) return;
    // Stops at the first program header that does not fit whole. With the table at 52, a 116-byte
    // file has room for two.
    for (unsigned i = 0; i < eh.e_phnum && eh.e_phoff + (i + 1) * sizeof(Elf32_Phdr) <= file.size(); ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, file.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        ph.p_type = PT_LOAD;
        ph.p_vaddr = kRamBase + (ph.p_vaddr & 0xFFFFC);
        // The offset is reduced first, because the size limit depends on it. In a 200-byte file an
        // offset of 450 becomes 50, and the file size is then capped at 150. The modulus is never
        // zero, as the file holds at least a header.
        ph.p_offset %= static_cast<Elf32_Off>(file.size());
        ph.p_filesz = std::min<Elf32_Word>(ph.p_filesz, static_cast<Elf32_Word>(file.size() - ph.p_offset));
        ph.p_memsz = ph.p_filesz + (ph.p_memsz & 0xFF);
        std::memcpy(file.data() + eh.e_phoff + i * sizeof ph, &ph, sizeof ph);
    }
}

// Copies the object's bytes in host order, so T must be trivially copyable, and the fields match
// the declared little-endian format only on a little-endian host.
template <typename T>
void append(std::vector<uint8_t> &out, const T &value) {
    const auto *p = reinterpret_cast<const uint8_t *>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// A whole ELF from fuzzed fields: one or two segments whose bytes are the input's (sometimes led
// by a stub of the input's service and guard form), and a symbol table whose names are stub
// names or the input's, so symbols, segments and stubs meet.
std::vector<uint8_t> built_elf(FuzzInput &in) {
    const unsigned segments = 1 + in.byte() % 2;
    std::vector<uint8_t> code(in.rest(), in.rest() + std::min<size_t>(in.left(), 512));
    in.skip(code.size());
    if (in.byte() & 1) {
        const uint32_t guards[] = {0xE59F3000u | (in.byte() & 0xFC), 0xE3A0302Au, 0xE3E03000u, 0xE51F3010u};
        const uint32_t stub[6] = {0xE92D400Fu, 0xE1A0200Du, 0xE3A01000u | in.byte(), guards[in.byte() % 4],
                                  0xEF0000F0u | (in.byte() & 1), 0xE8BD900Eu};
        code.insert(code.begin(), reinterpret_cast<const uint8_t *>(stub), reinterpret_cast<const uint8_t *>(stub) + 24);
    }
    const char names[] = "\0OSAPI_Exit\0OSAPI_Sleep\0OSAPI_SetRCIcon\0OSAPI_\0main";
    // Offsets of the five names inside the array above, whose leading zero byte takes offset 0.
    // They must be updated together with the names.
    const uint32_t name_at[] = {1, 12, 24, 40, 47};
    const unsigned symbols = in.byte() % 6;

    // These offsets must follow the order of the appends below: header, program headers, code,
    // symbols, names, section headers. With two segments, 100 code bytes and three symbols, data
    // starts at 116, symbols at 216, names at 264 and section headers at 316.
    const uint32_t phoff = sizeof(Elf32_Ehdr), data_at = phoff + segments * sizeof(Elf32_Phdr);
    const uint32_t symtab_at = data_at + static_cast<uint32_t>(code.size());
    const uint32_t strtab_at = symtab_at + symbols * sizeof(Elf32_Sym);
    const uint32_t shoff = strtab_at + sizeof names;
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_entry = kRamBase;
    eh.e_phoff = phoff;
    eh.e_shoff = shoff;
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(segments);
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = 3;
    std::vector<uint8_t> out;
    append(out, eh);
    // Rounded down to a word so that the second segment starts aligned. For 102 code bytes half is
    // 48, giving segments of 48 and 54 bytes.
    const uint32_t half = static_cast<uint32_t>(code.size() / 2) & ~3u;
    for (unsigned i = 0; i < segments; ++i) {
        Elf32_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_offset = data_at + (i ? half : 0);
        ph.p_vaddr = kRamBase + (i ? 0x10000 + half : 0);
        ph.p_filesz = segments == 1 ? static_cast<uint32_t>(code.size()) : (i ? static_cast<uint32_t>(code.size()) - half : half);
        // Memory may exceed the file bytes by up to 255, which gives the segment a tail that has
        // no bytes in the file.
        ph.p_memsz = ph.p_filesz + in.byte();
        ph.p_flags = (in.byte() & 1) ? PF_R | PF_X : PF_R | PF_W;
        append(out, ph);
    }
    out.insert(out.end(), code.begin(), code.end());
    for (unsigned i = 0; i < symbols; ++i) {
        Elf32_Sym sym{};
        const uint8_t how = in.byte();
        // Bit 3 swaps the known name for any 16-bit offset, which may lie beyond the string table.
        // Bit 4 does the same for the address, otherwise one of the first eight words of RAM.
        sym.st_name = (how & 8) ? in.u16() : name_at[how % 5];
        sym.st_value = (how & 16) ? in.u32() : kRamBase + 4 * (in.byte() % 8);
        sym.st_size = 24;
        sym.st_info = ELF32_ST_INFO(STB_GLOBAL, (how & 32) ? STT_OBJECT : STT_FUNC);
        sym.st_shndx = 1;
        append(out, sym);
    }
    out.insert(out.end(), names, names + sizeof names);
    const Elf32_Shdr none{};
    Elf32_Shdr symtab{}, strtab{};
    symtab.sh_type = SHT_SYMTAB;
    symtab.sh_offset = symtab_at;
    symtab.sh_size = symbols * sizeof(Elf32_Sym);
    // Usually links to section 2, the string table. One byte value in eight leads to an arbitrary
    // index instead.
    symtab.sh_link = (in.byte() & 7) ? 2 : in.byte();
    symtab.sh_entsize = sizeof(Elf32_Sym);
    strtab.sh_type = SHT_STRTAB;
    strtab.sh_offset = strtab_at;
    // Up to three bytes are cut off, so the last name can lose its terminator and run to the very
    // end of the table.
    strtab.sh_size = sizeof names - (in.byte() & 3);
    append(out, none);
    append(out, symtab);
    append(out, strtab);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const ImageFormat format = (mode & 1) ? ImageFormat::Raw : ImageFormat::Elf;
    std::vector<uint8_t> file;
    // Bit 6 is tested first and wins over bit 7. For example, 0x40 builds a whole ELF, while 0x9E
    // takes the input as the file and applies all four groups of repairs.
    if (format == ImageFormat::Elf && (mode & 0x40)) {
        file = built_elf(in);
    } else {
        file.assign(in.rest(), in.rest() + in.left());
        if (format == ImageFormat::Elf && (mode & 0x80)) make_plausible(file, mode);
    }
    ProgramImage image;
    try {
        // ImageError is the one accepted way to refuse. Any other exception leaves this function
        // and counts as a failure.
        image = parse_image(file, format);
    } catch (const ImageError &) {
        return 0;
    }
    check(!image.segments.empty(), "an image has a segment");
    check(in_ram(image.entry, 4), "the entry lies in RAM");
    for (const ImageSegment &seg : image.segments) {
        check(seg.bytes.size() <= seg.memory_size, "file bytes fit the segment");
        check(in_ram(seg.address, seg.memory_size), "the segment lies in RAM");
    }
    const ImageStubs stubs = find_image_stubs(image);
    for (const ServiceStub &s : stubs.stubs) {
        const bool in_code = std::any_of(image.segments.begin(), image.segments.end(), [&](const ImageSegment &seg) {
            // The address comparison comes first so that the unsigned subtraction cannot wrap. The
            // whole stub must lie in the segment's file bytes, not in the memory beyond them.
            return seg.executable && s.address >= seg.address && s.address - seg.address + kStubBytes <= seg.bytes.size();
        });
        check(in_code, "a stub lies in executable code");
        check(s.gate == 0xF0 || s.gate == 0xF1, "a stub's gate is a service gate");
    }
    return 0;
}
