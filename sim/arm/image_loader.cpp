/*
 * Turns a program file into a ProgramImage or throws ImageError. load_image_file settles the
 * format from the first bytes, reads the whole file and passes it to parse_image, which either
 * walks the ELF program headers or wraps the bytes as one raw segment. Offsets and sizes found in
 * the file are checked against its length before they are used. A fault in the headers or segments
 * throws, while a fault in the symbol table only leaves the function list empty.
 */
#include "image_loader.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "memory_map.h"

namespace steerwell::sim {
namespace {

constexpr const char *kNotAnImage = "not an ARM ELF or raw image";

// The address is bounded first, so kRamEnd - address cannot wrap. At 0x7FFFF0 a size of 0x10 just
// fits and 0x11 does not.
bool inside_ram(uint64_t address, uint64_t size) {
    return address >= kRamBase && address <= kRamEnd && size <= kRamEnd - address;
}

template <typename T>
bool read_at(std::span<const uint8_t> file, uint64_t offset, T &out) {
    // Testing the offset first keeps the subtraction from wrapping. The copy by memcpy also allows
    // structures at unaligned file offsets.
    if (offset > file.size() || sizeof out > file.size() - offset) return false;
    std::memcpy(&out, file.data() + offset, sizeof out);
    return true;
}

// The function symbols of the first symbol table; empty when there is none or it is broken.
std::vector<ImageSymbol> function_symbols(std::span<const uint8_t> file, const Elf32_Ehdr &eh) {
    // Section headers are located by multiplying with sizeof(Elf32_Shdr), which is right only when
    // the file uses that same entry size.
    if (eh.e_shentsize != sizeof(Elf32_Shdr) || eh.e_shnum == 0) return {};
    auto section = [&](uint32_t index, Elf32_Shdr &sh) {
        return index < eh.e_shnum && read_at(file, uint64_t{eh.e_shoff} + uint64_t{index} * sizeof sh, sh);
    };
    for (uint32_t i = 0; i < eh.e_shnum; ++i) {
        Elf32_Shdr symtab, strtab;
        if (!section(i, symtab)) return {};
        if (symtab.sh_type != SHT_SYMTAB) continue;
        if (!section(symtab.sh_link, strtab) || strtab.sh_type != SHT_STRTAB) return {};
        // Both tables are bounded before the string view and the copies below rely on them. The
        // sums are 64-bit because a 32-bit offset plus size could wrap to a small value and pass.
        if (uint64_t{strtab.sh_offset} + strtab.sh_size > file.size()) return {};
        if (symtab.sh_entsize != sizeof(Elf32_Sym) || uint64_t{symtab.sh_offset} + symtab.sh_size > file.size()) return {};
        const std::string_view names(reinterpret_cast<const char *>(file.data() + strtab.sh_offset), strtab.sh_size);
        std::vector<ImageSymbol> out;
        // Only whole entries are read; a tail shorter than one Elf32_Sym is ignored.
        for (uint64_t at = symtab.sh_offset; at + sizeof(Elf32_Sym) <= uint64_t{symtab.sh_offset} + symtab.sh_size;
             at += sizeof(Elf32_Sym)) {
            Elf32_Sym sym;
            std::memcpy(&sym, file.data() + at, sizeof sym);
            // An undefined symbol is a reference to a function elsewhere and has no code address
            // in this image.
            if (ELF32_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
            // One bad name drops the whole list, entries already collected included, so the caller
            // never gets part of a broken table. The same holds below for a name with no
            // terminating zero.
            if (sym.st_name >= names.size()) return {};
            const std::string_view rest = names.substr(sym.st_name);
            const size_t end = rest.find('\0');
            if (end == std::string_view::npos) return {};
            out.push_back({std::string(rest.substr(0, end)), sym.st_value, sym.st_size});
        }
        return out;
    }
    return {};
}

// The header of an ARM ELF file: class, byte order, machine (all in the first 64 bytes).
Elf32_Ehdr arm_elf_header(std::span<const uint8_t> file) {
    Elf32_Ehdr eh;
    if (!read_at(file, 0, eh)) throw ImageError("ELF file shorter than its header");
    if (eh.e_ident[EI_CLASS] != ELFCLASS32) throw ImageError(std::string(kNotAnImage) + ": a 64-bit or unknown ELF class");
    // Byte order is settled before e_machine is looked at, because a two-byte field read in the
    // wrong order would name a wrong machine.
    if (eh.e_ident[EI_DATA] != ELFDATA2LSB) throw ImageError(std::string(kNotAnImage) + ": a big-endian ELF file");
    if (eh.e_machine != EM_ARM) throw ImageError(std::string(kNotAnImage) + ": an ELF file for another machine");
    return eh;
}

ProgramImage parse_elf(std::span<const uint8_t> file) {
    const Elf32_Ehdr eh = arm_elf_header(file);
    if (eh.e_type != ET_EXEC) throw ImageError("not an executable ELF file (linked image expected)");
    if (eh.e_phentsize != sizeof(Elf32_Phdr)) throw ImageError("unexpected program header size");
    // The whole table is bounded once here, so the loop can copy each program header without a
    // check of its own.
    const uint64_t table_end = uint64_t{eh.e_phoff} + uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr);
    if (table_end > file.size()) throw ImageError("program headers run past the end of the file");

    ProgramImage image;
    image.elf = true;
    image.entry = eh.e_entry;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, file.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // Keeps the rule that memory_size is at least bytes.size(), on which the zero-filled tail
        // of a segment depends.
        if (ph.p_filesz > ph.p_memsz) throw ImageError("segment holds more file bytes than memory");
        if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) throw ImageError("segment runs past the end of the file");
        if (!inside_ram(ph.p_vaddr, ph.p_memsz)) throw ImageError("segment lies outside RAM 0x200000..0x800000");
        ImageSegment seg;
        seg.address = ph.p_vaddr;
        seg.memory_size = ph.p_memsz;
        seg.executable = ph.p_flags & PF_X;
        // Only the file part is stored. A segment with 0x100 file bytes and 0x180 bytes of memory
        // keeps 0x100 here, and memory_size accounts for the other 0x80.
        seg.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        image.segments.push_back(std::move(seg));
    }
    if (image.segments.empty()) throw ImageError("ELF file has no loadable segment");
    // Room for one whole instruction is required: 0x7FFFFC passes, 0x7FFFFE does not.
    if (!inside_ram(image.entry, 4)) throw ImageError("entry point outside RAM");
    // This also refuses a Thumb entry point, whose bit 0 is set.
    if (image.entry & 3) throw ImageError("entry point not a word-aligned ARM address");
    image.functions = function_symbols(file, eh);
    return image;
}

// The length test comes first so that a file of fewer than four bytes is not read past its end.
bool has_elf_magic(std::span<const uint8_t> file) {
    return file.size() >= SELFMAG && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0;
}

}  // namespace

// Elf is confirmed by the magic, but Raw is taken at the caller's word: the bytes become code even
// if they start with the ELF magic.
ProgramImage parse_image(std::span<const uint8_t> file, ImageFormat format) {
    if (format == ImageFormat::Elf) {
        if (!has_elf_magic(file)) throw ImageError(kNotAnImage);
        return parse_elf(file);
    }
    if (file.empty()) throw ImageError("empty image");
    // The limit is 0x600000 bytes, the full span of RAM.
    if (file.size() > kRamEnd - kRamBase) throw ImageError("raw image larger than RAM");
    ProgramImage image;
    image.entry = kRamBase;
    // Memory size equals file size, so a raw image has no zero-filled tail.
    image.segments.push_back({kRamBase, std::vector<uint8_t>(file.begin(), file.end()),
                              static_cast<uint32_t>(file.size()), true});
    return image;
}

// raw overrides everything. Otherwise the magic beats the name, so an ELF file called .bin is
// still parsed as an ELF.
ImageFormat image_format(const std::filesystem::path &path, std::span<const uint8_t> file, bool raw) {
    if (raw || (!has_elf_magic(file) && path.extension() == ".bin")) return ImageFormat::Raw;
    if (has_elf_magic(file)) return ImageFormat::Elf;
    throw ImageError(std::string(kNotAnImage) + " (a raw binary is taken by its .bin name or --raw)");
}

ProgramImage load_image_file(const std::filesystem::path &path, bool raw) {
    // Checked before reading: a device or a huge file must not stall or exhaust the host.
    constexpr uintmax_t kLargestFile = 64u << 20;
    std::error_code ec;
    // With the error_code overload a path that cannot be examined gives false, and the caller gets
    // an ImageError rather than a filesystem exception.
    if (!std::filesystem::is_regular_file(path, ec)) throw ImageError(path.string() + " is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError("cannot open " + path.string());
    // What the file is, from its header alone: a large program for another machine is no image,
    // and is told so.
    std::vector<uint8_t> head(sizeof(Elf32_Ehdr));
    in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    // An ELF file shorter than the header is let through here and refused by parse_image, which
    // reports the short header.
    if (image_format(path, head, raw) == ImageFormat::Elf && head.size() == sizeof(Elf32_Ehdr)) arm_elf_header(head);
    if (std::filesystem::file_size(path, ec) > kLargestFile || ec) throw ImageError(path.string() + " is too large for an image");
    // A file shorter than the header leaves the stream in a failed state, and seekg would then do
    // nothing. Without the clear, a 24-byte raw binary would read as empty.
    in.clear();
    in.seekg(0);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ImageError("cannot read " + path.string());
    // The format is decided again from the bytes that are really parsed, not from the earlier
    // header read.
    return parse_image(bytes, image_format(path, bytes, raw));
}

}  // namespace steerwell::sim
