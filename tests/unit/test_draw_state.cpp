// The shared drawing state: colour to canvas pixel, line width, text settings.
#include <gtest/gtest.h>

#include <climits>

#include "rosd_test_support.h"
#include "vexla.h"

namespace {

class DrawState : public ::testing::Test {
protected:
    // The settings are globals that outlive a test, so they are reset before each one.
    void SetUp() override { reset_remote_display_state(); }
    FakeGate gate;
};

struct PixelCase {
    TAG_COLOR color;
    uint32_t pixel;
};

// The components are packed as red << 10, green << 5 and blue, after each is shifted right by 3.
// For {8, 16, 24} that is 1, 2 and 3, so 0x0400 + 0x0040 + 0x0003 = 0x0443. A non-zero Transparent
// gives 0x8000 and the colour is dropped.
TEST_F(DrawState, ColorToPixelTruncatesEachComponentToFiveBits) {
    const PixelCase cases[] = {
        {{255, 255, 255, 0}, 0x7FFF},  // white: no transparency bit
        {{7, 7, 7, 0}, 0x0000},        // opaque black, not transparent
        {{8, 16, 24, 0}, 0x0443},
        {{255, 0, 0, 0}, 0x7C00},
        {{0, 255, 0, 0}, 0x03E0},
        {{0, 0, 255, 0}, 0x001F},
        {{15, 0, 0, 0}, 0x0400},        // 15 >> 3 = 1: truncated, not rounded
        {{255, 255, 255, 5}, 0x8000},   // any non-zero Transparent
        {{0, 0, 0, 1}, 0x8000},
        {{12, 34, 56, 255}, 0x8000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PXR_Osd_Color_To_Pixel(&c.color), c.pixel)
            << int(c.color.R) << "," << int(c.color.G) << "," << int(c.color.B) << "," << int(c.color.Transparent);
    }
}

TEST_F(DrawState, LinewidthIsKeptWithinOneToTen) {
    const struct {
        unsigned in;
        unsigned stored;
    } cases[] = {{0, 1}, {1, 1}, {5, 5}, {9, 9}, {10, 10}, {11, 10}, {UINT_MAX, 10}, {0x80000000u, 10}};
    // Checks the variable as well as the getter, so the limit is known to apply when storing and
    // not when reading.
    for (const auto &c : cases) {
        PXR_Osd_Set_Linewidth(c.in);
        EXPECT_EQ(Linewidth, c.stored) << c.in;
        EXPECT_EQ(PXR_Osd_Get_Linewidth(), c.stored) << c.in;
    }
}

TEST_F(DrawState, GetLinewidthReturnsTheLowByte) {
    Linewidth = 0x1234;  // only reachable by writing the variable itself
    EXPECT_EQ(PXR_Osd_Get_Linewidth(), 0x34);
}

// The right boundary is stored as 160 minus the margin: 160 - 20 = 140. A margin of 161 would be
// -1, which wraps to UINT_MAX in the unsigned variable.
TEST_F(DrawState, TextBoundaryRightIsAMarginFromTheRightEdge) {
    PXR_Osd_Set_Text_Boundary(10, 20);
    EXPECT_EQ(tLeftBoundary, 10u);
    EXPECT_EQ(tRightBoundary, 140u);
    PXR_Osd_Set_Text_Boundary(0, 161);  // unchecked: wraps
    EXPECT_EQ(tRightBoundary, UINT_MAX);
}

TEST_F(DrawState, TextIntervalIsStoredUnchecked) {
    PXR_Osd_Set_Text_Interval(7, 70000);
    EXPECT_EQ(tCharInterval, 7u);
    EXPECT_EQ(tLineInterval, 70000u);
}

TEST_F(DrawState, TextColorIsAlwaysOpaque) {
    // Transparent is 1 here so that the 0 expected below cannot be a plain copy.
    const TAG_COLOR c{10, 20, 30, 1};
    PXR_Osd_Set_Text_Color(&c);
    EXPECT_EQ(tColor.R, 10);
    EXPECT_EQ(tColor.G, 20);
    EXPECT_EQ(tColor.B, 30);
    EXPECT_EQ(tColor.Transparent, 0);
}

TEST_F(DrawState, SettersTouchNoServiceAndNoFlag) {
    // Starts with two flags set, so a setter that cleared or overwrote Osd_Flag would be noticed.
    Osd_Flag = OSD_FLAG_REMOTE_PENDING | OSD_FLAG_SHOWN;
    const TAG_COLOR c{1, 2, 3, 4};
    PXR_Osd_Set_Linewidth(3);
    PXR_Osd_Set_Text_Boundary(1, 2);
    PXR_Osd_Set_Text_Interval(3, 4);
    PXR_Osd_Set_Text_Color(&c);
    EXPECT_EQ(Osd_Flag, OSD_FLAG_REMOTE_PENDING | OSD_FLAG_SHOWN);
    EXPECT_TRUE(gate.calls().empty());
}

}  // namespace
