// The audio unit's model, driven by an explicit clock: registers, the double buffer played at the
// divider's rate, the half-finished bits, and the faults it survives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "apu_driver.h"
#include "apu_model.h"

using steerwell::sim::ApuModel;
using steerwell::sim::GuestMemory;

namespace {

using apu_driver::A;
using apu_driver::kBase;

class ApuModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 5 + 1);
        apu_driver::back_with(apu, memory);
        apu.set_sink([this](const uint8_t *b, size_t n) { played.insert(played.end(), b, b + n); });
    }

    void start(uint32_t field, bool mono, uint32_t half0 = 4096, uint32_t half1 = 4096) {
        apu_driver::start(apu, field, mono, half0, half1);
    }

    std::vector<uint8_t> mem(uint32_t from, uint32_t n) const {
        return std::vector<uint8_t>(memory.begin() + from, memory.begin() + from + n);
    }

    ApuModel apu;
    std::vector<uint8_t> memory = std::vector<uint8_t>(8192);
    std::vector<uint8_t> played;
};

TEST_F(ApuModelTest, StatusBitsAreClearedByWritingZeroAndNeverSetByAWrite) {
    start(92, true);
    apu.advance(apu.ns_to_half_end());
    apu.advance(apu.ns_to_half_end());
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)), 0x30003u);
    apu.write32(A(HW_APU_APUINT), 0x30002);  // clear half 0, keep half 1
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)), 0x30002u);
    apu.write32(A(HW_APU_APUINT), 0x30000);
    apu.write32(A(HW_APU_APUINT), 0x30003);  // a 1 sets nothing
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)), 0x30000u);
}

TEST_F(ApuModelTest, WordsAndWhatTheModelAnswers) {
    for (uint32_t offset = 0; offset < 48; offset += 4) EXPECT_TRUE(apu.maps(A(offset)));
    EXPECT_FALSE(apu.maps(A(48)));
    for (uint32_t addr : {HW_PLL_WORD, HW_AUDIO_CLOCK_WORD, HW_AUDIO_STOP_WORD, HW_AUDIO_PORT_ENABLE_REG,
                          HW_LED_PORT_REG})
        EXPECT_TRUE(apu.maps(addr));
    EXPECT_EQ(apu.read32(HW_PLL_WORD), HW_PLL_FIXED);
    apu.write32(HW_PLL_WORD, 0);  // read only
    EXPECT_EQ(apu.read32(HW_PLL_WORD), HW_PLL_FIXED);
    uint32_t shared = HW_LED_BIT;
    apu.attach_port_output(&shared);
    apu.write32(HW_LED_PORT_REG, apu.read32(HW_LED_PORT_REG) | HW_AUDIO_PORT_BIT);
    EXPECT_EQ(shared, HW_LED_BIT | HW_AUDIO_PORT_BIT) << "one word for the LED and the audio line";
}

// Each half ends exactly when its last byte has played; the unit then goes on with the other half
// and wraps to RAMBSAD after half 1.
TEST_F(ApuModelTest, PlaysHalf0ThenHalf1ThenWraps) {
    start(92, true, 4096, 2048);
    uint64_t to_end = apu.ns_to_half_end();
    apu.advance(to_end - 1);
    EXPECT_EQ(apu.bytes_played(), 4095u);
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)) & 3, 0u);
    apu.advance(1);
    EXPECT_EQ(apu.bytes_played(), 4096u);
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)) & 3, 1u);
    EXPECT_EQ(apu.read32(A(HW_APU_CURAD)), kBase + 4096);
    apu.advance(apu.ns_to_half_end());
    EXPECT_EQ(apu.bytes_played(), 6144u);
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)) & 3, 3u);
    EXPECT_EQ(apu.read32(A(HW_APU_CURAD)), kBase);
    apu.advance(apu.ns_to_half_end() / 2);
    std::vector<uint8_t> want = mem(0, 6144);
    std::vector<uint8_t> again = mem(0, uint32_t(played.size() - 6144));
    want.insert(want.end(), again.begin(), again.end());
    EXPECT_EQ(played, want);
    EXPECT_EQ(apu.halves_finished(), 2u);
}

// Half 1 begins where the unit left half 0; a THAD1 moved while half 1 plays counts next lap.
TEST_F(ApuModelTest, RegistersAreReadWhenTheUnitGetsThere) {
    start(92, true);
    apu.advance(apu.ns_to_half_end());
    apu.write32(A(HW_APU_THAD1), kBase + 2048);  // the refill of half 0 with the last data
    apu.advance(apu.ns_to_half_end());
    EXPECT_EQ(apu.bytes_played(), 8192u);
    apu.advance(apu.ns_to_half_end());
    EXPECT_EQ(apu.bytes_played(), 8192u + 2048u);
}

// Bytes per second: PLL / (256 x N) samples of 2 bytes, per channel.
TEST_F(ApuModelTest, RateFollowsTheDividerAndTheChannels) {
    const struct {
        uint32_t n;
        bool mono;
        uint64_t bytes_per_second;
    } table[] = {{93, true, 16129}, {93, false, 32258}, {68, true, 22058}, {46, true, 32608},
                 {34, false, 88235}, {17, false, 176470}, {15, false, 200000}};
    for (const auto &t : table) {
        ApuModel m;
        m.set_memory([](uint32_t, uint8_t *dst, size_t n) {
            std::memset(dst, 0, n);
            return true;
        });
        m.write32(HW_AUDIO_CLOCK_WORD, t.n - 1);
        m.write32(A(HW_APU_PARCON), t.mono ? 1 : 0);
        m.write32(A(HW_APU_RAMBSAD), kBase);
        m.write32(A(HW_APU_THAD1), kBase + 4096);
        m.write32(A(HW_APU_THAD2), kBase + 8192);
        m.write32(A(HW_APU_APUCON), 1);
        for (int i = 0; i < 1000; ++i) m.advance(1000000);  // one second in 1 ms steps
        EXPECT_EQ(m.bytes_played(), t.bytes_per_second) << t.n;
        EXPECT_NEAR(m.sample_rate_hz(), 192e6 / (256.0 * t.n), 1e-6);
    }
}

TEST_F(ApuModelTest, PllWordSetsTheRate) {
    apu.set_pll_word(62u << 7 | 1u << 5 | 7u);  // 96 MHz
    EXPECT_EQ(apu.pll_hz(), 96000000u);
    start(92, true);
    apu.advance(1000000000);
    EXPECT_EQ(apu.bytes_played(), 8064u);
}

TEST_F(ApuModelTest, RateChangeWhilePlayingTakesEffectFromThen) {
    start(92, true);
    apu.advance(500000000);
    uint64_t first = apu.bytes_played();
    EXPECT_EQ(first, 8064u);
    apu.write32(A(HW_APU_PARCON), 0x30);  // two channels: twice the bytes
    apu.advance(500000000);
    EXPECT_EQ(apu.bytes_played(), first + 16129u);
}

TEST_F(ApuModelTest, StopAndRestart) {
    start(92, true);
    apu.advance(100000000);
    uint64_t n = apu.bytes_played();
    apu.write32(A(HW_APU_APUCON), 0);
    apu.advance(1000000000);
    EXPECT_EQ(apu.bytes_played(), n);
    EXPECT_EQ(apu.ns_to_half_end(), UINT64_MAX);
    played.clear();
    apu.write32(A(HW_APU_APUCON), 1);
    apu.advance(100000000);
    EXPECT_EQ(played, mem(0, uint32_t(played.size()))) << "a start begins at RAMBSAD";
}

// Each end is written as the driver would, relative to the word it follows; a RAMBSAD or THAD1
// moved afterwards still leaves a layout with nothing to play.
TEST_F(ApuModelTest, BadLayoutsPlayNothingAndNeverHang) {
    const struct {
        uint32_t t1, t2, moved_base;  // ends after kBase; then RAMBSAD moved to kBase + moved_base
    } layouts[] = {{0, 0, 0}, {4096, 8192, 8192 + 1}, {4096, 8192, 6000}};
    for (const auto &l : layouts) {
        ApuModel m;
        m.write32(A(HW_APU_RAMBSAD), kBase);
        m.write32(A(HW_APU_THAD1), kBase + l.t1);
        m.write32(A(HW_APU_THAD2), kBase + l.t2);
        m.write32(A(HW_APU_RAMBSAD), kBase + l.moved_base);
        if (l.moved_base == 6000) m.write32(A(HW_APU_THAD1), kBase + 6000 + 4000);  // past THAD2
        m.write32(A(HW_APU_APUCON), 1);
        m.advance(1000000000);
        EXPECT_EQ(m.bytes_played(), 0u) << l.moved_base;
        EXPECT_GT(m.layout_faults(), 0u) << l.moved_base;
        EXPECT_EQ(m.refused_writes(), 0u) << "every word was one the driver could write";
    }
}

// An empty half ends as soon as the unit gets there.
TEST_F(ApuModelTest, EmptyHalfEndsAtOnce) {
    start(92, true, 0, 4096);
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)) & 3, 1u);
    apu.advance(apu.ns_to_half_end());
    EXPECT_EQ(apu.bytes_played(), 4096u);
    EXPECT_EQ(apu.read32(A(HW_APU_APUINT)) & 3, 3u);
}

TEST_F(ApuModelTest, MissingMemoryPlaysZeros) {
    apu.write32(A(HW_APU_RAMBSAD), 0x10);  // below what the reader has
    apu.write32(A(HW_APU_THAD1), 0x10 + 100);
    apu.write32(A(HW_APU_THAD2), 0x10 + 200);
    apu.write32(HW_AUDIO_CLOCK_WORD, 92);
    apu.write32(A(HW_APU_PARCON), 1);
    apu.write32(A(HW_APU_APUCON), 1);
    apu.advance(apu.ns_to_half_end());
    EXPECT_EQ(played, std::vector<uint8_t>(100, 0));
    EXPECT_GT(apu.memory_faults(), 0u);
}

// The robot's guest memory serves the buffer as the emulator's RAM would.
TEST_F(ApuModelTest, ReadsTheBufferFromTheRobotsGuestMemory) {
    struct Ram : GuestMemory {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(8192, 0x5A);
        bool read(uint32_t addr, void *out, uint32_t size) override {
            if (addr < kBase || addr - kBase + size > bytes.size()) return false;
            std::memcpy(out, bytes.data() + (addr - kBase), size);
            return true;
        }
        bool write(uint32_t, const void *, uint32_t) override { return false; }
    } ram;
    apu.set_memory(ram);
    start(92, true);
    apu.advance(apu.ns_to_half_end());
    EXPECT_EQ(played, std::vector<uint8_t>(4096, 0x5A));
    EXPECT_EQ(apu.memory_faults(), 0u);
}

// The driver's own writes are taken; any other value is refused, reported and not acted on: the
// word keeps its value, or only the bits the driver uses are taken.
TEST_F(ApuModelTest, WritesTheDriverNeverMakesAreRefused) {
    constexpr uint32_t kOpenVolume = 0x1F1F;
    const struct {
        const char *what;
        uint32_t addr, value;
        bool refused;
        uint32_t held;  // the word afterwards
    } table[] = {
        {"APUCON hold", A(HW_APU_APUCON), HW_APUCON_HOLD, false, HW_APUCON_HOLD},
        {"APUCON run", A(HW_APU_APUCON), HW_APUCON_RUN, false, HW_APUCON_RUN},
        {"APUCON run and hold", A(HW_APU_APUCON), 0x10001, true, 0},
        {"APUCON reserved bit", A(HW_APU_APUCON), 0x3, true, 0},
        {"PARCON two channels", A(HW_APU_PARCON), 0x30, false, 0x30},
        {"PARCON reserved bit", A(HW_APU_PARCON), 0x130, true, 0x30},
        {"VOLCON level 5", A(HW_APU_VOLCON), 0x0505, false, 0x0505},
        {"VOLCON silent", A(HW_APU_VOLCON), 0, false, 0},
        {"VOLCON level 32", A(HW_APU_VOLCON), 0x2020, true, kOpenVolume},
        {"VOLCON unequal halves", A(HW_APU_VOLCON), 0x1F1E, true, kOpenVolume},
        {"VOLCON bit 16", A(HW_APU_VOLCON), 0x11F1F, true, kOpenVolume},
        {"APUINT open", A(HW_APU_APUINT), HW_APUINT_OPEN, false, HW_APUINT_OPEN},
        {"APUINT bit 18", A(HW_APU_APUINT), 0x70000, true, HW_APUINT_OPEN},
        {"RAMBSAD anywhere", A(HW_APU_RAMBSAD), 0x12345678, false, 0x12345678},
        {"THAD1 largest half", A(HW_APU_THAD1), kBase + 0xFFFF, false, kBase + 0xFFFF},
        {"THAD1 past a 16-bit size", A(HW_APU_THAD1), kBase + 0x10000, true, kBase + 4096},
        {"THAD1 below RAMBSAD", A(HW_APU_THAD1), kBase - 1, true, kBase + 4096},
        {"THAD2 empty half", A(HW_APU_THAD2), kBase + 4096, false, kBase + 4096},
        {"THAD2 below THAD1", A(HW_APU_THAD2), kBase + 4095, true, kBase + 8192},
        {"CURAD", A(HW_APU_CURAD), kBase + 2, true, 0},
        {"EQGAIN0", A(HW_APU_EQGAIN0), 77, true, 0},
        {"FMCON", A(HW_APU_FMCON), 1, true, 0},
        {"APURAMBIST", A(HW_APU_APURAMBIST), 1, true, 0},
        {"PLL word", HW_PLL_WORD, 0, true, HW_PLL_FIXED},
        {"divider 1024", HW_AUDIO_CLOCK_WORD, 1023, false, 1023},
        {"divider with other clocks' bits", HW_AUDIO_CLOCK_WORD, 0xC00 | 14, true, 14},
        {"stop bit set", HW_AUDIO_STOP_WORD, HW_AUDIO_STOP_BIT, false, HW_AUDIO_STOP_BIT},
        {"stop word without the stop bit", HW_AUDIO_STOP_WORD, 1, true, 0},
        {"stop word with another bit", HW_AUDIO_STOP_WORD, 3, true, HW_AUDIO_STOP_BIT},
        {"port enable again", HW_AUDIO_PORT_ENABLE_REG, HW_AUDIO_PORT_BIT, false, HW_AUDIO_PORT_BIT},
        {"port enable cleared", HW_AUDIO_PORT_ENABLE_REG, 0, true, HW_AUDIO_PORT_BIT},
        {"port enable another bit", HW_AUDIO_PORT_ENABLE_REG, 0x201, true, HW_AUDIO_PORT_BIT},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.what);
        ApuModel m;
        std::vector<ApuModel::Refusal> refused;
        m.set_refusal_sink([&](const ApuModel::Refusal &r) { refused.push_back(r); });
        // The driver's open with the buffer laid out, as playback leaves the unit before its start.
        m.write32(HW_AUDIO_CLOCK_WORD, 92);
        m.write32(A(HW_APU_APUCON), HW_APUCON_HOLD);
        m.write32(A(HW_APU_PARCON), HW_PARCON_SETUP);
        m.write32(A(HW_APU_APUCON), 0);
        m.write32(HW_AUDIO_PORT_ENABLE_REG, HW_AUDIO_PORT_BIT);
        m.write32(A(HW_APU_PARCON), HW_PARCON_SETUP | HW_PARCON_MONO);
        m.write32(A(HW_APU_APUINT), HW_APUINT_OPEN);
        m.write32(A(HW_APU_VOLCON), kOpenVolume);
        m.write32(A(HW_APU_RAMBSAD), kBase);
        m.write32(A(HW_APU_THAD1), kBase + 4096);
        m.write32(A(HW_APU_THAD2), kBase + 8192);
        ASSERT_TRUE(refused.empty()) << refused.front().reason;

        m.write32(t.addr, t.value);
        EXPECT_EQ(m.read32(t.addr), t.held);
        EXPECT_EQ(m.refused_writes(), t.refused ? 1u : 0u);
        ASSERT_EQ(refused.size(), t.refused ? 1u : 0u);
        if (t.refused) {
            EXPECT_EQ(refused[0].address, t.addr);
            EXPECT_EQ(refused[0].value, t.value);
            EXPECT_EQ(refused[0].held, t.held);
            EXPECT_NE(ApuModel::word_name(t.addr), nullptr);
        }
        // Not acted on: a refused APUCON never starts the unit, the rate stays the driver's.
        EXPECT_EQ(m.running(), t.held == HW_APUCON_RUN && t.addr == A(HW_APU_APUCON));
        if (t.addr == HW_AUDIO_CLOCK_WORD) {
            EXPECT_EQ(m.divider(), (t.held & HW_AUDIO_CLOCK_DIVIDER_MASK) + 1);
        }
    }
}

}  // namespace
