// The audio unit's register driver: the clock from the PLL, the exact writes of open, stop and the
// busy check, and the double buffer's half ends.
#include <gtest/gtest.h>

#include "test_audio_support.h"

using namespace audio_test;

namespace {

using ApuDriver = AudioTest;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t A(uint32_t offset) { return HW_APU_BASE + offset; }

// The divider is the PLL frequency over 256 times the rate, rounded down: 192000000 / (256 x 8000)
// = 93.75 gives 93, and 48000 gives 15 from 15.625.
TEST_F(ApuDriver, DividerTableAt192MHz) {
    const struct {
        uint32_t rate, n;
    } table[] = {{8000, 93}, {11025, 68}, {16000, 46}, {22050, 34}, {44100, 17}, {48000, 15}};
    for (const auto &t : table) {
        // The low ten bits start with a stale divider and the upper bits with a pattern, so the
        // check after Apu_Open shows that the first is replaced and the second kept.
        bus.words[HW_AUDIO_CLOCK_WORD] = 0xABCDEC00u | 0x155u;
        EXPECT_EQ(Apu_Clock_Divider(t.rate), t.n) << t.rate;
        Apu_Open(t.rate, 1);
        // The word holds the divider less one, which is how 1024 still fits in ten bits.
        EXPECT_EQ(bus.words[HW_AUDIO_CLOCK_WORD], 0xABCDEC00u | (t.n - 1)) << t.rate;
    }
}

// The frequency is 27 MHz x (fbdv + 2) / (indv + 2), then divided by 1, 2, 2 or 4 for otdv 0 to 3.
// For word(62, 3, 7) that is 27 x 64 / 9 = 192 MHz, and a quarter of it is 48 MHz.
TEST_F(ApuDriver, PllDecoding) {
    auto word = [](uint32_t fbdv, uint32_t otdv, uint32_t indv) { return fbdv << 7 | otdv << 5 | indv; };
    const struct {
        uint32_t word;
        uint64_t hz;
    } table[] = {
        {HW_PLL_FIXED, 192000000},
        {HW_PLL_FIXED | word(1, 3, 31), 192000000},  // the other bits are ignored
        {word(62, 0, 7), 192000000},
        {word(62, 1, 7), 96000000},
        {word(62, 2, 7), 96000000},
        {word(62, 3, 7), 48000000},
        {word(0, 0, 0), 27000000},
        {word(511, 0, 0), 6925500000ull},  // 27 MHz x 513 / 2: past 32 bits
    };
    for (const auto &t : table) {
        bus.words[HW_PLL_WORD] = t.word;
        EXPECT_EQ(Apu_Pll_Frequency(), t.hz) << std::hex << t.word;
    }
}

// A rate the 10-bit divider cannot hold leaves the unit and every word alone.
TEST_F(ApuDriver, UnplayableRatesTouchNothing) {
    // At 192 MHz, 731 needs 1025, one above the largest divider, and 750001 rounds down to 0.
    // 16777216 x 256 is exactly 2^32, so a 32-bit product would become 0 and be divided by.
    for (uint32_t rate : {0u, 1u, 731u, 750001u, 16777216u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Apu_Clock_Divider(rate), 0u) << rate;
        bus.writes.clear();
        Apu_Open(rate, 1);
        EXPECT_TRUE(bus.writes.empty()) << rate;
    }
    // The two ends of the playable range at 192 MHz: 732 gives 1024 and 750000 gives 1.
    EXPECT_EQ(Apu_Clock_Divider(732), 1024u);
    EXPECT_EQ(Apu_Clock_Divider(750000), 1u);
    bus.words[HW_PLL_WORD] = 511u << 7;  // 6.9 GHz: 8 kHz would need a divider of 3381
    EXPECT_EQ(Apu_Clock_Divider(8000), 0u);
    EXPECT_EQ(Apu_Clock_Divider(27000), 1001u);
}

// The whole write list is compared, so an extra, missing or reordered write fails. The registers
// start with other bits set to show which ones each step keeps: PARCON goes from 0x100 to 0x130,
// then to 0x131 with the mono bit.
TEST_F(ApuDriver, OpenWritesExactlyTheSetUp) {
    bus.words[HW_AUDIO_CLOCK_WORD] = 0xFFFFFFFFu;
    bus.words[HW_AUDIO_PORT_ENABLE_REG] = 0x1u;
    bus.words[HW_LED_PORT_REG] = HW_LED_BIT | 0x1u;
    bus.set_apu(HW_APU_PARCON, 0x100u);
    Apu_Open(8000, 1);
    EXPECT_EQ(bus.writes, (Writes{
                              {HW_AUDIO_CLOCK_WORD, 0xFFFFFC00u | 92},
                              {A(HW_APU_APUCON), 0x10000},
                              {A(HW_APU_PARCON), 0x130},
                              {A(HW_APU_APUCON), 0},
                              {HW_AUDIO_PORT_ENABLE_REG, 0x201},
                              {HW_LED_PORT_REG, HW_LED_BIT | 0x201},
                              {A(HW_APU_PARCON), 0x131},
                              {A(HW_APU_APUINT), 0x30000},
                              {A(HW_APU_VOLCON), 0x1F1F},
                          }));
}

TEST_F(ApuDriver, OnlyOneChannelSetsTheMonoBit) {
    for (auto [chn, mono] : {std::pair{1, 1u}, {2, 0u}, {0, 0u}, {7, 0u}}) {
        // The mono bit starts set, so the cases that expect 0 prove that Apu_Open clears it.
        bus.set_apu(HW_APU_PARCON, 0x1);
        Apu_Open(16000, static_cast<unsigned short>(chn));
        EXPECT_EQ(bus.apu(HW_APU_PARCON) & 1u, mono) << chn;
    }
}

TEST_F(ApuDriver, VolumeIsCappedAt31InBothBytes) {
    for (auto [v, reg] : {std::pair{0u, 0u}, {5u, 0x0505u}, {31u, 0x1F1Fu}, {32u, 0x1F1Fu}, {200u, 0x1F1Fu}}) {
        Apu_SetVolume(static_cast<unsigned char>(v));
        EXPECT_EQ(bus.apu(HW_APU_VOLCON), reg) << v;
    }
}

// THAD2 is counted from THAD1 rather than from the buffer's start, so half 0 must be sized before
// half 1. With 2048 and 100 bytes the ends are 0x10800 and 0x10864.
TEST_F(ApuDriver, HalfOneBeginsWhereThad1Stands) {
    Apu_Set_Buffer(0x10000);
    Apu_Set_Buffer_Size(0, 4096);
    Apu_Set_Buffer_Size(1, 4096);
    EXPECT_EQ(bus.apu(HW_APU_RAMBSAD), 0x10000u);
    EXPECT_EQ(bus.apu(HW_APU_THAD1), 0x11000u);
    EXPECT_EQ(bus.apu(HW_APU_THAD2), 0x12000u);
    Apu_Set_Buffer_Size(0, 2048);
    Apu_Set_Buffer_Size(1, 100);
    EXPECT_EQ(bus.apu(HW_APU_THAD1), 0x10800u);
    EXPECT_EQ(bus.apu(HW_APU_THAD2), 0x10800u + 100);
}

TEST_F(ApuDriver, StartAndStop) {
    bus.words[HW_LED_PORT_REG] = HW_LED_BIT | HW_AUDIO_PORT_BIT;
    // A stop first leaves Apufg at 1, so the 0 seen after Apu_Start is that call's own doing.
    Apu_Stop();
    EXPECT_EQ(Apufg, 1);
    Apu_Start();
    EXPECT_EQ(bus.apu(HW_APU_APUCON), 1u);
    EXPECT_EQ(Apufg, 0);
    bus.writes.clear();
    Apu_Stop();
    // Only the audio port bit leaves the LED port register; the LED's bit shares that register and
    // must survive.
    EXPECT_EQ(bus.writes, (Writes{{A(HW_APU_APUCON), 0}, {A(HW_APU_VOLCON), 0}, {HW_LED_PORT_REG, HW_LED_BIT}}));
    EXPECT_EQ(Apufg, 1);
}

// ---- The busy check -------------------------------------------------------------------------

std::vector<int> fills;
// The driver's callback carries just the half's index, so the calls are gathered in a
// namespace-scope vector that each case clears first.
void record_fill(unsigned char index) { fills.push_back(index); }

// half_bits and stop_index use the same masks: 1 is half 0 and 2 is half 1. A stop_index of 0
// means that no end has been set.
struct BusyCase {
    const char *name;
    uint32_t half_bits;
    unsigned char stop_index;
    bool fill_registered;
    std::vector<int> fills;
    bool still_running;
};

// Lets a failing case print its name instead of its raw bytes.
void PrintTo(const BusyCase &c, std::ostream *os) { *os << c.name; }

class ApuBusy : public AudioTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(ApuBusy, ServicesTheFinishedHalves) {
    const BusyCase &c = GetParam();
    fills.clear();
    Apu_Register_Fetch_Data(c.fill_registered ? record_fill : nullptr);
    Apu_Start();
    ApuStopIndex = c.stop_index;
    // 0x30000 is the value Apu_Open leaves in this register; it must remain once the finished-half
    // bits are cleared.
    bus.set_apu(HW_APU_APUINT, 0x30000 | c.half_bits);
    EXPECT_EQ(Apu_Is_Busy(), c.still_running);
    EXPECT_EQ(fills, c.fills);
    EXPECT_EQ(bus.apu(HW_APU_APUINT), 0x30000u) << "every finished half is acknowledged";
    EXPECT_EQ(Apufg, c.still_running ? 0 : 1);
}

// Once a stop index is set, no half is refilled, even one that finishes before the stop half. With
// both bits set and the stop at half 0, the unit stops and half 1 is not refilled either.
INSTANTIATE_TEST_SUITE_P(
    ApuDriver, ApuBusy,
    ::testing::Values(BusyCase{"Nothing", 0, 0, true, {}, true},
                      BusyCase{"Half0Refills", 1, 0, true, {0}, true},
                      BusyCase{"Half1Refills", 2, 0, true, {1}, true},
                      BusyCase{"BothRefillInOrder", 3, 0, true, {0, 1}, true},
                      BusyCase{"NoFillRegisteredOnlyAcknowledges", 3, 0, false, {}, true},
                      BusyCase{"Half0WithStopAtHalf1OnlyAcknowledges", 1, 2, true, {}, true},
                      BusyCase{"Half1WithStopAtHalf0OnlyAcknowledges", 2, 1, true, {}, true},
                      BusyCase{"StopAtHalf0", 1, 1, true, {}, false},
                      BusyCase{"StopAtHalf1", 2, 2, true, {}, false},
                      BusyCase{"BothWithStopAtHalf0", 3, 1, true, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApuDriver, EveryBusyCheckAfterAStopRepeatsTheStoppedStateWrites) {
    bus.words[HW_LED_PORT_REG] = HW_LED_BIT | HW_AUDIO_PORT_BIT;
    bus.words[HW_AUDIO_STOP_WORD] = 0x10;
    Apu_Start();
    Apu_Stop();
    // The second round shows that the writes do not depend on being the first check after the
    // stop; the stop word gains bit 0x2 once and is then written as 0x12 again.
    for (int i = 0; i < 2; ++i) {
        bus.set_apu(HW_APU_APUCON, 0x1);  // whatever sets it, a stopped driver clears it again
        bus.writes.clear();
        EXPECT_FALSE(Apu_Is_Busy());
        EXPECT_EQ(bus.writes, (Writes{{A(HW_APU_VOLCON), 0},
                                      {HW_AUDIO_STOP_WORD, 0x12},
                                      {A(HW_APU_APUCON), 0},
                                      {A(HW_APU_APUCON), 0x10000},
                                      {HW_LED_PORT_REG, HW_LED_BIT}}));
    }
    // Running again with no half finished, the check reports busy and writes nothing, so the
    // repeated writes belong to the stopped state alone.
    Apu_Start();
    bus.writes.clear();
    EXPECT_TRUE(Apu_Is_Busy());
    EXPECT_TRUE(bus.writes.empty());
}

}  // namespace
