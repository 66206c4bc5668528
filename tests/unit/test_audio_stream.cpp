// The audio stream backends: RAM bounds, the card backend's RAM mirror and its counts, closing, the
// empty table, and the data-level read.
#include <gtest/gtest.h>

#include "test_audio_support.h"

using namespace audio_test;

namespace {

using AudioStream = AudioTest;

constexpr const char *kPath = "A:\\s.wav";

// One write of length bytes at offset into RAM limited to ram_max; stored is what fits, so 40
// bytes at 61 under a limit of 100 leave 39.
struct WriteCase {
    uint32_t ram_max, offset, length;
    uint32_t stored;
};

TEST_F(AudioStream, RamWriteStopsAtRamMax) {
    const WriteCase cases[] = {
        {100, 0, 40, 40},   {100, 60, 40, 40},  // ends exactly at RamMax: all of it
        {100, 61, 40, 39},  {100, 100, 5, 0},   // at RamMax: nothing
        {100, 0, 0, 0},     {0, 0, 10, 0},
    };
    for (const auto &c : cases) {
        // The buffer is 8 bytes longer than RamMax allows, and those extra bytes keep the 0xAA
        // fill unless a write runs over the limit.
        RamHandle r(c.ram_max + 8);
        r.h.RamMax = c.ram_max;
        r.ram.assign(r.ram.size(), 0xAA);
        r.h.BufferOffset = c.offset;
        // The filled prefix has to reach the write's start, otherwise the write would count as
        // lying past a gap and BufferFilled would not grow with it.
        r.h.BufferFilled = c.offset;
        Bytes src = pattern(c.length);
        // A start value no case expects, so a call that leaves the count unset fails even where
        // the answer is 0.
        uint32_t n = 99;
        Buffer_Write(&r.h, src.data(), c.length, &n);
        EXPECT_EQ(n, c.stored) << c.offset << "+" << c.length;
        EXPECT_EQ(r.h.BufferOffset, c.offset + c.stored);
        EXPECT_EQ(r.h.BufferCount, c.offset + c.stored);
        EXPECT_EQ(r.h.BufferFilled, c.offset + c.stored);
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + c.stored, r.ram.begin() + c.offset));
        for (size_t i = c.ram_max; i < r.ram.size(); ++i) ASSERT_EQ(r.ram[i], 0xAA) << "past RamMax";
    }
}

TEST_F(AudioStream, RamReadStopsAtTheValidLength) {
    RamHandle r(64);
    Bytes p = pattern(64);
    std::copy(p.begin(), p.end(), r.ram.begin());
    // Bytes 40 to 63 hold pattern data but lie outside the valid length, so a read of 16 at offset
    // 30 gets 10.
    r.h.BufferCount = r.h.BufferFilled = 40;
    struct {
        uint32_t offset, length, got;
    } cases[] = {{0, 16, 16}, {30, 16, 10}, {40, 16, 0}, {50, 16, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        // Set directly because Buffer_Seek would cut 50 to 40. From 50 the remaining length must
        // come out as 0, not as the wrapped unsigned result of 40 - 50.
        r.h.BufferOffset = c.offset;
        Bytes dst(16, 0xCC);
        uint32_t n = 99;
        Buffer_Read(&r.h, dst.data(), c.length, &n);
        EXPECT_EQ(n, c.got) << c.offset;
        EXPECT_EQ(r.h.BufferOffset, c.offset + c.got);
        EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + c.got, r.ram.begin() + c.offset));
        for (uint32_t i = c.got; i < 16; ++i) EXPECT_EQ(dst[i], 0xCC) << "nothing past the count";
    }
}

// A read stops at the smallest of the stated length, what was really written, and RamMax (which
// the owner may have lowered since).
TEST_F(AudioStream, RamReadNeverPassesWhatWasWrittenOrRamMax) {
    // After the first row, where all limits agree, each row makes a different one the smallest:
    // filled at 20, RamMax at 30, count at 10.
    struct {
        uint32_t count, filled, ram_max, got;
    } cases[] = {{64, 64, 64, 64}, {64, 20, 64, 20}, {64, 64, 30, 30}, {10, 64, 64, 10}};
    for (const auto &c : cases) {
        RamHandle r(64);
        r.h.BufferCount = c.count;
        r.h.BufferFilled = c.filled;
        r.h.RamMax = c.ram_max;
        Bytes dst(64);
        uint32_t n = 0;
        Buffer_Read(&r.h, dst.data(), 64, &n);
        EXPECT_EQ(n, c.got);
    }
}

TEST_F(AudioStream, RamSeekLandsAtMostOnTheValidLength) {
    RamHandle r(64);
    r.h.BufferCount = 40;
    // Targets up to BufferCount are taken as they are, including 40 itself, which is the end
    // position; anything larger lands on 40, even the largest 32-bit value.
    for (auto [to, at] : {std::pair{0u, 0u}, {39u, 39u}, {40u, 40u}, {41u, 40u}, {0xFFFFFFFFu, 40u}}) {
        Buffer_Seek(&r.h, to);
        EXPECT_EQ(r.h.BufferOffset, at) << to;
    }
}

// A write past a gap does not count the gap as filled.
TEST_F(AudioStream, FilledPrefixGrowsOnlyWithoutGaps) {
    RamHandle r(100);
    Bytes src = pattern(10);
    uint32_t n;
    // The first write covers 20..29, which raises BufferCount to 30 but leaves the prefix at 0
    // because 0..19 are still unwritten.
    r.h.BufferOffset = 20;
    Buffer_Write(&r.h, src.data(), 10, &n);
    EXPECT_EQ(r.h.BufferFilled, 0u);
    EXPECT_EQ(r.h.BufferCount, 30u);
    r.h.BufferOffset = 0;
    Buffer_Write(&r.h, src.data(), 10, &n);
    // This write continues at 10, where the previous one left BufferOffset. The prefix then
    // reaches 20 and stops there, although 20..29 were written earlier.
    Buffer_Write(&r.h, src.data(), 10, &n);
    EXPECT_EQ(r.h.BufferFilled, 20u);
}

TEST_F(AudioStream, NoRamBufferMovesNothing) {
    TAG_HANDLE h{};
    // The limit and both counts would allow the 8 bytes, so only the null pRamBuffer can be what
    // makes both calls report 0.
    h.RamMax = 100;
    h.BufferCount = h.BufferFilled = 100;
    uint8_t b[8] = {};
    uint32_t n = 9;
    Buffer_Read(&h, b, 8, &n);
    EXPECT_EQ(n, 0u);
    Buffer_Write(&h, b, 8, &n);
    EXPECT_EQ(n, 0u);
}

// ---- The card backend ------------------------------------------------------------------------

class CardStream : public AudioTest {
protected:
    // Puts the file on the card, attaches ram_bytes of RAM and opens the file into h. The offset
    // and counts in h are not reset, so a second call in one test starts with what the first left
    // there.
    void open(const Bytes &file, uint32_t ram_bytes) {
        card.files[kPath] = file;
        ram.assign(ram_bytes, 0xAA);
        // Taken after the assign, which may move the vector's storage. Zero bytes means no RAM at
        // all, so the pointer is null rather than whatever an empty vector returns.
        h.pRamBuffer = ram_bytes ? ram.data() : nullptr;
        h.RamMax = ram_bytes;
        h.FileHandle = int32_t(OSAPI_FS_FileOpen(PXR_Char_To_WChar(kPath)));
    }
    Bytes ram;
    TAG_HANDLE h{};
};

TEST_F(CardStream, MirrorsEveryByteAtItsFileOffset) {
    Bytes file = pattern(300);
    open(file, 1000);
    Bytes dst(100);
    uint32_t n = 0;
    // The seek moves the card position and BufferOffset together; that is what puts file bytes
    // 100..199 at ram[100..199].
    WAV_Seek(&h, 100);
    WAV_Read(&h, dst.data(), 100, &n);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(h.BufferOffset, 200u);
    EXPECT_TRUE(std::equal(file.begin() + 100, file.begin() + 200, ram.begin() + 100));
    EXPECT_EQ(ram[99], 0xAA);
    EXPECT_EQ(h.BufferFilled, 0u) << "bytes 0..99 were never written";
    WAV_Seek(&h, 0);
    WAV_Read(&h, dst.data(), 100, &n);
    EXPECT_EQ(h.BufferFilled, 100u) << "a prefix: what lay past the gap is not counted later either";
}

// A short card read mirrors and reports only what the card delivered, with or without RAM.
TEST_F(CardStream, ShortCardReadReportsWhatTheCardDelivered) {
    for (uint32_t ram_bytes : {0u, 1000u}) {
        open(pattern(150), ram_bytes);
        // The 0x55 fill differs from the RAM's 0xAA. The file ends at 150, so mirroring the full
        // request instead of the 50 delivered bytes would put 0x55 at ram[150].
        Bytes dst(100, 0x55);
        uint32_t n = 0;
        WAV_Seek(&h, 100);
        WAV_Read(&h, dst.data(), 100, &n);
        EXPECT_EQ(n, 50u) << ram_bytes;
        if (ram_bytes) {
            EXPECT_EQ(h.BufferOffset, 150u);
            EXPECT_EQ(h.BufferCount, 150u);
            EXPECT_EQ(ram[150], 0xAA) << "stale bytes of the caller's buffer are not mirrored";
        }
    }
}

// A firmware count larger than the request is cut to the request: nothing past the buffer.
TEST_F(CardStream, OverreportedCountIsCutToTheRequest) {
    for (uint32_t ram_bytes : {0u, 1000u}) {
        open(pattern(300), ram_bytes);
        // Used uncut, such a count would make the mirror copy from beyond the end of the 64-byte
        // dst.
        card.overreport = 5000;
        Bytes dst(64);
        uint32_t n = 0;
        WAV_Read(&h, dst.data(), 64, &n);
        EXPECT_EQ(n, 64u);
        if (ram_bytes) {
            EXPECT_EQ(h.BufferOffset, 64u);
        }
    }
}

// With RAM attached, a card read or write reports what RAM stored: once full, 0.
TEST_F(CardStream, FullRamReportsZeroWhileTheCardGoesOn) {
    open(pattern(300), 100);
    Bytes dst(64);
    uint32_t n = 0;
    WAV_Read(&h, dst.data(), 64, &n);
    EXPECT_EQ(n, 64u);
    WAV_Read(&h, dst.data(), 64, &n);
    // The second read starts at 64 in RAM, so only 100 - 64 = 36 of its bytes fit, though the card
    // delivered all 64.
    EXPECT_EQ(n, 36u);
    WAV_Read(&h, dst.data(), 64, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(card.open.begin()->second.pos, 192u) << "the card read on";

    Bytes block = pattern(64, 9);
    WAV_Write(&h, block.data(), 64, &n);
    EXPECT_EQ(n, 0u);
    // The write starts at card position 192 and ends at 256, inside the file, so it replaces bytes
    // without making the file longer.
    EXPECT_EQ(card.files[kPath].size(), 300u);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), card.files[kPath].begin() + 192));
}

TEST_F(CardStream, WriteWithRamReportsTheRamCountWithoutTheCardsOwn) {
    open({}, 1000);
    Bytes block = pattern(64);
    uint32_t n = 0;
    WAV_Write(&h, block.data(), 64, &n);
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(card.files[kPath], block);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), ram.begin()));
}

TEST_F(CardStream, SeekKeepsTheRamPositionWithinRamMax) {
    open(pattern(10), 100);
    // The limit here is RamMax, not BufferCount as in Buffer_Seek: nothing has been mirrored yet,
    // and the position still goes to 100, the end of the RAM.
    WAV_Seek(&h, 5000);
    EXPECT_EQ(h.BufferOffset, 100u);
}

TEST_F(CardStream, CloseTwiceClosesOnce) {
    open(pattern(10), 0);
    WAV_Close(&h);
    // The first close left FileHandle at -1, and that value keeps the second from reaching the
    // file service.
    WAV_Close(&h);
    EXPECT_EQ(card.closes, 1);
    EXPECT_EQ(h.FileHandle, -1);
}

// A closed or never-opened card file reaches no file service; RAM still takes a write.
TEST_F(CardStream, NegativeHandleReachesNoFileService) {
    open(pattern(10), 100);
    WAV_Close(&h);
    // Drops the calls made by the open and the close, so the final check covers just the seek,
    // read and write below.
    gate.clear();
    Bytes b = pattern(8);
    uint32_t n = 9;
    WAV_Seek(&h, 0);
    WAV_Read(&h, b.data(), 8, &n);
    EXPECT_EQ(n, 0u);
    WAV_Write(&h, b.data(), 8, &n);
    EXPECT_EQ(n, 8u);
    EXPECT_TRUE(gate.calls().empty());
}

// ---- The empty table and the data-level read --------------------------------------------------

TEST_F(AudioStream, EmptyTableEntriesDoNothing) {
    TAG_HANDLE h{};
    // Data is left to read by this length, so the count of 0 comes from the empty table's read
    // entry and not from the end of the data.
    h.DataLen = 100;
    uint8_t b[4];
    uint32_t n = 7;
    Wav_Read_ReadData(&h, b, 4, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(h.DataPos, 0u);
    EXPECT_FALSE(PXR_WAV_Recording(&Wave));  // no recording runs: nothing at all
    EXPECT_FALSE(PXR_WAV_Is_Busy(&Wave));
    PXR_WAV_Stop(&Wave);
    for (auto &c : gate.calls()) {
        EXPECT_FALSE(c.is(F0, OSAPI_FS_FILECLOSE));
        EXPECT_FALSE(c.is(F0, OSAPI_FS_FILEWRITE));
    }
}

TEST_F(AudioStream, ReadDataNeverLeavesDataPosAboveDataLen) {
    RamHandle r(100);
    r.h.BufferCount = r.h.BufferFilled = 100;
    // Wav_Read_ReadData reads through this table entry. The RAM holds enough for every case, so
    // each one gets its full 20 bytes.
    pfnRead = Buffer_Read;
    // DataPos advances by the count read and stops at DataLen, while the count itself is not cut:
    // from 40 of 50, a read of 20 reports 20 and ends at 50. In the last row 0xFFFFFFF0 + 20 would
    // wrap to 4, so the limit has to hold without relying on that sum.
    struct {
        uint32_t data_len, data_pos, ask, pos_after;
    } cases[] = {{50, 0, 20, 20}, {50, 40, 20, 50}, {50, 50, 20, 50}, {0xFFFFFFFFu, 0xFFFFFFF0u, 20, 0xFFFFFFFFu}};
    for (const auto &c : cases) {
        r.h.BufferOffset = 0;
        r.h.DataLen = c.data_len;
        r.h.DataPos = c.data_pos;
        uint8_t b[20];
        uint32_t n = 0;
        Wav_Read_ReadData(&r.h, b, c.ask, &n);
        EXPECT_EQ(n, c.ask);
        EXPECT_EQ(r.h.DataPos, c.pos_after);
    }
}

}  // namespace
