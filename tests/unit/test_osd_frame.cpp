// Compositing the overlay into camera frames: open, the page flip, the chroma mask, the frame
// callback and its pixel conversion, and the frame counter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "OSAPI.h"
#include "osd_test_support.h"

namespace {

using Frame = std::vector<uint8_t>;
// The fourth member is Transparent. Left at zero, drawing writes opaque canvas pixels: kWhite is
// stored as 0x7FFF, five bits per channel with bit 15 clear.
const TAG_COLOR kRed = {255, 0, 0, 0}, kWhite = {255, 255, 255, 0}, kBlack = {0, 0, 0, 0};
constexpr size_t kFrameBytes = OSD_FRAME_PAIRS * 4;

// Repeats one Y0, U, Y1, V group over the whole frame, so a test can state its expected result as
// a single pair and still compare every byte.
Frame frame_of(std::array<uint8_t, 4> pair) {
    Frame f(kFrameBytes);
    for (size_t i = 0; i < f.size(); ++i) f[i] = pair[i % 4];
    return f;
}

// A frame whose bytes vary, so that a byte written in the wrong place shows.
Frame varied_frame() {
    Frame f(kFrameBytes);
    // i * 7 alone repeats every 256 bytes. Adding i / 320 steps the values once per 320 bytes, the
    // length of a 160-pixel row at two bytes a pixel, which breaks that repetition.
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 7 + i / 320);
    return f;
}

// Calls the frame callback directly with the frame's address as a word, as the system would for a
// 160 x 120 picture. The callback edits the frame in place, so tests keep a copy to compare with.
void deliver(Frame &f) { PXR_Osd_Draw_Buffer_To_Yuv(reinterpret_cast<OSAPI_Word>(f.data()), 160, 120); }

// Pair k covers pixels 2k and 2k + 1 and starts at byte 4k. The two pixels have their own luma but
// share one U and one V.
std::array<uint8_t, 4> pair_of(const Frame &f, size_t k) { return {f[4 * k], f[4 * k + 1], f[4 * k + 2], f[4 * k + 3]}; }

class Compositing : public ::testing::Test {
protected:
    void SetUp() override { reset_overlay_state(); }
    FakeGate gate;
};

TEST_F(Compositing, OpenRestoresTheDefaultsAndAttachesTheCallback) {
    // Everything Open sets is first given another value, so each check below fails unless Open
    // really writes it. The fill 0x1234 has bit 15 clear and is therefore opaque.
    reset_overlay_state(0x1234);
    Osd_Flag = OSD_FLAG_SHOWN | OSD_FLAG_MASK | OSD_FLAG_PAGE | OSD_FLAG_REMOTE_PENDING;
    Linewidth = 7;
    tLeftBoundary = 9, tRightBoundary = 99, tCharInterval = 5, tLineInterval = 6;
    tColor = TAG_COLOR{1, 2, 3, 0};
    PXR_Osd_Open();
    EXPECT_EQ(Osd_Flag, 0u);
    EXPECT_EQ(Linewidth, 1u);
    EXPECT_EQ(tLeftBoundary, 2u);
    EXPECT_EQ(tRightBoundary, 158u);
    EXPECT_EQ(tCharInterval, 2u);
    EXPECT_EQ(tLineInterval, 2u);
    EXPECT_EQ((std::array<uint8_t, 4>{tColor.R, tColor.G, tColor.B, tColor.Transparent}),
              (std::array<uint8_t, 4>{255, 255, 255, 0}));
    // Mask factors count in 64ths, so 64 leaves the chroma as it is.
    EXPECT_EQ(Osd_Yuv_Mask_Cb, 64u);
    EXPECT_EQ(Osd_Yuv_Mask_Cr, 64u);
    for (int page = 0; page < 2; ++page)
        for (int i = 0; i < OSD_PAGE_PIXELS; ++i) ASSERT_EQ(Rgb_Buf[page][i], OSD_PIXEL_TRANSPARENT) << page << ":" << i;
    ASSERT_EQ(gate.calls().size(), 1u);
    EXPECT_TRUE(gate.calls()[0].is(F0, OSAPI_ATTACHYUVPROC));
    EXPECT_EQ(gate.calls()[0].args[0], reinterpret_cast<uintptr_t>(&PXR_Osd_Draw_Buffer_To_Yuv));
}

TEST_F(Compositing, FramesPassUntouchedUntilTheFirstShowEvenWithTheMaskOn) {
    PXR_Osd_Open();
    PXR_Osd_Set_Screen(&kRed);
    // Factors of zero would wipe every U and V byte. Together with the red canvas this makes the
    // frame change if either step ignores that nothing has been shown yet.
    PXR_Osd_Yuv_Mask_Open(0, 0);
    Frame f = varied_frame();
    const Frame before = f;
    deliver(f);
    EXPECT_EQ(f, before);
    PXR_Osd_Show();
    deliver(f);
    EXPECT_NE(f, before);
}

TEST_F(Compositing, ShowFlipsThePagesAndCopiesTheShownPictureToTheNewDrawPage) {
    PXR_Osd_Open();
    PXR_Osd_Set_Rectangle(0, 0, 9, 9, &kWhite);
    PXR_Osd_Show();
    // With the page bit set, page 1 is drawn on and page 0 is shown. The second show below clears
    // the bit and swaps the roles back.
    EXPECT_EQ(Osd_Flag, OSD_FLAG_PAGE | OSD_FLAG_SHOWN);
    EXPECT_EQ(0, std::memcmp(Rgb_Buf[0], Rgb_Buf[1], OSD_PAGE_BYTES));
    EXPECT_EQ(pixel_at(1, 9, 9), 0x7FFF); // drawing goes on from a copy

    // Drawing now changes page 1 only; the next show brings it to page 0.
    PXR_Osd_Set_Rectangle(20, 0, 20, 0, &kBlack);
    EXPECT_EQ(pixel_at(0, 20, 0), OSD_PIXEL_TRANSPARENT);
    PXR_Osd_Show();
    EXPECT_EQ(Osd_Flag, OSD_FLAG_SHOWN);
    EXPECT_EQ(pixel_at(0, 20, 0), 0x0000);
    EXPECT_EQ(0, std::memcmp(Rgb_Buf[0], Rgb_Buf[1], OSD_PAGE_BYTES));

    // A show without drawing in between leaves the picture as it was.
    Frame f1 = varied_frame(), f2 = varied_frame();
    // f1 is blended from page 1 and f2, after the extra flip, from page 0, so equal frames prove
    // that the copy made by the show is complete.
    deliver(f1);
    PXR_Osd_Show();
    deliver(f2);
    EXPECT_EQ(f1, f2);
}

TEST_F(Compositing, TheCallbackBlendsTheShownPageNotTheDrawPage) {
    PXR_Osd_Open();
    // Without this first show the callback would leave the frame alone for lack of the shown bit,
    // and the unchanged frame below would say nothing about which page is read.
    PXR_Osd_Show();                                          // page 0 shown, page 1 drawn
    PXR_Osd_Set_Screen(&kWhite);         // only the draw page
    Frame f = frame_of({100, 128, 200, 128});
    const Frame before = f;
    deliver(f);
    EXPECT_EQ(f, before);
    PXR_Osd_Show();
    deliver(f);
    // White is stored as 31 per channel and widened to 248, which gives 16 + 219.859 * 248 / 256,
    // about 229, and not the 235 of full white.
    EXPECT_EQ(pair_of(f, 0), (std::array<uint8_t, 4>{229, 128, 229, 128}));
}

TEST_F(Compositing, OpenWhileShownReturnsToNotShownWithTransparentPages) {
    PXR_Osd_Open();
    PXR_Osd_Set_Screen(&kRed);
    PXR_Osd_Show();
    PXR_Osd_Open();
    Frame f = varied_frame();
    const Frame before = f;
    deliver(f);
    EXPECT_EQ(f, before);
    // Showing again turns compositing back on, so red left on the page by the first session would
    // now appear in the frame.
    PXR_Osd_Show();
    deliver(f);
    EXPECT_EQ(f, before); // both pages transparent
}

TEST_F(Compositing, CloseStopsCompositingAtTheNextFrame) {
    PXR_Osd_Open();
    PXR_Osd_Set_Screen(&kRed);
    PXR_Osd_Show();
    PXR_Osd_Close();
    Frame f = varied_frame();
    const Frame before = f;
    // The callback is called by hand although Close has detached it, so the frame stays intact
    // only if Close also resets the state that the callback checks.
    deliver(f);
    EXPECT_EQ(f, before);
    EXPECT_TRUE(gate.calls().back().is(F0, OSAPI_FREEYUVPROC));
}

// p0 is the left canvas pixel and p1 the right. A set bit 15 makes a pixel transparent, whatever
// its colour bits hold.
struct PairCase {
    const char *what;
    uint16_t p0, p1;
    std::array<uint8_t, 4> frame, want;
};

// In a mixed pair both pixels contribute to the shared chroma. For grey beside red, U falls midway
// between 128 and 91, giving 109, and V between 128 and 237, giving 182, while the left luma stays
// 100.
TEST_F(Compositing, PairsAreConvertedToStudioRangeYuv) {
    const uint16_t red = 31 << 10;
    const PairCase cases[] = {
        {"opaque white", 0x7FFF, 0x7FFF, {1, 2, 3, 4}, {229, 128, 229, 128}},
        {"opaque black", 0x0000, 0x0000, {1, 2, 3, 4}, {16, 128, 16, 128}},
        {"opaque pure red", red, red, {1, 2, 3, 4}, {80, 91, 80, 237}},
        {"left black, right transparent", 0x0000, 0x8000, {100, 128, 200, 128}, {16, 128, 200, 128}},
        {"left transparent, right red", 0x8000, red, {100, 128, 200, 128}, {100, 109, 80, 182}},
        {"both transparent", 0x8000, 0x8000, {100, 128, 200, 128}, {100, 128, 200, 128}},
        {"transparent whatever the other bits", 0xFFFF, 0x8123, {9, 8, 7, 6}, {9, 8, 7, 6}},
    };
    for (const auto &c : cases) {
        // The page is filled directly and passed by address, so neither the flags nor a show plays
        // a part, and comparing whole frames checks each pair.
        for (int i = 0; i < OSD_PAGE_PIXELS; i += 2) Rgb_Buf[1][i] = c.p0, Rgb_Buf[1][i + 1] = c.p1;
        Frame f = frame_of(c.frame);
        Draw_2_Rgb_Pixel_On_Yuv(f.data(), Rgb_Buf[1]);
        EXPECT_EQ(f, frame_of(c.want)) << c.what << ": got " << int(f[0]) << "," << int(f[1]) << "," << int(f[2]) << "," << int(f[3]);
    }
}

TEST_F(Compositing, EachPairRoutineRecomputesAllFourBytes) {
    const uint16_t pixels[2] = {0x7FFF, 0x0000};
    // The incoming chroma, 150 and 50, is far from neutral. With both pixels opaque none of it may
    // survive, and white beside black must come out at exactly 128.
    uint8_t pair[4] = {100, 150, 200, 50};
    Draw_2_Rgb_Pixel_On_Yuv_0(pair, pixels);
    EXPECT_EQ((std::array<uint8_t, 4>{pair[0], pair[1], pair[2], pair[3]}), (std::array<uint8_t, 4>{229, 128, 16, 128}));
    // _1 keeps the right pixel's own frame colour, _2 the left's: grey frame pixels stay grey.
    const uint16_t black_left[2] = {0x0000, 0x8000}, black_right[2] = {0x8000, 0x0000};
    uint8_t grey1[4] = {126, 128, 126, 128}, grey2[4] = {126, 128, 126, 128};
    Draw_2_Rgb_Pixel_On_Yuv_1(grey1, black_left);
    Draw_2_Rgb_Pixel_On_Yuv_2(grey2, black_right);
    EXPECT_EQ((std::array<uint8_t, 4>{grey1[0], grey1[1], grey1[2], grey1[3]}), (std::array<uint8_t, 4>{16, 128, 126, 128}));
    EXPECT_EQ((std::array<uint8_t, 4>{grey2[0], grey2[1], grey2[2], grey2[3]}), (std::array<uint8_t, 4>{126, 128, 16, 128}));
}

// The fixed-point conversion against the BT.601 formulas in floating point, for every colour a
// canvas pixel can hold: within rounding.
TEST_F(Compositing, OpaqueColoursAgreeWithBt601WithinRounding) {
    // Values below 0x8000 have bit 15 clear, so the loop covers all 32768 opaque colours.
    for (uint32_t p = 0; p < 0x8000; ++p) {
        const uint16_t pixels[2] = {uint16_t(p), uint16_t(p)};
        uint8_t pair[4] = {};
        Draw_2_Rgb_Pixel_On_Yuv_0(pair, pixels);
        // Each five-bit channel is widened by a plain shift, so the largest value is 248. The
        // reference must widen the same way, or bright colours would miss the tolerance.
        const double r = ((p >> 10) & 31) << 3, g = ((p >> 5) & 31) << 3, b = (p & 31) << 3;
        const double y = 16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256;
        const double u = 128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256;
        const double v = 128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256;
        ASSERT_NEAR(pair[YUV_Y0], y, 1.0) << p;
        ASSERT_EQ(pair[YUV_Y1], pair[YUV_Y0]) << p;
        // Chroma gets a wider tolerance than luma, 1.5 against 1.0.
        ASSERT_NEAR(pair[YUV_U], u, 1.5) << p;
        ASSERT_NEAR(pair[YUV_V], v, 1.5) << p;
    }
}

// A transparent pixel beside an opaque one keeps its brightness: decoding and re-encoding its
// own luma moves it by rounding only, for every frame luma and neutral chroma.
TEST_F(Compositing, ATransparentNeighbourKeepsItsLuma) {
    const uint16_t right_white[2] = {0x8000, 0x7FFF};
    for (int y = 16; y <= 235; ++y) {
        // The right luma of 50 must be replaced by the white pixel's 229, while the left one has
        // to survive the round trip through RGB.
        uint8_t pair[4] = {uint8_t(y), 128, 50, 128};
        Draw_2_Rgb_Pixel_On_Yuv_2(pair, right_white);
        ASSERT_NEAR(pair[YUV_Y0], y, 1) << y;
        ASSERT_EQ(pair[YUV_Y1], 229);
    }
}

// cb scales u and cr scales v, each as factor * byte >> 6. The factors are unsigned, but the
// product is taken as signed.
struct MaskCase {
    unsigned cb, cr;
    uint8_t u, v, want_u, want_v;
};

TEST_F(Compositing, TheChromaMaskScalesAboutZeroAndSaturates) {
    const MaskCase cases[] = {
        {64, 64, 200, 17, 200, 17},    // unity
        {0, 0, 200, 17, 0, 0},
        {128, 128, 200, 100, 255, 200}, // doubled up to 255
        {32, 96, 201, 100, 100, 150},  // halved (flooring) and one and a half times
        {1, 255 * 64, 255, 1, 3, 255},  // 255 * 1 >> 6; 1 * 16320 is exactly the limit
        {0xFFFFFFFFu, 0x80000000u, 10, 1, uint8_t(-10 >> 6), 0}, // negative products are not clamped
    };
    for (const auto &c : cases) {
        // The luma bytes 33 and 44 differ from each other and must come back unchanged, since the
        // mask touches chroma only.
        Frame f = frame_of({33, c.u, 44, c.v});
        PXR_Mask_YUV(f.data(), c.cb, c.cr);
        EXPECT_EQ(f, frame_of({33, c.want_u, 44, c.want_v})) << c.cb << "," << c.cr << ": " << int(f[1]) << "," << int(f[3]);
    }
}

TEST_F(Compositing, TheCallbackAppliesTheMaskBeforeBlendingWhileTheMaskBitIsSet) {
    PXR_Osd_Open();
    PXR_Osd_Set_Rectangle(0, 0, 1, 0, &kWhite); // pair 0 opaque white
    PXR_Osd_Show();
    PXR_Osd_Yuv_Mask_Open(0, 128);
    EXPECT_EQ(Osd_Yuv_Mask_Cb, 0u);
    EXPECT_EQ(Osd_Yuv_Mask_Cr, 128u);
    Frame f = frame_of({50, 100, 60, 100});
    deliver(f);
    // Masking after the blend would turn white's neutral chroma of 128 into 0 and 255. Pair 1 is
    // transparent and shows the mask alone: 100 * 0 >> 6 is 0 and 100 * 128 >> 6 is 200.
    EXPECT_EQ(pair_of(f, 0), (std::array<uint8_t, 4>{229, 128, 229, 128}));
    EXPECT_EQ(pair_of(f, 1), (std::array<uint8_t, 4>{50, 0, 60, 200}));
    PXR_Osd_Yuv_Mask_Close();
    EXPECT_EQ(Osd_Yuv_Mask_Cr, 128u); // the factors stay
    f = frame_of({50, 100, 60, 100});
    deliver(f);
    EXPECT_EQ(pair_of(f, 1), (std::array<uint8_t, 4>{50, 100, 60, 100}));
}

TEST_F(Compositing, TheFrameCounterCountsAndDrawsNothing) {
    PXR_Graphics_Open();
    ASSERT_EQ(gate.calls().size(), 1u);
    EXPECT_TRUE(gate.calls()[0].is(F0, OSAPI_ATTACHYUVPROC));
    // Graphics_Frame is attached through the same service as the overlay's callback, but it only
    // counts and leaves the frame bytes alone.
    EXPECT_EQ(gate.calls()[0].args[0], reinterpret_cast<uintptr_t>(&Graphics_Frame));
    EXPECT_EQ(PXR_Graphics_GetFrameCount(), 0);
    Frame f = varied_frame();
    const Frame before = f;
    for (int i = 0; i < 3; ++i) Graphics_Frame(reinterpret_cast<OSAPI_Word>(f.data()), 160, 120);
    EXPECT_EQ(PXR_Graphics_GetFrameCount(), 3);
    PXR_Graphics_Clear();
    PXR_Graphics_DrawBitmap(1, 2, 3);
    PXR_Graphics_Show();
    EXPECT_EQ(f, before);
    EXPECT_EQ(PXR_Graphics_GetFrameCount(), 3);
    // Opening again restarts the count from zero, so a count is meaningful only since the latest
    // open.
    PXR_Graphics_Open();
    EXPECT_EQ(PXR_Graphics_GetFrameCount(), 0);
    PXR_Graphics_Close();
    EXPECT_TRUE(gate.calls().back().is(F0, OSAPI_FREEYUVPROC));
}

}  // namespace
