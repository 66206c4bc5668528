// Test support for the video overlay: the overlay state as a fresh image holds it, canvas reads,
// a small BMP writer for synthetic cases, and the files made by real tools in data/osd.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "drawing_state_support.h"
#include "fake_gate.h"
#include "vexla.h"

using OsdBytes = std::vector<uint8_t>;

// Everything the overlay keeps, back to what the image starts with; both pages then hold `fill`.
inline void reset_overlay_state(uint16_t fill = OSD_PIXEL_TRANSPARENT) {
    reset_drawing_state();
    for (auto &page : Rgb_Buf)
        for (auto &p : page) p = fill;
    Osd_Count = 0;
    std::memset(Osd_Bmp_Buffer, 0, sizeof Osd_Bmp_Buffer);
    Osd_Text_Char_Lib_Addr = nullptr;
    Osd_Text_Char_Lib_Len = 0;
    Osd_Yuv_Mask_Cb = 0;
    Osd_Yuv_Mask_Cr = 0;
}

inline uint16_t pixel_at(int page, int x, int y) { return Rgb_Buf[page][y * OSD_WIDTH + x]; }
inline uint16_t draw_pixel(int x, int y) { return pixel_at((Osd_Flag & OSD_FLAG_PAGE) ? 1 : 0, x, y); }

// The set pixels of a page as a picture, for readable failure messages: '#' for `ink`, '.' for
// anything else.
inline std::vector<std::string> picture(int page, uint16_t ink, int x0 = 0, int y0 = 0, int w = OSD_WIDTH,
                                        int h = OSD_HEIGHT) {
    std::vector<std::string> rows;
    for (int y = y0; y < y0 + h; ++y) {
        std::string row;
        for (int x = x0; x < x0 + w; ++x) row += pixel_at(page, x, y) == ink ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Whether every pixel of the draw page equals what `expected(x, y)` says; the first few
// mismatches are reported.
inline ::testing::AssertionResult draw_page_is(const std::function<uint16_t(int, int)> &expected) {
    int bad = 0;
    std::string why;
    for (int y = 0; y < OSD_HEIGHT; ++y)
        for (int x = 0; x < OSD_WIDTH; ++x) {
            const uint16_t want = expected(x, y), got = draw_pixel(x, y);
            if (want != got && bad++ < 8)
                why += " (" + std::to_string(x) + "," + std::to_string(y) + ")=" + std::to_string(got) +
                       " want " + std::to_string(want);
        }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ:" << why;
}

struct BmpColour {
    uint8_t r, g, b;
};

// A BMP file of the decoded subset: `index(x, y)` gives the palette index of image pixel (x, y),
// y = 0 being the top row (stored last).
inline OsdBytes make_bmp(int width, int height, int bits, const std::vector<BmpColour> &palette,
                         const std::function<int(int, int)> &index) {
    const int colours = 1 << bits;
    const int stride = ((width * bits + 7) / 8 + 3) & ~3;
    const int rows = height > 0 ? height : 0;
    OsdBytes f(54 + 4 * colours + stride * rows, 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    put32(2, uint32_t(f.size()));
    put32(10, 54 + 4 * colours);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    put16(26, 1);
    put16(28, uint32_t(bits));
    for (int i = 0; i < colours && i < int(palette.size()); ++i) {
        f[54 + 4 * i] = palette[i].b, f[55 + 4 * i] = palette[i].g, f[56 + 4 * i] = palette[i].r;
    }
    for (int i = 0; i < rows; ++i) {
        const int y = rows - 1 - i;
        uint8_t *row = f.data() + 54 + 4 * colours + stride * i;
        for (int x = 0; x < width; ++x) {
            const int bit = x * bits;
            row[bit / 8] |= uint8_t(index(x, y) << (8 - bits - bit % 8));
        }
    }
    return f;
}

inline std::string osd_data_dir() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/data/osd/";
}

inline OsdBytes read_data_file(const std::string &name) {
    std::ifstream in(osd_data_dir() + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing test file " << osd_data_dir() + name;
    return OsdBytes(std::istreambuf_iterator<char>(in), {});
}

inline const char *as_chars(const OsdBytes &b) { return reinterpret_cast<const char *>(b.data()); }
