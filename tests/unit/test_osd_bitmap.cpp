// The overlay's BMP decoder: files written by ImageMagick and PIL decode to the pixels those tools
// report; clipping at the corners and edges; see-through colours; refused files; the bounded
// decoder that packs and glyphs go through.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>

#include "osd_test_support.h"

namespace {

// Fills the draw page before each decode; finding it again shows that a pixel was left alone.
constexpr uint16_t kBackground = 0x1234;
const TAG_COLOR kUnused = {1, 2, 3, 0}; // in no palette of the test files

class Bitmap : public ::testing::Test {
protected:
    void SetUp() override { reset_overlay_state(kBackground); }
    FakeGate gate;
};

struct ToolPixel {
    int x, y;
    TAG_COLOR colour;
};

// "x,y: (r,g,b)" lines, as ImageMagick's txt: format writes them (PIL's listing copies it).
std::vector<ToolPixel> tool_pixels(const std::string &name) {
    const OsdBytes text = read_data_file(name);
    std::istringstream in(std::string(text.begin(), text.end()));
    std::vector<ToolPixel> out;
    for (std::string line; std::getline(in, line);) {
        int x, y, r, g, b;
        if (line.empty() || line[0] == '#') continue;
        // Lines that do not yield all five numbers are dropped without an error; the pixel count
        // check in the test catches a listing that loses any. The format stops after blue, so a
        // fourth channel would be ignored.
        if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) == 5)
            out.push_back({x, y, TAG_COLOR{uint8_t(r), uint8_t(g), uint8_t(b), 0}});
    }
    return out;
}

struct ToolFile {
    const char *bmp, *pixels;
    int width, height, bits;
};

TEST_F(Bitmap, FilesMadeByImageMagickAndPilDecodeToThePixelsTheToolsReport) {
    // No width here fills its last byte: 21 pixels of 4 bits take 84 bits, or 10.5 bytes, padded
    // to a 12-byte row. A decoder that ignored the padding would skew the rows after the first.
    const ToolFile files[] = {
        {"im_1bit.bmp", "im_1bit.txt", 20, 7, 1},
        {"pil_1bit.bmp", "pil_1bit.txt", 17, 13, 1},
        {"two_bit.bmp", "two_bit.txt", 13, 5, 2},
        {"im_4bit.bmp", "im_4bit.txt", 21, 9, 4},
    };
    for (const auto &f : files) {
        for (auto &p : Rgb_Buf[0]) p = kBackground;
        const OsdBytes bmp = read_data_file(f.bmp);
        ASSERT_EQ(bmp[28], f.bits) << f.bmp;
        const auto pixels = tool_pixels(f.pixels);
        ASSERT_EQ(pixels.size(), size_t(f.width * f.height)) << f.pixels;
        const int x0 = 30, y0 = 40;
        EXPECT_EQ(PXR_Osd_Draw_Bitmap_To_Buffer(as_chars(bmp), x0, y0, &kUnused), f.width) << f.bmp;
        std::vector<uint16_t> want(OSD_PAGE_PIXELS, kBackground);
        // Expected values use the overlay's own colour conversion, so this checks decoding and
        // placement, not the conversion.
        for (const auto &p : pixels) want[(y0 + p.y) * OSD_WIDTH + x0 + p.x] = uint16_t(PXR_Osd_Color_To_Pixel(&p.colour));
        EXPECT_TRUE(draw_page_is([&](int x, int y) { return want[y * OSD_WIDTH + x]; })) << f.bmp;
    }
}

// 17 x 17, one bit: ink (index 1, red) where the pattern says, else green, the see-through
// colour of these cases. No row or column repeats, so a flip or a shift shows.
bool ink(int x, int y) { return (x * 3 + y * y) % 5 == 0 || x == y; }
const std::vector<BmpColour> kGreenRed = {{0, 255, 0}, {255, 0, 0}};
const TAG_COLOR kGreen = {0, 255, 0, 0};
// Full red in the top five-bit channel: 255 >> 3 is 31, and 31 << 10 is 0x7C00.
constexpr uint16_t kRedPixel = 0x7C00;

struct PlaceCase {
    int x, y;
};

TEST_F(Bitmap, BitmapsAreClippedAtEveryEdgeAndCornerWithoutTouchingAnythingElse) {
    const OsdBytes bmp = make_bmp(17, 17, 1, kGreenRed, [](int x, int y) { return ink(x, y) ? 1 : 0; });
    // At 143,103 the bitmap just fits, as 143 + 16 is 159 and 103 + 16 is 119. At -16,-16 only its
    // last pixel remains, and at 159,119 only its first; both lie on the diagonal and so are red.
    // From -17,0 onwards nothing is visible.
    const PlaceCase places[] = {
        {0, 0},     {150, 110}, {0, -5},   {-5, 0},     {-16, -16}, {159, 119}, {143, 103}, {70, -16},
        {-17, 0},   {160, 0},   {0, 120},  {0, -17},    {INT_MIN, 0}, {0, INT_MIN}, {INT_MAX, 5}, {5, INT_MAX},
    };
    for (const auto &p : places) {
        for (auto &px : Rgb_Buf[0]) px = kBackground;
        // The full width comes back even when clipping leaves nothing to draw.
        EXPECT_EQ(PXR_Osd_Draw_Bitmap_To_Buffer(as_chars(bmp), p.x, p.y, &kGreen), 17);
        EXPECT_TRUE(draw_page_is([&](int x, int y) {
            // Widened first, because subtracting INT_MIN from a coordinate would overflow an int.
            const long ix = long(x) - p.x, iy = long(y) - p.y;
            const bool inside = ix >= 0 && ix < 17 && iy >= 0 && iy < 17;
            return inside && ink(int(ix), int(iy)) ? kRedPixel : kBackground;
        })) << "at " << p.x << "," << p.y;
    }
}

TEST_F(Bitmap, TheSeeThroughColourIsMatchedOnRgbAloneAndLeavesWhatWasDrawnBefore) {
    // Pixel x uses palette entry x. Blue 30 and 31 both shrink to 3 in a five-bit channel, so
    // comparing finished pixels instead of RGB would wrongly hide entry 1.
    const OsdBytes bmp = make_bmp(4, 1, 2, {{10, 20, 30}, {10, 20, 31}, {40, 50, 60}, {10, 20, 30}},
                                  [](int x, int) { return x; });
    for (uint8_t t : {0, 1, 255}) {
        for (auto &p : Rgb_Buf[0]) p = kBackground;
        const TAG_COLOR see_through = {10, 20, 30, t};
        PXR_Osd_Draw_Bitmap_To_Buffer(as_chars(bmp), 0, 0, &see_through);
        const TAG_COLOR c1 = {10, 20, 31, 0}, c2 = {40, 50, 60, 0};
        EXPECT_EQ(draw_pixel(0, 0), kBackground) << int(t);
        EXPECT_EQ(draw_pixel(1, 0), PXR_Osd_Color_To_Pixel(&c1)) << "differs in blue only";
        EXPECT_EQ(draw_pixel(2, 0), PXR_Osd_Color_To_Pixel(&c2));
        EXPECT_EQ(draw_pixel(3, 0), kBackground) << "a second entry of the same colour";
    }
}

struct RefusedCase {
    const char *what;
    OsdBytes file;
    int result;
    // Set only where pixels are expected. A result of 0 or more is not enough to tell, since an
    // empty bitmap is accepted and still returns its width.
    bool draws = false;
};

// Takes the file by value, so the caller's copy stays unpatched. Nothing checks the range: at plus
// the byte count must stay within the file. Multi-byte fields are given low byte first.
OsdBytes with(OsdBytes f, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) f[at++] = b;
    return f;
}

TEST_F(Bitmap, FilesOutsideTheSubsetAreRefusedAndDrawNothing) {
    const auto dot = [](int, int) { return 1; };
    const OsdBytes good = make_bmp(8, 8, 1, kGreenRed, dot);
    // The patched offsets are the BMP signature at 0, width at 18, height at 22 and bit depth at
    // 28. Rows are padded to four bytes and may take 80 at most: 161 pixels of 4 bits need 80.5
    // bytes, padded to 84, while 160 need exactly 80.
    const RefusedCase cases[] = {
        {"BA instead of BM", with(good, 0, {'B', 'A'}), -1},
        {"8 bits per pixel", with(good, 28, {8, 0}), -1},
        {"24 bits per pixel", with(good, 28, {24, 0}), -1},
        {"3 bits per pixel", with(good, 28, {3, 0}), -1},
        {"negative width", with(good, 18, {0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {"1 bit, 641 wide: an 84-byte row", make_bmp(641, 1, 1, kGreenRed, dot), -1},
        {"2 bits, 321 wide", make_bmp(321, 1, 2, kGreenRed, dot), -1},
        {"4 bits, 161 wide", make_bmp(161, 1, 4, kGreenRed, dot), -1},
        {"1 bit, 640 wide: exactly 80 bytes", make_bmp(640, 1, 1, kGreenRed, dot), 640, true},
        {"4 bits, 160 wide", make_bmp(160, 1, 4, kGreenRed, dot), 160, true},
        {"width 0", make_bmp(0, 5, 1, kGreenRed, dot), 0},
        {"height 0", make_bmp(8, 0, 1, kGreenRed, dot), 8},
        {"negative height", with(make_bmp(8, 0, 1, kGreenRed, dot), 22, {0xFE, 0xFF, 0xFF, 0xFF}), 8},
    };
    for (const auto &c : cases) {
        for (auto &p : Rgb_Buf[0]) p = kBackground;
        EXPECT_EQ(PXR_Osd_Draw_Bitmap_To_Buffer(as_chars(c.file), 0, 0, &kGreen), c.result) << c.what;
        if (!c.draws) {
            EXPECT_TRUE(draw_page_is([](int, int) { return kBackground; })) << c.what;
        }
    }
}

TEST_F(Bitmap, TheBoundedDecoderDrawsOnlyFilesThatLieWhollyInsideTheirBound) {
    const OsdBytes bmp = make_bmp(17, 17, 1, kGreenRed, [](int x, int y) { return ink(x, y) ? 1 : 0; });
    const uint32_t whole = uint32_t(bmp.size());
    // 14 bytes of file header, 40 of info header and two 4-byte palette entries make 62; each row
    // of 17 bits is padded to 4 bytes, giving 130 in all. The smaller bounds below cut into the
    // rows, the palette or the headers.
    ASSERT_EQ(whole, 62u + 17 * 4);
    const struct {
        uint32_t size;
        int result;
    } cases[] = {{whole, 17}, {whole + 100, 17}, {whole - 1, -1}, {62, -1}, {61, -1}, {54, -1}, {53, -1}, {0, -1}};
    for (const auto &c : cases) {
        for (auto &p : Rgb_Buf[0]) p = kBackground;
        EXPECT_EQ(PXR_Osd_Draw_Bitmap_Bounded(as_chars(bmp), c.size, 0, 0, &kGreen), c.result) << c.size;
        if (c.result < 0) {
            EXPECT_TRUE(draw_page_is([](int, int) { return kBackground; })) << c.size;
        }
    }
    // A height that claims far more rows than the bound holds: refused, however large.
    OsdBytes tall = with(bmp, 22, {0xFF, 0xFF, 0xFF, 0x7F});
    // 0x7FFFFFFF rows of 4 bytes plus the 62 before them would wrap to 58 in 32 bits, which is
    // below the bound of 130, so a size check done in 32 bits would let this file through.
    EXPECT_EQ(PXR_Osd_Draw_Bitmap_Bounded(as_chars(tall), whole, 0, 0, &kGreen), -1);
}

TEST_F(Bitmap, PaletteIndexOfAPixelForEachDepth) {
    // In bits: 10100101, 00111100, 11100100. The leftmost pixel sits in the highest bits, so index
    // 5 at 2 bits is the second pair of the second byte, 11, or 3. Depths other than 1, 2 and 4
    // yield 0.
    const uint8_t row[] = {0xA5, 0x3C, 0xE4};
    const struct {
        int index;
        uint8_t bits, want;
    } cases[] = {
        {0, 1, 1},  {1, 1, 0},  {7, 1, 1},  {8, 1, 0},  {10, 1, 1}, {15, 1, 0},
        {0, 2, 2},  {1, 2, 2},  {2, 2, 1},  {3, 2, 1},  {4, 2, 0},  {5, 2, 3},  {11, 2, 0},
        {0, 4, 10}, {1, 4, 5},  {2, 4, 3},  {3, 4, 12}, {5, 4, 4},
        {0, 8, 0},  {0, 3, 0},  {0, 0, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(Get_Bmp_Index(row, c.index, c.bits), c.want) << c.index << " at " << int(c.bits);
}

TEST_F(Bitmap, CompareIdMatchesAPrefix) {
    // Has no terminator, so the comparison must stop once the four characters of the ID have
    // matched.
    const char unterminated[4] = {'B', 'M', 'P', 'S'};
    EXPECT_EQ(Compare_ID("BMPS and more", "BMPS"), 1);
    EXPECT_EQ(Compare_ID(unterminated, "BMPS"), 1);
    EXPECT_EQ(Compare_ID("BMPX", "BMPS"), 0);
    EXPECT_EQ(Compare_ID("BMP", "BMPS"), 0);
    EXPECT_EQ(Compare_ID("anything", ""), 1);
}

}  // namespace
