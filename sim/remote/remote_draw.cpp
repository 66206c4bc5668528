/*
 * Clips and sets pixels on a RemoteScreen for fills, outlines, scrolls and small palette bitmaps,
 * and validates the packs that hold such bitmaps. The drawing functions write through
 * RemoteScreen::set, which drops coordinates off the screen; their loops clip as well, so far-off
 * corners do not lengthen them. check_pack has to accept a pack before pack_entry is used on it,
 * because pack_entry takes the offsets as they stand. An entry is only a view into the pack's
 * bytes, and draw_bmp checks those bytes anew.
 */
#include "remote_draw.h"

#include <algorithm>
#include <array>
#include <vector>

namespace steerwell::sim {

namespace {

constexpr int W = RemoteScreen::kWidth;
constexpr int H = RemoteScreen::kHeight;

// Little-endian read. Each byte is widened before its shift, as a byte of 0x80 or more shifted by
// 24 would not fit an int. The caller must make sure that four bytes exist from at.
uint32_t pack_le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

RemoteRgba RemoteScreen::at(int x, int y) const {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return {};
    return pixels_[size_t(y) * kWidth + x];
}

void RemoteScreen::set(int x, int y, RemoteRgba c) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
    pixels_[size_t(y) * kWidth + x] = c;
}

void fill_rectangle(RemoteScreen &s, int lx, int ty, int rx, int by, RemoteRgba c) {
    if (lx > rx) std::swap(lx, rx);
    if (ty > by) std::swap(ty, by);
    // Sorting has to come first. Clipping then leaves an empty loop for a rectangle wholly off the
    // screen: columns 170 to 180 become 170 to 159.
    lx = std::max(lx, 0);
    ty = std::max(ty, 0);
    rx = std::min(rx, W - 1);
    by = std::min(by, H - 1);
    for (int y = ty; y <= by; ++y)
        for (int x = lx; x <= rx; ++x) s.set(x, y, c);
}

void outline_rectangle(RemoteScreen &s, int lx, int ty, int rx, int by, int width, RemoteRgba c) {
    if (lx > rx) std::swap(lx, rx);
    if (ty > by) std::swap(ty, by);
    if (rx < 0 || by < 0) return;
    // Operands are 16-bit on the wire, so these sums cannot overflow.
    for (int k = 0; k < width; ++k) {
        // The horizontal lines run width - 1 pixels past rx to fill the corners: with lx 10, rx 20
        // and width 3 they cover columns 10 to 22, while the vertical lines take 10 to 12 and 20
        // to 22.
        for (int x = std::max(lx, 0); x <= std::min(rx + width, W) - 1; ++x) {
            s.set(x, ty + k, c);
            s.set(x, by + k, c);
        }
        for (int y = std::max(ty, 0); y <= std::min(by + width, H) - 1; ++y) {
            s.set(lx + k, y, c);
            s.set(rx + k, y, c);
        }
    }
}

void scroll_rectangle(RemoteScreen &s, int lx, int ty, int rx, int by, int mx, int my) {
    if (mx == 0 && my == 0) return;
    if (lx > W || ty > H || rx < 0 || by < 0) return;
    lx = std::max(lx, 0);
    rx = std::min(rx, W - 1);
    ty = std::max(ty, 0);
    by = std::min(by, H - 1);
    // Corners are not sorted here, so a reversed rectangle is left untouched, as is one that clips
    // to a single row or column.
    if (lx >= rx || ty >= by) return;
    // Clips the landing columns and works back to the source: lx 5, rx 20 and mx -10 give dl 0, dr
    // 10 and n 11, read from column dl - mx = 10. A move wholly off the side makes n zero or less,
    // and the row is only cleared.
    const int dl = std::max(lx + mx, 0), dr = std::min(rx + mx, W - 1), n = dr - dl + 1;
    std::array<RemoteRgba, W> row{};
    // The row is buffered, cleared, then written, in that order: source and target may overlap,
    // and clearing last would wipe pixels that had just landed.
    auto move_row = [&](int r) {
        const int d = r + my;
        const bool lands = d >= 0 && d < H && n > 0;
        if (lands)
            for (int i = 0; i < n; ++i) row[i] = s.at(dl - mx + i, r);
        for (int x = lx; x <= rx; ++x) s.set(x, r, {});
        if (lands)
            for (int i = 0; i < n; ++i) s.set(dl + i, d, row[i]);
    };
    // Rows are taken from the side they move towards, so a target row inside the rectangle has
    // already been read. The other order would overwrite rows still waiting to move.
    if (my < 0)
        for (int r = ty; r <= by; ++r) move_row(r);
    else
        for (int r = by; r >= ty; --r) move_row(r);
}

bool draw_bmp(RemoteScreen &s, std::span<const uint8_t> b, int x, int y, Rgb see_through, std::string &why) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        why = "not a BMP";
        return false;
    }
    const int32_t width = int32_t(pack_le32(b, 18)), height = int32_t(pack_le32(b, 22));
    const unsigned bits = b[28] | b[29] << 8;
    if (bits != 1 && bits != 2 && bits != 4) {
        why = "BMP of " + std::to_string(bits) + " bits per pixel";
        return false;
    }
    // Images for a 160 x 120 screen; anything larger is not one of ours.
    if (width < 0 || width > 4096 || height > 4096) {
        why = "BMP size out of range";
        return false;
    }
    const size_t colours = size_t(1) << bits;
    // Rows are padded to four bytes: 10 pixels at 4 bits are 40 bits, (40 + 31) / 32 = 2 words, 8
    // bytes.
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    // A height of zero or less counts as no rows: nothing is drawn and the result is still true.
    const size_t rows = height > 0 ? size_t(height) : 0;
    const size_t need = 54 + 4 * colours + stride * rows;
    if (b.size() < need) {
        why = "BMP shorter than its pixel rows";
        return false;
    }
    std::vector<std::optional<RemoteRgba>> palette(colours);
    for (size_t i = 0; i < colours; ++i) {
        const uint8_t *p = &b[54 + 4 * i];
        // Palette entries are stored blue, green, red. A see-through entry stays empty, which the
        // pixel loop takes as "do not draw".
        if (p[2] == see_through.r && p[1] == see_through.g && p[0] == see_through.b) continue;
        palette[i] = RemoteRgba{p[2], p[1], p[0], 255};
    }
    for (size_t i = 0; i < rows; ++i) {
        // Row 0 of the file is the bottom one: with y 10 and 8 rows it lands on 17, and row 7 on
        // 10.
        const int t = y + int(rows) - 1 - int(i);
        if (t < 0 || t >= H) continue;
        const uint8_t *row = &b[54 + 4 * colours + stride * i];
        for (int j = 0; j < width; ++j) {
            const int c = x + j;
            if (c >= W) break;
            if (c < 0) continue;
            unsigned index;
            // The leftmost pixel sits in the highest bits of its byte. The masks keep index below
            // the palette size for each depth.
            if (bits == 1) index = (row[j / 8] >> (7 - j % 8)) & 1;
            else if (bits == 2) index = (row[j / 4] >> (6 - 2 * (j % 4))) & 3;
            else index = (j % 2 == 0) ? row[j / 2] >> 4 : row[j / 2] & 0x0F;
            if (palette[index]) s.set(c, t, *palette[index]);
        }
    }
    return true;
}

bool check_pack(std::span<const uint8_t> p, std::string &why) {
    if (p.size() > kPackLimit) {
        why = "pack of " + std::to_string(p.size()) + " bytes, more than " + std::to_string(kPackLimit);
        return false;
    }
    if (p.size() < 12 || p[0] != 'B' || p[1] != 'M' || p[2] != 'P' || p[3] != 'S') {
        why = "no \"BMPS\"";
        return false;
    }
    const uint32_t n = pack_le32(p, 4);
    if (n == 0 || n > 256) {
        why = "count " + std::to_string(n);
        return false;
    }
    // The table holds n + 1 offsets from byte 8, the last one marking "ENDS"; for n = 3 it ends at
    // 24, which must also be the first offset.
    const size_t table_end = 12 + 4 * size_t(n);
    if (p.size() < table_end + 4) {
        why = "pack shorter than its offset table";
        return false;
    }
    uint32_t previous = pack_le32(p, 8);
    if (previous != table_end) {
        why = "first entry at " + std::to_string(previous);
        return false;
    }
    for (uint32_t k = 1; k <= n; ++k) {
        const uint32_t o = pack_le32(p, 8 + 4 * size_t(k));
        // Equal neighbours are allowed and make an empty entry. The upper bound leaves room for
        // the four bytes compared after the loop.
        if (o < previous || o > p.size() - 4) {
            why = "offset " + std::to_string(k) + " out of order or past the end";
            return false;
        }
        previous = o;
    }
    if (size_t(previous) + 4 != p.size() || p[previous] != 'E' || p[previous + 1] != 'N' ||
        p[previous + 2] != 'D' || p[previous + 3] != 'S') {
        why = "no \"ENDS\" at the end";
        return false;
    }
    return true;
}

// An entry runs from its own offset to the next one; the extra offset in the table serves the last
// entry.
std::optional<std::span<const uint8_t>> pack_entry(std::span<const uint8_t> p, unsigned k) {
    if (p.size() < 12 || k >= pack_le32(p, 4)) return std::nullopt;
    const uint32_t from = pack_le32(p, 8 + 4 * size_t(k)), to = pack_le32(p, 12 + 4 * size_t(k));
    return p.subspan(from, to - from);
}

}  // namespace steerwell::sim
