// The overlay's registry and bitmap pack: registration, the pack's bytes, the 49152-byte limit,
// drawing entries by index, and what a failed build leaves drawable.
#include <gtest/gtest.h>

#include <cstring>

#include "osd_test_support.h"

namespace {

constexpr uint16_t kBackground = 0x1234;
const TAG_COLOR kNone = {1, 2, 3, 0};

uint32_t word_at(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A 1-bit BMP of `width` x 2 pixels, all ink (red): a file whose size is chosen by its width.
OsdBytes red_bar(int width) {
    return make_bmp(width, 2, 1, {{0, 0, 0}, {255, 0, 0}}, [](int, int) { return 1; });
}

class Pack : public ::testing::Test {
protected:
    void SetUp() override {
        reset_overlay_state(kBackground);
        PXR_Osd_Pack_Bmps_Open();
    }
    // Whether drawing `index` at (0, 0) changed the draw page.
    bool draws(uint8_t index) {
        for (auto &p : Rgb_Buf[0]) p = kBackground;
        PXR_Osd_Draw_Bitmap(index, 0, 0, &kNone);
        for (auto p : Rgb_Buf[0])
            if (p != kBackground) return true;
        return false;
    }
    FakeGate gate;
};

TEST_F(Pack, RegistrationCountsUpAndRefusesThe257thFile) {
    static const char file[1] = {0};
    for (int i = 1; i <= 256; ++i) ASSERT_EQ(PXR_Osd_Pack_Bmps(file, 1), i);
    EXPECT_EQ(PXR_Osd_Pack_Bmps(file, 1), PXR_PACK_FULL);
    EXPECT_EQ(PXR_Osd_Pack_Bmps(file, 1), int(0x80000003u));
    EXPECT_EQ(Osd_Count, 256u);
    PXR_Osd_Pack_Bmps_Close();
    EXPECT_EQ(Osd_Count, 0u);
}

TEST_F(Pack, NothingRegisteredBuildsNothing) {
    std::memset(Osd_Bmp_Buffer, 0xAA, sizeof Osd_Bmp_Buffer);
    EXPECT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_EMPTY);
    for (uint8_t b : Osd_Bmp_Buffer) ASSERT_EQ(b, 0xAA);
}

TEST_F(Pack, TwoFilesOf132And100BytesMakeA256BytePack) {
    OsdBytes a(132), b(100);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(200 - i);
    EXPECT_EQ(PXR_Osd_Pack_Bmps(as_chars(a), 132), 1);
    EXPECT_EQ(PXR_Osd_Pack_Bmps(as_chars(b), 100), 2);
    EXPECT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_DONE);
    const uint8_t *p = Osd_Bmp_Buffer;
    EXPECT_EQ(0, std::memcmp(p, "BMPS", 4));
    EXPECT_EQ(word_at(p + 4), 2u);
    EXPECT_EQ(word_at(p + 8), 20u);
    EXPECT_EQ(word_at(p + 12), 152u);
    EXPECT_EQ(word_at(p + 16), 252u);
    EXPECT_EQ(0, std::memcmp(p + 20, a.data(), 132));
    EXPECT_EQ(0, std::memcmp(p + 152, b.data(), 100));
    EXPECT_EQ(0, std::memcmp(p + 252, "ENDS", 4));
}

TEST_F(Pack, EntriesAreDrawnByIndexAndOnlyWithinThePack) {
    EXPECT_FALSE(draws(0)) << "no pack built yet";
    const OsdBytes one = red_bar(3), two = red_bar(5);
    PXR_Osd_Pack_Bmps(as_chars(one), uint32_t(one.size()));
    PXR_Osd_Pack_Bmps(as_chars(two), uint32_t(two.size()));
    ASSERT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_DONE);
    PXR_Osd_Pack_Bmps_Close(); // the pack stays drawable
    for (auto &p : Rgb_Buf[0]) p = kBackground;
    PXR_Osd_Draw_Bitmap(1, 10, 20, &kNone);
    EXPECT_TRUE(draw_page_is([](int x, int y) { return x >= 10 && x < 15 && y >= 20 && y < 22 ? 0x7C00 : kBackground; }));
    EXPECT_TRUE(draws(0));
    EXPECT_FALSE(draws(2));
    EXPECT_FALSE(draws(255));
}

TEST_F(Pack, TheSizeLimitIs49152BytesTrailerIncluded) {
    static uint8_t big[OSD_PACK_SIZE];
    struct Case {
        std::vector<uint32_t> sizes;
        int result;
    } cases[] = {
        {{OSD_PACK_SIZE - 16 - 4}, PXR_PACK_DONE},       // the trailer ends at byte 49152
        {{OSD_PACK_SIZE - 16 - 4 + 1}, PXR_PACK_FULL},
        {{100, OSD_PACK_SIZE - 20 - 4 - 100}, PXR_PACK_DONE},
        {{100, OSD_PACK_SIZE - 20 - 4 - 100 + 1}, PXR_PACK_FULL},
        {{OSD_PACK_SIZE - 16}, PXR_PACK_FULL},          // data ending at 49152: no room for "ENDS"
        {{0xFFFFFFF0u}, PXR_PACK_FULL},                   // -16: must not wrap to a small offset
        {{0, 0, 0}, PXR_PACK_DONE},
    };
    for (const auto &c : cases) {
        PXR_Osd_Pack_Bmps_Open();
        for (uint32_t size : c.sizes) PXR_Osd_Pack_Bmps(reinterpret_cast<const char *>(big), size);
        EXPECT_EQ(PXR_Osd_Pack_Bmps_Send(), c.result) << c.sizes.size() << " files, last " << c.sizes.back();
    }
}

TEST_F(Pack, AHugeSizeIsRefusedBeforeAnythingIsCopied) {
    std::memset(Osd_Bmp_Buffer, 0xAA, sizeof Osd_Bmp_Buffer);
    static const char tiny[4] = {};
    PXR_Osd_Pack_Bmps(tiny, 0xFFFFFFF0u);
    EXPECT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_FULL);
    for (size_t i = 16; i < sizeof Osd_Bmp_Buffer; ++i) ASSERT_EQ(Osd_Bmp_Buffer[i], 0xAA) << i;
}

TEST_F(Pack, AFailedBuildLeavesOnlyTheEntriesReallyCopiedDrawable) {
    static uint8_t filler[OSD_PACK_SIZE];
    const OsdBytes bar = red_bar(4);
    // A good pack of five entries first, so that stale offsets lie behind the failing one.
    for (int i = 0; i < 5; ++i) PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    ASSERT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_DONE);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(draws(uint8_t(i)));

    PXR_Osd_Pack_Bmps_Open();
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    PXR_Osd_Pack_Bmps(reinterpret_cast<const char *>(filler), OSD_PACK_SIZE); // cannot fit
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    EXPECT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_FULL);
    EXPECT_EQ(0, std::memcmp(Osd_Bmp_Buffer, "BMPS", 4));
    EXPECT_EQ(word_at(Osd_Bmp_Buffer + 4), 2u) << "the count of entries copied";
    EXPECT_TRUE(draws(0));
    EXPECT_TRUE(draws(1));
    for (int i = 2; i < 5; ++i) EXPECT_FALSE(draws(uint8_t(i))) << i;

    // The very first entry failing leaves nothing drawable.
    PXR_Osd_Pack_Bmps_Open();
    PXR_Osd_Pack_Bmps(reinterpret_cast<const char *>(filler), OSD_PACK_SIZE);
    EXPECT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_FULL);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(draws(uint8_t(i))) << i;
}

TEST_F(Pack, AnEntryIsDrawnOnlyWhenItsWholeFileLiesInsideIt) {
    const OsdBytes bar = red_bar(4);
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()) - 1); // registered one byte short
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    ASSERT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_DONE);
    EXPECT_FALSE(draws(0)) << "its last row would be read from the next entry";
    EXPECT_TRUE(draws(1));
}

TEST_F(Pack, ACorruptPackInTheBufferDrawsNothing) {
    const OsdBytes bar = red_bar(4);
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    PXR_Osd_Pack_Bmps(as_chars(bar), uint32_t(bar.size()));
    ASSERT_EQ(PXR_Osd_Pack_Bmps_Send(), PXR_PACK_DONE);
    auto put = [](size_t at, uint32_t v) { std::memcpy(Osd_Bmp_Buffer + at, &v, 4); };
    put(12, 10);               // entry 0 ends before it starts
    EXPECT_FALSE(draws(0));
    put(12, OSD_PACK_SIZE + 1); // entry 0 ends past the buffer
    EXPECT_FALSE(draws(0));
    put(4, 0xFFFFFFFFu);        // a count far beyond 256: the offset table is still read in place
    put(8 + 4 * 200, 20), put(12 + 4 * 200, 20 + uint32_t(bar.size()));
    EXPECT_FALSE(draws(201));
    EXPECT_TRUE(draws(200));
}

}  // namespace
