// Overlay text with a real font: a character library made by mkcharlib from Debian's
// Lat15-Fixed16 console font (8 x 16 glyphs). Layout, wrapping, spaces, replaced characters, the
// text colour, and text that must end whatever the library holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osd_test_support.h"

namespace {

constexpr uint16_t kBackground = 0x1234;

// Assembles a 32-bit little-endian word byte by byte, so the address needs no alignment. The top
// byte is widened to uint32_t before its shift, because a byte of 0x80 or more shifted by 24 as an
// int would run into the sign bit. The bytes 5F 00 00 00 give 95.
uint32_t word_at(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The ink of a character's glyph, read straight from the library's bytes: rows top first, '#'
// for palette index 0.
std::vector<std::string> glyph_ink(const OsdBytes &lib, char c) {
    // Table index 0 is the space, so 'A' (0x41) is 33 and '?' is 31. A code below 0x20 wraps to a
    // huge unsigned value, which lets the single upper-bound test below send control and high
    // characters alike to '?'.
    uint32_t k = uint8_t(c) - 0x20u;
    if (k >= word_at(lib.data())) k = '?' - 0x20;
    // The glyph count is followed by one offset word per glyph, each measured from the start of
    // the library.
    const uint8_t *bmp = lib.data() + word_at(lib.data() + 4 + 4 * k);
    // Width and height sit at offsets 18 and 22 of a BMP header. The pixels begin at 62: 14 bytes
    // of file header, 40 of info header and 8 for a two-colour palette.
    const int w = int(word_at(bmp + 18)), h = int(word_at(bmp + 22));
    // BMP rows are padded to a multiple of four bytes: a width of 8 needs one byte and takes 4, a
    // width of 33 needs five and takes 8.
    const int stride = ((w + 7) / 8 + 3) & ~3;
    std::vector<std::string> rows(size_t(h), std::string(size_t(w), '.'));
    // BMP stores the bottom row first, hence row h - 1 - i. The leftmost pixel is the top bit of
    // its byte: x = 10 is bit 5 of byte 1.
    for (int i = 0; i < h; ++i)
        for (int x = 0; x < w; ++x)
            if (!((bmp[62 + stride * i + x / 8] >> (7 - x % 8)) & 1)) rows[size_t(h - 1 - i)][size_t(x)] = '#';
    return rows;
}

// The column and row are those of the glyph's top left corner on the page, with the left boundary
// already added.
struct Placed {
    char c;
    int x, y;
};

class Text : public ::testing::Test {
protected:
    void SetUp() override {
        reset_overlay_state(kBackground);
        font = read_data_file("Lat15-Fixed16.charlib");
        PXR_Osd_Set_Text_Font(as_chars(font), unsigned(font.size()));
    }
    void TearDown() override {
        // Checked after each test, so a drawing call that leaves its working bits set fails the
        // test that made it.
        EXPECT_EQ(Osd_Flag & (OSD_FLAG_TEXT | OSD_FLAG_WRAP), 0u) << "text and wrap bits";
        PXR_Osd_Set_Text_Font(nullptr, 0); // the library dies with the fixture
    }

    // The draw page as the placed glyphs make it: ink in the text colour over the background.
    ::testing::AssertionResult shows(const std::vector<Placed> &placed, const OsdBytes &lib) {
        // The whole page starts as background, so a stray pixel anywhere fails as surely as a
        // missing one.
        std::vector<uint16_t> want(OSD_PAGE_PIXELS, kBackground);
        // The ink follows tColor as it is when the check runs, so a test that changes the text
        // colour must do so before drawing and leave it alone until after the check.
        const uint16_t ink = uint16_t(PXR_Osd_Color_To_Pixel(&tColor));
        for (const auto &p : placed) {
            const auto rows = glyph_ink(lib, p.c);
            for (size_t r = 0; r < rows.size(); ++r)
                for (size_t x = 0; x < rows[r].size(); ++x) {
                    const int cx = p.x + int(x), cy = p.y + int(r);
                    // Ink outside the canvas is left out one pixel at a time, so a partly visible
                    // glyph is still expected to show its visible part.
                    if (rows[r][x] == '#' && cx >= 0 && cx < OSD_WIDTH && cy >= 0 && cy < OSD_HEIGHT)
                        want[size_t(cy * OSD_WIDTH + cx)] = ink;
                }
        }
        return draw_page_is([&](int x, int y) { return want[size_t(y * OSD_WIDTH + x)]; });
    }
    ::testing::AssertionResult shows(const std::vector<Placed> &placed) { return shows(placed, font); }

    // Repaints pixels only. The font, the colour and the text settings carry over to the next
    // case.
    void clear() {
        for (auto &p : Rgb_Buf[0]) p = kBackground;
    }

    OsdBytes font;
    FakeGate gate;
};

// The default step of 10 is an 8-pixel glyph plus the interval of 2. A space here advances a full
// step while the renderer advances 6, so text with spaces needs its placement written out by hand.
std::vector<Placed> line(const std::string &s, int x, int y, int step = 10) {
    std::vector<Placed> out;
    for (char c : s) {
        if (c != ' ') out.push_back({c, x, y});
        x += step;
    }
    return out;
}

TEST_F(Text, TheFontIsEightBySixteenAndCoversPrintableAscii) {
    // 95 glyphs are the codes 0x20 to 0x7E.
    EXPECT_EQ(word_at(font.data()), 95u);
    const auto a = glyph_ink(font, 'A');
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a[0].size(), 8u);
}

// x and y are what the draw call is given; the placed columns are larger by the left boundary of
// 2.
struct LayoutCase {
    const char *what;
    int x, y;
    std::string text;
    std::vector<Placed> placed;
};

TEST_F(Text, GlyphsArePlacedFromTheLeftBoundaryAndWrapAtTheRightOne) {
    // Fifteen glyphs from column 2 end with one at 142. The next would start at 152 and end at
    // 160, beyond the right boundary, so it goes to row 18: 16 glyph rows plus an interval of 2.
    auto fifteen_then = [](int first_x, char last) {
        auto v = line(std::string(15, 'X'), first_x, 0);
        v.push_back({last, 2, 18});
        return v;
    };
    auto fourteen_then = [](char last) {
        auto v = line(std::string(14, 'X'), 12, 0);
        v.push_back({last, 2, 18});
        return v;
    };
    // Forty glyphs from row 100 make lines at rows 100, 118 and 136. The third is wholly below the
    // canvas, so only two are expected.
    auto two_lines_of_m = line(std::string(15, 'M'), 2, 100);
    for (const auto &p : line(std::string(15, 'M'), 2, 118)) two_lines_of_m.push_back(p); // rows 118, 119 show
    // In the spaces-only case the pen runs to column 2 + 30 * 6 = 182 without a break, and 'A' is
    // the first thing to wrap. In "A B  C" the pen stands at 12 after 'A' and the space takes it
    // to 18.
    const LayoutCase cases[] = {
        {"AB from column 2", 0, 0, "AB", {{'A', 2, 0}, {'B', 12, 0}}},
        {"x is measured from the left boundary", 10, 0, "AB", {{'A', 12, 0}, {'B', 22, 0}}},
        {"15 glyphs to a line, the 16th on the next", 0, 0, std::string(15, 'X') + "Y", fifteen_then(2, 'Y')},
        {"after a break the line starts at column 2, not 12", 10, 0, std::string(14, 'X') + "Y", fourteen_then('Y')},
        {"a space advances 6 and draws nothing", 0, 5, "A B  C", {{'A', 2, 5}, {'B', 18, 5}, {'C', 40, 5}}},
        {"spaces never wrap; the next glyph does", 0, 0, std::string(30, ' ') + "A", {{'A', 2, 18}}},
        {"the last line is clipped at the bottom", 0, 110, "AB", {{'A', 2, 110}, {'B', 12, 110}}},
        {"a line below the canvas draws nothing", 0, 121, "AB", {}},
        {"text runs on wrapping below the canvas", 0, 100, std::string(40, 'M'), two_lines_of_m},
    };
    for (const auto &c : cases) {
        clear();
        // The result is the length of the formatted text, also for lines that lie off the canvas.
        EXPECT_EQ(PXR_Osd_Draw_Text(c.x, c.y, "%s", c.text.c_str()), int(c.text.size())) << c.what;
        EXPECT_TRUE(shows(c.placed)) << c.what;
        // The two globals keep the position the call was given, not where the pen ended after
        // wrapping.
        EXPECT_EQ(osd_text_x, c.x);
        EXPECT_EQ(osd_text_y, c.y);
    }
}

TEST_F(Text, ControlAndHighCharactersAreDrawnAsQuestionMarks) {
    // The literal is split after \x80 because a hex escape takes in every hex digit that follows,
    // and 'D' is one.
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "A\nB\tC\x80" "D\xFF"), 8);
    EXPECT_EQ(std::string(PXR_STDOUT), "A?B?C?D?");
    EXPECT_TRUE(shows(line("A?B?C?D?", 2, 0)));
}

TEST_F(Text, AFontWithoutLowerCaseDrawsItAsQuestionMarks) {
    const OsdBytes upper = read_data_file("Lat15-Fixed16-upper.charlib");
    // 59 glyphs end at 'Z' (0x5A). 'b' has index 66, which is past the table, so glyph 31, the
    // question mark, stands in for it.
    ASSERT_EQ(word_at(upper.data()), 59u);
    PXR_Osd_Set_Text_Font(as_chars(upper), unsigned(upper.size()));
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "Ab"), 2);
    EXPECT_TRUE(shows({{'A', 2, 0}, {'?', 12, 0}}, upper));
}

TEST_F(Text, TheCountIsReturnedWhetherOrNotAnythingIsDrawn) {
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "%d", 123), 3);
    EXPECT_TRUE(shows(line("123", 2, 0)));
    clear();
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 130, "%d", 123), 3);
    EXPECT_TRUE(shows({}));
}

TEST_F(Text, TextIsDrawnInTheTextColourAndLeavesTheBackgroundBetweenStrokes) {
    const TAG_COLOR orange = {255, 128, 0, 1};
    PXR_Osd_Set_Text_Color(&orange); // text is always opaque
    PXR_Osd_Draw_Text(3, 7, "Hi!");
    EXPECT_TRUE(shows(line("Hi!", 5, 7)));
    // The colour has five bits a channel: 255 becomes 31, 128 becomes 16 and 0 stays 0, so 31 <<
    // 10 | 16 << 5 is 0x7E00.
    EXPECT_EQ(PXR_Osd_Color_To_Pixel(&tColor), 0x7E00u);
}

TEST_F(Text, TheTextSettingsMoveTheLayout) {
    PXR_Osd_Set_Text_Boundary(20, 40); // lines from column 20 up to 120
    // Glyphs now step by 8 + 4 = 12 and lines by 16 + 6 = 22. The ninth glyph would start at 116
    // and end at 124, past 120, so it opens the second line.
    PXR_Osd_Set_Text_Interval(4, 6);
    PXR_Osd_Draw_Text(0, 0, "%s", std::string(9, 'Z').c_str());
    auto want = line(std::string(8, 'Z'), 20, 0, 12); // 20 + 12k + 8 < 120 for k <= 7
    want.push_back({'Z', 20, 22});
    EXPECT_TRUE(shows(want));
}

TEST_F(Text, WithoutACharacterLibraryTextIsFormattedButNotDrawn) {
    PXR_Osd_Set_Text_Font(nullptr, 0);
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "x=%d", 42), 4);
    EXPECT_EQ(std::string(PXR_STDOUT), "x=42");
    EXPECT_TRUE(shows({}));
}

// A small library: glyph files of any width, for the cases the console font cannot show.
OsdBytes library(uint32_t count, const std::vector<std::pair<uint32_t, OsdBytes>> &glyphs) {
    // Builds the count word, the offset table and then the glyph files. An index without a glyph
    // of its own points at one shared blank, so no table entry is left at 0.
    OsdBytes lib(4 + 4 * count, 0);
    // Only the low byte of the count is written, so count must stay below 256.
    lib[0] = uint8_t(count);
    const OsdBytes blank = make_bmp(1, 1, 1, {{0, 0, 0}, {255, 255, 255}}, [](int, int) { return 1; });
    const uint32_t blank_at = uint32_t(lib.size());
    lib.insert(lib.end(), blank.begin(), blank.end());
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t at = blank_at;
        // The search runs on after a match: if an index is listed twice, the later glyph wins.
        for (const auto &g : glyphs)
            if (g.first == k) {
                at = uint32_t(lib.size());
                lib.insert(lib.end(), g.second.begin(), g.second.end());
            }
        for (int i = 0; i < 4; ++i) lib[4 + 4 * k + i] = uint8_t(at >> (8 * i));
    }
    return lib;
}

OsdBytes solid(int width, int height) {
    return make_bmp(width, height, 1, {{0, 0, 0}, {255, 255, 255}}, [](int, int) { return 0; });
}

TEST_F(Text, AGlyphTooWideForAnyLineIsSkippedAfterOneBreak) {
    const OsdBytes lib = library(59, {{'A' - 0x20, solid(8, 4)}, {'W' - 0x20, solid(200, 4)}});
    PXR_Osd_Set_Text_Font(as_chars(lib), unsigned(lib.size()));
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "AWA"), 3);
    EXPECT_TRUE(draw_page_is([](int x, int y) {
        // 'W' does not fit after the first 'A', breaks to row 18, does not fit there either and is
        // dropped without moving the pen, so the second 'A' starts at column 2. The line step is
        // 18 although these glyphs are only 4 rows high: it does not follow the glyph's height.
        const bool a1 = x >= 2 && x < 10 && y < 4, a2 = x >= 2 && x < 10 && y >= 18 && y < 22;
        return a1 || a2 ? uint16_t(0x7FFF) : kBackground;
    }));
}

TEST_F(Text, AFontWithoutAQuestionMarkSkipsWhatItCannotDraw) {
    const OsdBytes lib = library(20, {{1, solid(3, 3)}}); // '!' only; no '?' (glyph 31)
    PXR_Osd_Set_Text_Font(as_chars(lib), unsigned(lib.size()));
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "A!\n!"), 4);
    EXPECT_TRUE(draw_page_is([](int x, int y) {
        // 'A' and the newline both fall back to glyph 31, which a library of 20 does not have, so
        // they take up no width. The second '!' therefore follows the first directly at 2 + 3 + 2
        // = 7.
        return (x >= 2 && x < 5 && y < 3) || (x >= 7 && x < 10 && y < 3) ? uint16_t(0x7FFF) : kBackground;
    }));
}

TEST_F(Text, GlyphsOutsideTheLibrarysLengthAreNotDrawn) {
    // "AB": cut the library in the middle of B's glyph file.
    const uint32_t b_at = word_at(font.data() + 4 + 4 * ('B' - 0x20));
    PXR_Osd_Set_Text_Font(as_chars(font), b_at + 70);
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "AB"), 2);
    EXPECT_TRUE(shows({{'A', 2, 0}}));
    // A length that does not even hold the glyph count draws nothing at all.
    clear();
    PXR_Osd_Set_Text_Font(as_chars(font), 3);
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "AB"), 2);
    EXPECT_TRUE(shows({}));
}

TEST_F(Text, ABogusGlyphCountIsBoundedByTheLibrarysLength) {
    OsdBytes lib = font;
    lib[0] = lib[1] = lib[2] = lib[3] = 0xFF; // "4 billion glyphs"
    PXR_Osd_Set_Text_Font(as_chars(lib), 200);  // the table alone is 384 bytes long
    // The slot for '~' is at 4 + 4 * 94 = 380, past the 200 bytes. The slots for 'A' and 'B' lie
    // inside them, but their offsets lead past the end, so both the slot and the glyph have to be
    // checked.
    EXPECT_EQ(PXR_Osd_Draw_Text(0, 0, "~AB"), 3);
    EXPECT_TRUE(shows({}));
}

}  // namespace
