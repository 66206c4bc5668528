// Program images for the engine: an ELF file (its PT_LOAD segments) or a raw binary loaded at the
// start of RAM. CPU-free, so a bad image is refused before anything runs.
//
// NOTES
// - An ELF must be 32-bit, little-endian, ARM, an executable; every loadable segment must lie
//   inside RAM with its file bytes inside the file. The bytes between a segment's file size and
//   its memory size (.bss) are zero.
// - A raw binary is loaded at 0x200000 and entered there; it must fit into RAM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace steerwell::sim {

struct ImageSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // file contents
    uint32_t memory_size = 0;    // at least bytes.size(); the rest reads as zero
};

struct ProgramImage {
    uint32_t entry = 0;
    bool elf = false;
    std::vector<ImageSegment> segments;
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Tells an ELF from a raw binary by its magic. Throws ImageError.
ProgramImage parse_image(std::span<const uint8_t> file);
ProgramImage load_image_file(const std::filesystem::path &path);

}  // namespace steerwell::sim
