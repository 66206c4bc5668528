// The memory routines (the portable versions the host build runs): stores of each width, counts
// of 0, and the byte-at-a-time copy over overlapping areas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexla.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

// 64 canary bytes, word aligned; routines write into the middle so both neighbours can be checked.
class Memory : public ::testing::Test {
protected:
    void SetUp() override { std::memset(bytes, kCanary, sizeof bytes); }

    // Every byte outside [from, from + n) still holds the canary.
    void expect_untouched_outside(size_t from, size_t n) const {
        for (size_t i = 0; i < sizeof bytes; ++i) {
            if (i >= from && i < from + n) continue;
            ASSERT_EQ(bytes[i], kCanary) << "byte " << i;
        }
    }

    alignas(4) uint8_t bytes[64];
};

}  // namespace

TEST_F(Memory, CountZeroTouchesNothing) {
    const uint8_t src[4] = {1, 2, 3, 4};
    PXR_Memory_Set_W(bytes + 16, 0, 0);
    PXR_Memory_Set_HW(bytes + 16, 0, 0);
    PXR_Memory_Set(bytes + 16, 0, 0);
    PXR_Memory_Copy(bytes + 16, src, 0);
    expect_untouched_outside(0, 0);
}

TEST_F(Memory, SetWStoresWholeWords) {
    PXR_Memory_Set_W(bytes + 16, 0x12345678u, 3);
    uint32_t words[3];
    std::memcpy(words, bytes + 16, sizeof words);
    for (uint32_t w : words) EXPECT_EQ(w, 0x12345678u);
    expect_untouched_outside(16, 12);
}

TEST_F(Memory, SetHwStoresOnlyTheLow16Bits) {
    PXR_Memory_Set_HW(bytes + 18, 0xABCD1234u, 5);
    uint16_t halves[5];
    std::memcpy(halves, bytes + 18, sizeof halves);
    for (uint16_t h : halves) EXPECT_EQ(h, 0x1234u);
    expect_untouched_outside(18, 10);
}

TEST_F(Memory, SetStoresOnlyTheLow8Bits) {
    PXR_Memory_Set(bytes + 17, 0x1FFu, 7);
    for (size_t i = 17; i < 24; ++i) EXPECT_EQ(bytes[i], 0xFF) << "byte " << i;
    expect_untouched_outside(17, 7);
}

TEST_F(Memory, CopyDisjoint) {
    const char src[] = "steerwell";
    PXR_Memory_Copy(bytes + 21, src, 9);
    EXPECT_EQ(std::string((const char *)bytes + 21, 9), "steerwell");
    expect_untouched_outside(21, 9);
}

// Lowest address first: onto an area one byte lower it shifts the contents; onto one byte higher
// it repeats the first byte, as the ARM loop does.
TEST_F(Memory, CopyOverlappingGoesUpOneByteAtATime) {
    struct Case {
        int dest_offset;  // from the source
        const char *want;
    };
    for (const Case &c : {Case{-1, "abcdefghh"}, Case{+1, "aaaaaaaaa"}, Case{0, "abcdefgh"}}) {
        SCOPED_TRACE("dest offset " + std::to_string(c.dest_offset));
        SetUp();
        std::memcpy(bytes + 20, "abcdefgh", 8);
        PXR_Memory_Copy(bytes + 20 + c.dest_offset, bytes + 20, 8);
        const size_t from = c.dest_offset < 0 ? 19 : 20;
        EXPECT_EQ(std::string((const char *)bytes + from, std::strlen(c.want)), c.want);
        expect_untouched_outside(from, std::strlen(c.want));
    }
}
