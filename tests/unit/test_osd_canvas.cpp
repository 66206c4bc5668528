// The overlay canvas: filled and cleared rectangles, outlines, screen fills and scrolling, on the
// draw page only, clipped at every edge.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "osd_test_support.h"

namespace {

constexpr uint16_t kShownSentinel = 0x1234;
const TAG_COLOR kRed = {255, 0, 0, 0};
constexpr uint16_t kRedPixel = 0x7C00;

struct Rect {
    int x0, y0, x1, y1; // inclusive
    bool has(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

bool in_any(const std::vector<Rect> &rects, int x, int y) {
    for (const auto &r : rects)
        if (r.has(x, y)) return true;
    return false;
}

// Page 0 is the draw page; page 1 (shown) holds a sentinel that no drawing may touch.
class Canvas : public ::testing::Test {
protected:
    void SetUp() override {
        reset_overlay_state();
        for (auto &p : Rgb_Buf[1]) p = kShownSentinel;
    }
    void TearDown() override {
        for (int i = 0; i < OSD_PAGE_PIXELS; ++i) ASSERT_EQ(Rgb_Buf[1][i], kShownSentinel) << "shown page pixel " << i;
    }
    FakeGate gate;
};

TEST_F(Canvas, DrawingGoesToThePageTheFlagNames) {
    Osd_Flag = OSD_FLAG_PAGE;
    for (auto &p : Rgb_Buf[0]) p = kShownSentinel;
    PXR_Osd_Set_Rectangle(0, 0, 0, 0, &kRed);
    EXPECT_EQ(pixel_at(1, 0, 0), kRedPixel);
    EXPECT_EQ(PXR_Osd_Draw_Page(), Rgb_Buf[1]);
    EXPECT_EQ(PXR_Osd_Shown_Page(), Rgb_Buf[0]);
    // Back to page 0 for the shown-page check: page 1 must hold the sentinel again.
    Osd_Flag = 0;
    for (auto &p : Rgb_Buf[1]) p = kShownSentinel;
}

struct FillCase {
    int lx, ty, rx, by;
    std::vector<Rect> filled;
};

TEST_F(Canvas, FilledRectanglesAreSortedAndClipped) {
    const FillCase cases[] = {
        {5, 5, 10, 10, {{5, 5, 10, 10}}},
        {10, 10, 5, 5, {{5, 5, 10, 10}}},      // corners in any order
        {10, 5, 5, 10, {{5, 5, 10, 10}}},
        {-5, -5, 3, 3, {{0, 0, 3, 3}}},        // clipped at the top-left
        {150, 110, 400, 300, {{150, 110, 159, 119}}},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, {{0, 0, 159, 119}}},
        {170, 10, 200, 20, {}},                // wholly right of the canvas
        {-10, 0, -1, 5, {}},                   // wholly left
        {0, 120, 10, 130, {}},                 // wholly below
        {0, -9, 10, -1, {}},                   // wholly above
        {159, 119, 159, 119, {{159, 119, 159, 119}}},
    };
    for (const auto &c : cases) {
        for (auto &p : Rgb_Buf[0]) p = OSD_PIXEL_TRANSPARENT;
        PXR_Osd_Set_Rectangle(c.lx, c.ty, c.rx, c.by, &kRed);
        EXPECT_TRUE(draw_page_is([&](int x, int y) { return in_any(c.filled, x, y) ? kRedPixel : OSD_PIXEL_TRANSPARENT; }))
            << c.lx << "," << c.ty << "," << c.rx << "," << c.by;
    }
}

TEST_F(Canvas, ClearRectangleAndClearScreenMakeTheDrawPageTransparent) {
    PXR_Osd_Set_Screen(&kRed);
    EXPECT_TRUE(draw_page_is([](int, int) { return kRedPixel; }));
    PXR_Osd_Clear_Rectangle(10, 20, 30, 40);
    EXPECT_TRUE(draw_page_is([](int x, int y) { return Rect{10, 20, 30, 40}.has(x, y) ? OSD_PIXEL_TRANSPARENT : kRedPixel; }));
    PXR_Osd_Clear_Rectangle(0, 0, 159, 119);
    EXPECT_TRUE(draw_page_is([](int, int) { return OSD_PIXEL_TRANSPARENT; }));
    PXR_Osd_Set_Screen(&kRed);
    PXR_Osd_Clear_Screen();
    EXPECT_TRUE(draw_page_is([](int, int) { return OSD_PIXEL_TRANSPARENT; }));
}

TEST_F(Canvas, TransparentColourFillsWithTheTransparentPixel) {
    const TAG_COLOR see_through = {200, 100, 50, 5};
    PXR_Osd_Set_Screen(&kRed);
    PXR_Osd_Set_Rectangle(0, 0, 1, 0, &see_through);
    EXPECT_EQ(draw_pixel(0, 0), OSD_PIXEL_TRANSPARENT);
    EXPECT_EQ(draw_pixel(1, 0), OSD_PIXEL_TRANSPARENT);
    EXPECT_EQ(draw_pixel(2, 0), kRedPixel);
}

struct OutlineCase {
    unsigned width;
    int lx, ty, rx, by;
    std::vector<Rect> set;
};

TEST_F(Canvas, OutlinesGrowInwardAtTopLeftAndOutwardAtBottomRight) {
    const OutlineCase cases[] = {
        {1, 10, 10, 20, 15, {{10, 10, 20, 10}, {10, 15, 20, 15}, {10, 10, 10, 15}, {20, 10, 20, 15}}},
        {1, 20, 15, 10, 10, {{10, 10, 20, 10}, {10, 15, 20, 15}, {10, 10, 10, 15}, {20, 10, 20, 15}}},
        {2, 10, 10, 20, 15, {{10, 10, 21, 11}, {10, 15, 21, 16}, {10, 10, 11, 16}, {20, 10, 21, 16}}},
        // At the bottom-right corner: the outward bands stop at the edge.
        {3, 150, 110, 158, 118,
         {{150, 110, 159, 112}, {150, 118, 159, 119}, {150, 110, 152, 119}, {158, 110, 159, 119}}},
        // Top and left lines wholly off the canvas are not drawn.
        {2, -5, -5, 10, 10, {{0, 10, 11, 11}, {10, 0, 11, 11}}},
        // The whole canvas: the bottom and right lines keep only their first band.
        {1, 0, 0, 159, 119, {{0, 0, 159, 0}, {0, 119, 159, 119}, {0, 0, 0, 119}, {159, 0, 159, 119}}},
        {2, 0, 0, 159, 119, {{0, 0, 159, 1}, {0, 119, 159, 119}, {0, 0, 1, 119}, {159, 0, 159, 119}}},
        {3, 0, 0, 159, 119, {{0, 0, 159, 2}, {0, 119, 159, 119}, {0, 0, 2, 119}, {159, 0, 159, 119}}},
        // Partly off to the right and below: only the top and left bands remain.
        {3, 155, 115, 170, 130, {{155, 115, 159, 117}, {155, 115, 157, 119}}},
        // Right of the canvas with the lines growing back in from outside: nothing.
        {3, 160, 0, 170, 10, {}},
        {2, -20, -20, -1, -1, {}},
        // A degenerate rectangle is a W x W square.
        {2, 50, 50, 50, 50, {{50, 50, 51, 51}}},
        {0, 10, 10, 20, 15, {}},  // line width 0, before it was ever set
    };
    for (const auto &c : cases) {
        for (auto &p : Rgb_Buf[0]) p = OSD_PIXEL_TRANSPARENT;
        Linewidth = c.width;
        PXR_Osd_Draw_Rectangle(c.lx, c.ty, c.rx, c.by, &kRed);
        EXPECT_TRUE(draw_page_is([&](int x, int y) { return in_any(c.set, x, y) ? kRedPixel : OSD_PIXEL_TRANSPARENT; }))
            << "W " << c.width << " " << c.lx << "," << c.ty << "," << c.rx << "," << c.by;
    }
}

TEST_F(Canvas, OutlineOfAHugeLineWidthStaysOnTheCanvas) {
    Linewidth = UINT_MAX; // only a direct store can do this; the setter keeps 1..10
    PXR_Osd_Draw_Rectangle(100, 100, 110, 105, &kRed);
    EXPECT_TRUE(draw_page_is([](int x, int y) {
        const bool top_or_left = (y >= 100 && x >= 100) && (x <= 159 && y <= 119);
        return top_or_left ? kRedPixel : OSD_PIXEL_TRANSPARENT;
    }));
}

// A page where every pixel is different, so each moved pixel can be traced.
uint16_t pattern(int x, int y) { return uint16_t((y * OSD_WIDTH + x) & 0x7FFF); }

// What a scroll means: the rectangle (clipped) becomes transparent, then each of its pixels
// lands at its offset if that is on the canvas.
std::vector<uint16_t> scrolled(int lx, int ty, int rx, int by, int mx, int my) {
    std::vector<uint16_t> out(OSD_PAGE_PIXELS);
    for (int y = 0; y < OSD_HEIGHT; ++y)
        for (int x = 0; x < OSD_WIDTH; ++x) out[y * OSD_WIDTH + x] = pattern(x, y);
    const Rect r{std::max(lx, 0), std::max(ty, 0), std::min(rx, 159), std::min(by, 119)};
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) out[y * OSD_WIDTH + x] = OSD_PIXEL_TRANSPARENT;
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) {
            const long dx = long(x) + mx, dy = long(y) + my;
            if (dx >= 0 && dx < OSD_WIDTH && dy >= 0 && dy < OSD_HEIGHT) out[dy * OSD_WIDTH + dx] = pattern(x, y);
        }
    return out;
}

struct ScrollCase {
    int lx, ty, rx, by, mx, my;
};

TEST_F(Canvas, ScrollMovesContentInEveryDirectionAndClearsWhatIsLeftBehind) {
    const ScrollCase cases[] = {
        {0, 0, 159, 119, 0, -16},    // up: rows 104..119 become transparent
        {0, 0, 159, 119, 0, 16},     // down
        {20, 0, 59, 9, -30, 0},      // left: columns 0..29 receive 30..59
        {10, 10, 49, 19, 5, 0},      // right, overlapping its own source
        {10, 10, 49, 29, 3, 4},      // down-right, overlapping
        {30, 30, 89, 69, -7, -5},    // up-left, overlapping
        {100, 100, 159, 119, 30, 10}, // partly off the bottom-right
        {-10, -10, 19, 9, 5, 0},     // clipped at the top-left first
        {0, 0, 159, 119, 200, 0},    // off the canvas: all cleared, nothing copied
        {0, 0, 50, 50, -60, -60},
        {0, 0, 159, 119, 0, -120},
        {0, 0, 159, 119, INT_MAX, 0},
        {0, 0, 159, 119, INT_MIN, INT_MIN},
        {-100, 0, 500, 119, 1, 1},
    };
    for (const auto &c : cases) {
        for (int y = 0; y < OSD_HEIGHT; ++y)
            for (int x = 0; x < OSD_WIDTH; ++x) Rgb_Buf[0][y * OSD_WIDTH + x] = pattern(x, y);
        PXR_Osd_ScrollRectangle(c.lx, c.ty, c.rx, c.by, c.mx, c.my);
        const auto want = scrolled(c.lx, c.ty, c.rx, c.by, c.mx, c.my);
        EXPECT_TRUE(draw_page_is([&](int x, int y) { return want[y * OSD_WIDTH + x]; }))
            << c.lx << "," << c.ty << "," << c.rx << "," << c.by << " by " << c.mx << "," << c.my;
    }
}

TEST_F(Canvas, ScrollUpBySixteenRowsMatchesItsPlainDescription) {
    for (int y = 0; y < OSD_HEIGHT; ++y)
        for (int x = 0; x < OSD_WIDTH; ++x) Rgb_Buf[0][y * OSD_WIDTH + x] = pattern(x, y);
    PXR_Osd_ScrollRectangle(0, 0, 159, 119, 0, -16);
    EXPECT_TRUE(draw_page_is([](int x, int y) { return y < 104 ? pattern(x, y + 16) : OSD_PIXEL_TRANSPARENT; }));
}

TEST_F(Canvas, ScrollsThatMoveNothingLeaveTheCanvasAlone) {
    const ScrollCase cases[] = {
        {10, 10, 10, 50, 5, 0},   // one column wide
        {10, 10, 50, 10, 0, 5},   // one row tall
        {10, 10, 50, 50, 0, 0},   // no offset
        {50, 10, 40, 20, 1, 1},   // lx > rx: the corners are not sorted
        {10, 50, 40, 20, 1, 1},   // ty > by
        {161, 0, 170, 10, -5, 0}, // beyond the right edge
        {160, 0, 170, 10, -5, 0}, // lx 160 passes the first test, then lx > rx after clipping
        {0, 120, 10, 130, 0, -5}, // ty 120 likewise
        {0, 121, 10, 130, 0, -5},
        {-20, 0, -1, 10, 5, 0},
        {0, -20, 10, -1, 0, 5},
        {-20, 0, 0, 10, 5, 0},    // clipped to one column
    };
    for (const auto &c : cases) {
        for (int y = 0; y < OSD_HEIGHT; ++y)
            for (int x = 0; x < OSD_WIDTH; ++x) Rgb_Buf[0][y * OSD_WIDTH + x] = pattern(x, y);
        PXR_Osd_ScrollRectangle(c.lx, c.ty, c.rx, c.by, c.mx, c.my);
        EXPECT_TRUE(draw_page_is(pattern)) << c.lx << "," << c.ty << "," << c.rx << "," << c.by;
    }
}

}  // namespace
