// PSF console fonts (versions 1 and 2), as Debian's console-setup-linux ships them.
//
// NOTES
// - Glyph order in these fonts is not ASCII order: the font's Unicode table says which glyph
//   shows which code point, so a font with a table is looked up through it. Without a table,
//   glyph k is code k.
// - Parsing trusts nothing: counts, sizes and the table are checked against the bytes given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace steerwell::sim {

class PsfFont {
public:
    // nullptr and why when the bytes are not a whole PSF font (uncompressed).
    static std::unique_ptr<PsfFont> parse(std::span<const uint8_t> bytes, std::string &why);

    int width() const { return width_; }
    int height() const { return height_; }
    // The glyph that shows code point cp, or -1 when the font has none.
    int glyph_of(uint32_t cp) const;
    // Whether pixel (x, y) of a glyph is ink; false outside the glyph.
    bool ink(int glyph, int x, int y) const;

private:
    int width_ = 0, height_ = 0, glyphs_ = 0, row_bytes_ = 0;
    std::vector<uint8_t> bitmaps_;
    std::map<uint32_t, int> table_;  // empty: glyph k is code k
};

// The remote control's own font, Lat15-VGA16 (8 x 16) of Debian's console-setup-linux, as PSF
// bytes built into the program: converted from the package's file when the simulator is built
// (psf_font.cmake), so no font file is read at run time.
std::span<const uint8_t> builtin_remote_font();

}  // namespace steerwell::sim
