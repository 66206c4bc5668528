// The overlay's file formats as the SDK tools write and read them: console fonts (PSF) in,
// character libraries, BMP files of the overlay's subset and bitmap packs.
//
// NOTES
// - Written from the formats alone, independent of the runtime's own code, so that the tools'
//   tests can hold the two against each other.
// - Every reader checks sizes before it reads; bad input is a ToolError with a message that says
//   what is wrong and where, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace steerwell::tools {

using Bytes = std::vector<uint8_t>;

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A whole file; gzip-compressed files are inflated. Throws ToolError.
Bytes read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const Bytes &bytes);

// ---- Console fonts --------------------------------------------------------------------------

struct ConsoleFont {
    unsigned width = 0, height = 0;
    std::vector<Bytes> glyphs;                // row-major, (width + 7) / 8 bytes per row, MSB left
    std::map<char32_t, size_t> glyph_of;      // from the font's Unicode table; empty when it has none
};

// PSF version 1 or 2. Throws ToolError.
ConsoleFont parse_psf(const Bytes &file);

// The font's glyph for a character: through its Unicode table, or the glyph of that number when
// the font has no table. -1 when there is none.
long glyph_for(const ConsoleFont &font, char32_t c);

// ---- Character library ----------------------------------------------------------------------

constexpr uint32_t kFirstCode = 0x20;
constexpr uint32_t kLastCode = 0x7F;  // the overlay draws every byte from 0x80 as '?'
constexpr unsigned kLineHeight = 16;

struct CharLib {
    Bytes bytes;
    std::vector<uint32_t> replaced;  // codes the font has no glyph for, drawn with its '?'
};

// 1-bit BMP of one glyph: palette index 0 (black) is ink, index 1 (white) background.
Bytes glyph_bmp(const ConsoleFont &font, size_t glyph);
// Glyphs for the codes 0x20 .. last. Throws ToolError when the font has neither a code's glyph
// nor a '?' to stand in for it.
CharLib build_charlib(const ConsoleFont &font, uint32_t last = 0x7E);

// ---- BMP files of the overlay's subset and bitmap packs --------------------------------------

constexpr uint32_t kPackSize = 49152;
constexpr uint32_t kPackMaxEntries = 256;
constexpr uint32_t kRowMax = 80;

struct BmpInfo {
    int32_t width = 0, height = 0;
    unsigned bits = 0;
    std::string problem;  // empty: the overlay draws it
};

// What the overlay's decoder makes of a file: headers, depth, width, row size, and whether every
// row lies inside the file.
BmpInfo inspect_bmp(const Bytes &file);

// "BMPS", count, offsets, the files, "ENDS". Throws ToolError for no file, more than 256 files, or
// a pack larger than 49152 bytes.
Bytes build_pack(const std::vector<Bytes> &files);

struct PackEntry {
    uint32_t offset = 0, size = 0;
};

// The entries of a pack. Throws ToolError when it is not a well-formed pack. Bytes after the
// trailer are allowed (a pack buffer saved whole).
std::vector<PackEntry> parse_pack(const Bytes &pack);

// C source (also valid C++) that defines `const unsigned char name[]` and
// `const unsigned int name_size` with C linkage.
std::string c_array(const Bytes &bytes, const std::string &name);

}  // namespace steerwell::tools
