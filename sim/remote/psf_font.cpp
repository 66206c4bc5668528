/*
 * Reads a PSF 1 or PSF 2 bitmap font from memory and answers which glyph a code point has and
 * whether a glyph's pixel is set. parse() tells the formats apart by their magic bytes, checks the
 * sizes against the input, copies the bitmaps and reads the Unicode table if the header announces
 * one. glyph_of() then gives the index that ink() takes; its -1 for an unknown character simply
 * has no ink.
 */
#include "psf_font.h"

namespace steerwell::sim {

namespace {

// Built byte by byte, so host byte order and alignment do not matter; the caller makes sure that
// at + 3 lies inside b.
uint32_t psf_le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// PSF 2 table: per glyph, UTF-8 code points, then sequences (0xFE ...) that we do not need,
// ended by 0xFF. Returns false on a malformed entry.
bool read_utf8_table(std::span<const uint8_t> t, int glyphs, std::map<uint32_t, int> &out) {
    size_t i = 0;
    for (int g = 0; g < glyphs; ++g) {
        bool in_sequence = false;
        for (;;) {
            if (i >= t.size()) return false;
            uint8_t c = t[i];
            if (c == 0xFF) { ++i; break; }
            if (c == 0xFE) { in_sequence = true; ++i; continue; }
            int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
            if (extra < 0 || i + 1 + extra > t.size()) return false;
            // The mask keeps the lead byte's payload bits: E2 94 80 has extra = 2, mask 0x0F and
            // starts at 2, then becomes 0x94 and finally 0x2500.
            uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k) {
                if ((t[i + k] & 0xC0) != 0x80) return false;
                cp = cp << 6 | (t[i + k] & 0x3F);
            }
            i += 1 + extra;
            // Sequence characters are still decoded, to keep i in step. emplace keeps the first
            // glyph when a code point is listed twice.
            if (!in_sequence) out.emplace(cp, g);
        }
    }
    return true;
}

// PSF 1 table: per glyph, 16-bit code points, 0xFFFE starts sequences, 0xFFFF ends the glyph.
bool read_ucs2_table(std::span<const uint8_t> t, int glyphs, std::map<uint32_t, int> &out) {
    size_t i = 0;
    for (int g = 0; g < glyphs; ++g) {
        bool in_sequence = false;
        for (;;) {
            if (i + 2 > t.size()) return false;
            uint32_t u = t[i] | t[i + 1] << 8;
            i += 2;
            if (u == 0xFFFF) break;
            if (u == 0xFFFE) { in_sequence = true; continue; }
            if (!in_sequence) out.emplace(u, g);
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<PsfFont> PsfFont::parse(std::span<const uint8_t> b, std::string &why) {
    auto f = std::make_unique<PsfFont>();
    size_t header = 0;
    bool has_table = false, utf8 = false;
    if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
        uint8_t mode = b[2];
        f->glyphs_ = (mode & 0x01) ? 512 : 256;
        f->width_ = 8;
        f->height_ = b[3];
        header = 4;
        has_table = (mode & 0x06) != 0;
    } else if (b.size() >= 32 && psf_le32(b, 0) == 0x864AB572u) {
        uint32_t header_size = psf_le32(b, 8), flags = psf_le32(b, 12), length = psf_le32(b, 16);
        uint32_t charsize = psf_le32(b, 20), height = psf_le32(b, 24), width = psf_le32(b, 28);
        // The limits keep the bitmap size small, at most 65536 * 8 * 64 bytes. A 12 x 24 glyph
        // needs charsize 2 * 24 = 48.
        if (header_size < 32 || header_size > b.size() || length == 0 || length > 65536 || width == 0 ||
            width > 64 || height == 0 || height > 64 || charsize != (width + 7) / 8 * height) {
            why = "PSF2 header out of range";
            return nullptr;
        }
        f->glyphs_ = int(length);
        f->width_ = int(width);
        f->height_ = int(height);
        header = header_size;
        has_table = (flags & 1) != 0;
        utf8 = true;
    } else {
        why = "not a PSF font";
        return nullptr;
    }
    // Needed for PSF 1, whose height is an unchecked byte up to here.
    if (f->height_ == 0 || f->height_ > 64) {
        why = "glyph height out of range";
        return nullptr;
    }
    f->row_bytes_ = (f->width_ + 7) / 8;
    size_t bitmap_bytes = size_t(f->glyphs_) * size_t(f->row_bytes_) * size_t(f->height_);
    // Both branches ensure header <= b.size(), so the subtraction cannot wrap.
    if (b.size() - header < bitmap_bytes) {
        why = "font shorter than its glyphs";
        return nullptr;
    }
    f->bitmaps_.assign(b.begin() + header, b.begin() + header + bitmap_bytes);
    if (has_table) {
        auto t = b.subspan(header + bitmap_bytes);
        bool ok = utf8 ? read_utf8_table(t, f->glyphs_, f->table_) : read_ucs2_table(t, f->glyphs_, f->table_);
        if (!ok) {
            why = "malformed Unicode table";
            return nullptr;
        }
    }
    return f;
}

int PsfFont::glyph_of(uint32_t cp) const {
    // Without table entries the code point itself is the glyph index.
    if (table_.empty()) return cp < uint32_t(glyphs_) ? int(cp) : -1;
    auto it = table_.find(cp);
    return it == table_.end() ? -1 : it->second;
}

bool PsfFont::ink(int glyph, int x, int y) const {
    if (glyph < 0 || glyph >= glyphs_ || x < 0 || x >= width_ || y < 0 || y >= height_) return false;
    // Rows are padded to whole bytes, leftmost pixel in the top bit: at 12 x 24, glyph 3, x 9, y 5
    // gives row 154, byte 155, bit 6.
    size_t row = (size_t(glyph) * height_ + y) * row_bytes_;
    return (bitmaps_[row + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace steerwell::sim
