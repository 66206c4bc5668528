// Program images for the engine: an ELF file (its PT_LOAD segments and its function symbols) or a
// raw binary loaded at the start of RAM. CPU-free, so a bad image is refused before anything runs.
//
// NOTES
// - Which it is: a file is read as an ELF when it starts with the ELF magic, as a raw binary when
//   its name ends in .bin (or the caller says raw), and refused otherwise ("not an ARM ELF or raw
//   image"): a text file, a picture or a host program handed by mistake never runs as code.
//   An ELF for another machine, class or byte order is refused the same way.
// - An ELF must be 32-bit, little-endian, ARM, an executable; every loadable segment must lie
//   inside RAM with its file bytes inside the file. The bytes between a segment's file size and
//   its memory size (.bss) are zero. A segment is executable when its PF_X flag is set.
// - Symbols: the function symbols (STT_FUNC) of the ELF's symbol table, when it has one; a
//   symbol table that does not hold together (names or entries past the file, a string table
//   that is none) is ignored as if the image were stripped, never a reason to refuse it.
// - A raw binary is loaded at 0x200000 and entered there; it must fit into RAM. Its one segment
//   counts as executable (nothing tells its code from its data) and it has no symbols.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace steerwell::sim {

struct ImageSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // file contents
    uint32_t memory_size = 0;    // at least bytes.size(); the rest reads as zero
    bool executable = true;      // PF_X of an ELF segment; always for a raw binary
};

struct ImageSymbol {
    std::string name;
    uint32_t address = 0;  // as in the symbol table: bit 0 set for Thumb code
    uint32_t size = 0;
};

struct ProgramImage {
    uint32_t entry = 0;
    bool elf = false;
    std::vector<ImageSegment> segments;
    std::vector<ImageSymbol> functions;  // the ELF's function symbols; empty when stripped or raw
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ImageFormat { Elf, Raw };

// Throws ImageError.
ProgramImage parse_image(std::span<const uint8_t> file, ImageFormat format);
// The format by the rules of the NOTES: raw when asked, else by magic and name.
ImageFormat image_format(const std::filesystem::path &path, std::span<const uint8_t> file, bool raw = false);
ProgramImage load_image_file(const std::filesystem::path &path, bool raw = false);

}  // namespace steerwell::sim
