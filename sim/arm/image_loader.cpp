#include "image_loader.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "memory_map.h"

namespace steerwell::sim {
namespace {

bool inside_ram(uint64_t address, uint64_t size) {
    return address >= kRamBase && address <= kRamEnd && size <= kRamEnd - address;
}

ProgramImage parse_elf(std::span<const uint8_t> file) {
    Elf32_Ehdr eh;
    if (file.size() < sizeof eh) throw ImageError("ELF file shorter than its header");
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_ident[EI_CLASS] != ELFCLASS32) throw ImageError("not a 32-bit ELF file");
    if (eh.e_ident[EI_DATA] != ELFDATA2LSB) throw ImageError("not a little-endian ELF file");
    if (eh.e_machine != EM_ARM) throw ImageError("not an ARM ELF file");
    if (eh.e_type != ET_EXEC) throw ImageError("not an executable ELF file (linked image expected)");
    if (eh.e_phentsize != sizeof(Elf32_Phdr)) throw ImageError("unexpected program header size");
    const uint64_t table_end = uint64_t{eh.e_phoff} + uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr);
    if (table_end > file.size()) throw ImageError("program headers run past the end of the file");

    ProgramImage image;
    image.elf = true;
    image.entry = eh.e_entry;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, file.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        if (ph.p_filesz > ph.p_memsz) throw ImageError("segment holds more file bytes than memory");
        if (uint64_t{ph.p_offset} + ph.p_filesz > file.size()) throw ImageError("segment runs past the end of the file");
        if (!inside_ram(ph.p_vaddr, ph.p_memsz)) throw ImageError("segment lies outside RAM 0x200000..0x800000");
        ImageSegment seg;
        seg.address = ph.p_vaddr;
        seg.memory_size = ph.p_memsz;
        seg.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        image.segments.push_back(std::move(seg));
    }
    if (image.segments.empty()) throw ImageError("ELF file has no loadable segment");
    if (!inside_ram(image.entry, 4)) throw ImageError("entry point outside RAM");
    if (image.entry & 3) throw ImageError("entry point not a word-aligned ARM address");
    return image;
}

}  // namespace

ProgramImage parse_image(std::span<const uint8_t> file) {
    if (file.size() >= SELFMAG && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0) return parse_elf(file);
    if (file.empty()) throw ImageError("empty image");
    if (file.size() > kRamEnd - kRamBase) throw ImageError("raw image larger than RAM");
    ProgramImage image;
    image.entry = kRamBase;
    image.segments.push_back({kRamBase, std::vector<uint8_t>(file.begin(), file.end()),
                              static_cast<uint32_t>(file.size())});
    return image;
}

ProgramImage load_image_file(const std::filesystem::path &path) {
    // Checked before reading: a device or a huge file must not stall or exhaust the host.
    constexpr uintmax_t kLargestFile = 64u << 20;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw ImageError(path.string() + " is not a regular file");
    if (std::filesystem::file_size(path, ec) > kLargestFile || ec) throw ImageError(path.string() + " is too large for an image");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError("cannot open " + path.string());
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ImageError("cannot read " + path.string());
    return parse_image(bytes);
}

}  // namespace steerwell::sim
