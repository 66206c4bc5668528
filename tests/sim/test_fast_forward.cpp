// The fast-forward detector and proof on synthetic loops of service calls: what it takes as a
// fixed point, what defeats it, and how far it lets a run skip.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fast_forward.h"

namespace steerwell::sim {
namespace {

constexpr uint64_t kClockHz = 100'000'000;  // 10 ns an instruction

// A guest loop as the detector sees it: pass after pass of the same few calls, each costing some
// instructions and 1 us of service time, with a hook to make one pass differ.
struct Loop {
    std::vector<uint32_t> services = {21, 40, 41};  // keys, left motor, right motor
    uint64_t instructions_per_call = 25;
    std::function<void(uint64_t pass, size_t call, Boundary &)> vary;

    uint64_t instructions = 1000;
    uint64_t extra_ns = 0;
    uint64_t pass = 0;
    size_t call = 0;

    Boundary next() {
        Boundary b;
        b.call.gate = 0xF0;
        b.call.number = services[call];
        b.call.args = {8000, 0, 0, 0};
        b.call.guard = 0x53574C31;
        b.call.result = 0x1000;
        b.registers.fill(7);
        b.registers[15] = 0x200100 + static_cast<uint32_t>(call) * 0x20;
        b.repeatable = true;
        b.stable_until_ns = UINT64_MAX;
        instructions += instructions_per_call;
        extra_ns += 1000;
        if (vary) vary(pass, call, b);
        b.instructions = instructions;
        b.extra_ns = extra_ns;
        if (++call == services.size()) {
            call = 0;
            ++pass;
        }
        return b;
    }
};

// Feeds boundaries until the detector proves a period or gives up after max boundaries; the steps
// it asked for on the way, and spoil() called on every proof for which should_spoil says so.
struct Drive {
    std::optional<uint64_t> proven_at;  // boundary number
    int proofs_begun = 0;
    int proofs_failed = 0;
    std::optional<uint64_t> first_proof_at;
};

Drive drive(FastForward &ff, Loop &loop, uint64_t max, std::function<bool(int proof)> should_spoil = {}) {
    Drive d;
    for (uint64_t i = 0; i < max; ++i) {
        const FastForward::Step s = ff.at_boundary(loop.next());
        if (s == FastForward::Step::BeginProof) {
            if (!d.first_proof_at) d.first_proof_at = i;
            ++d.proofs_begun;
            if (should_spoil && should_spoil(d.proofs_begun)) ff.spoil();
        }
        if (s == FastForward::Step::EndProof) ++d.proofs_failed;
        if (s == FastForward::Step::Proven) {
            d.proven_at = i;
            return d;
        }
    }
    return d;
}

TEST(FastForward, AProvenLoopIsTwoEqualPeriodsAndOneWatchedPeriod) {
    FastForward ff;
    Loop loop;
    const Drive d = drive(ff, loop, 100);
    ASSERT_TRUE(d.proven_at);
    // Calls alone: boundary 0 has no delta, 1..6 are two equal periods of three. Then with the
    // registers, on a fresh history: 7 has no delta, 8..13 two equal periods, 14..16 the watched one.
    EXPECT_EQ(*d.first_proof_at, 13u);
    EXPECT_EQ(*d.proven_at, 16u);
    // The period is the calls after the boundary where the proof began, oldest first.
    ASSERT_EQ(ff.period().size(), 3u);
    EXPECT_EQ(ff.period()[0].call.number, loop.services[2]);
    EXPECT_EQ(ff.period()[1].call.number, loop.services[0]);
    EXPECT_EQ(ff.period()[2].call.number, loop.services[1]);
}

struct Defeat {
    std::string name;
    std::function<void(uint64_t pass, size_t call, Boundary &)> vary;
};

class FastForwardDefeats : public ::testing::TestWithParam<Defeat> {};

TEST_P(FastForwardDefeats, NoProofIsEvenBegun) {
    FastForward ff;
    Loop loop;
    loop.vary = GetParam().vary;
    const Drive d = drive(ff, loop, 3000);
    EXPECT_EQ(d.proofs_begun, 0);
    EXPECT_FALSE(d.proven_at);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastForwardDefeats,
    ::testing::Values(
        Defeat{"a_register_counts", [](uint64_t pass, size_t, Boundary &b) { b.registers[4] = static_cast<uint32_t>(pass); }},
        Defeat{"the_answer_changes", [](uint64_t pass, size_t call, Boundary &b) { if (call == 0) b.call.result = static_cast<uint32_t>(pass); }},
        Defeat{"an_argument_changes", [](uint64_t pass, size_t call, Boundary &b) { if (call == 1) b.call.args[0] = static_cast<uint32_t>(pass); }},
        Defeat{"a_log_write_is_not_repeatable", [](uint64_t, size_t call, Boundary &b) { if (call == 2) b.repeatable = false; }},
        // Flags that come back only every 16 passes: a period of 48 calls, longer than any watched.
        Defeat{"the_cpsr_flags_cycle_slowly", [](uint64_t pass, size_t, Boundary &b) { b.registers[16] = static_cast<uint32_t>(pass % 16) << 28; }}),
    [](const auto &info) { return info.param.name; });

TEST(FastForward, CallsThatRepeatWhileARegisterCountsAreComparedRarely) {
    // The registers are only read while the calls repeat; when they keep differing, the detector
    // backs off instead of asking for them on every boundary.
    FastForward ff;
    Loop loop;
    loop.vary = [](uint64_t pass, size_t, Boundary &b) { b.registers[4] = static_cast<uint32_t>(pass); };
    uint64_t asked = 0;
    for (int i = 0; i < 20000; ++i) {
        if (ff.wants_registers()) ++asked;
        ASSERT_EQ(ff.at_boundary(loop.next()), FastForward::Step::Nothing);
    }
    EXPECT_GT(asked, 0u);
    EXPECT_LT(asked, 1000u);
}

TEST(FastForward, APeriodLongerThanTheLongestWatchedIsNotFound) {
    // A pass whose flags alternate is a period of two passes: found while it fits.
    for (const size_t calls : {8u, 9u}) {
        FastForward ff;
        Loop loop;
        loop.services.clear();
        for (uint32_t i = 0; i < calls; ++i) loop.services.push_back(i);
        loop.vary = [](uint64_t pass, size_t, Boundary &b) { b.registers[16] = static_cast<uint32_t>(pass & 1) << 30; };
        const Drive d = drive(ff, loop, 400);
        EXPECT_EQ(d.proven_at.has_value(), 2 * calls <= FastForward::kMaxPeriod) << calls << " calls a pass, two passes";
    }
    for (const size_t calls : {16u, 17u}) {
        FastForward ff;
        Loop loop;
        loop.services.clear();
        for (uint32_t i = 0; i < calls; ++i) loop.services.push_back(i);
        const Drive d = drive(ff, loop, 200);
        EXPECT_EQ(d.proven_at.has_value(), calls <= FastForward::kMaxPeriod) << calls << " calls a pass";
    }
}

TEST(FastForward, ASpoiledProofFailsAndBacksOff) {
    FastForward ff;
    Loop loop;
    // Every proof sees a store that changes memory (a counter in RAM).
    std::vector<uint64_t> begun_at;
    uint64_t failed = 0;
    for (uint64_t i = 0; i < 5000; ++i) {
        const FastForward::Step s = ff.at_boundary(loop.next());
        if (s == FastForward::Step::BeginProof) {
            begun_at.push_back(i);
            ff.spoil();
        }
        if (s == FastForward::Step::EndProof) ++failed;
        ASSERT_NE(s, FastForward::Step::Proven);
    }
    ASSERT_GE(begun_at.size(), 4u);
    EXPECT_GE(failed, begun_at.size() - 1);
    // The wait between proofs doubles.
    for (size_t i = 2; i < begun_at.size(); ++i) {
        EXPECT_GT(begun_at[i] - begun_at[i - 1], begun_at[i - 1] - begun_at[i - 2]) << "proof " << i;
    }
    // And stays bounded: a loop that settles later is still caught.
    EXPECT_LT(begun_at.size(), 20u);
}

TEST(FastForward, AProofThatSeesADifferentPassFails) {
    FastForward ff;
    Loop loop;
    // The proof begins at boundary 13 and watches 14..16; boundary 15 (pass 5, first call) differs.
    loop.vary = [](uint64_t pass, size_t call, Boundary &b) { if (pass == 5 && call == 0) b.call.result = 1; };
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        if (ff.at_boundary(loop.next()) == FastForward::Step::EndProof) ++failed;
    }
    EXPECT_EQ(failed, 1);
}

// A proven loop of 3 calls, each 25 instructions (250 ns) and 1000 ns: a period is 3 calls,
// 75 instructions and 3000 extra ns, 3750 ns in all.
struct Proven {
    FastForward ff;
    Loop loop;
    uint64_t instructions = 0, extra_ns = 0;
    uint64_t now_ns() const { return instructions * 10 + extra_ns; }
    Proven() {
        const Drive d = drive(ff, loop, 100);
        EXPECT_TRUE(d.proven_at);
        instructions = loop.instructions;
        extra_ns = loop.extra_ns;
    }
};

TEST(FastForwardPlan, KeepsOnePeriodOfMarginBeforeTheHorizon) {
    struct Case {
        const char *name;
        uint64_t periods_to_time_horizon;  // 0: none
        uint64_t periods_to_instruction_horizon;
        std::optional<uint64_t> skipped;
    };
    const Case cases[] = {
        {"time horizon ten periods on", 10, 0, 8},
        {"instruction limit ten periods on", 0, 10, 8},
        {"horizon two periods on: nothing to skip", 2, 0, std::nullopt},
        {"the nearer horizon wins", 100, 50, 48},
    };
    for (const Case &c : cases) {
        Proven p;
        Horizon h;
        if (c.periods_to_time_horizon) h.time_ns = p.now_ns() + c.periods_to_time_horizon * 3750;
        if (c.periods_to_instruction_horizon) h.instructions = p.instructions + c.periods_to_instruction_horizon * 75;
        const auto s = p.ff.plan(h, kClockHz);
        ASSERT_EQ(s.has_value(), c.skipped.has_value()) << c.name;
        if (!s) continue;
        EXPECT_EQ(s->periods, *c.skipped) << c.name;
        EXPECT_EQ(s->calls_per_period, 3u) << c.name;
        EXPECT_EQ(s->instructions(), *c.skipped * 75) << c.name;
        EXPECT_EQ(s->extra_ns(), *c.skipped * 3000) << c.name;
    }
}

TEST(FastForwardPlan, TheModelsStableUntilTimeIsAHorizon) {
    FastForward ff;
    Loop loop;
    // The keys call answers the same until 20 periods after the watched one ends (a timer tick).
    uint64_t until = 0;
    loop.vary = [&](uint64_t, size_t call, Boundary &b) {
        if (call == 0) b.stable_until_ns = until;
    };
    // The proof's last boundary is 16 (17 calls made); one period is 3750 ns.
    until = (1000 + 17 * 25) * 10 + 17 * 1000 + 20 * 3750;
    ASSERT_TRUE(drive(ff, loop, 100).proven_at);
    const auto s = ff.plan(Horizon{}, kClockHz);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->periods, 18u);
}

TEST(FastForwardPlan, AfterASkipTheDetectorWatchesAfresh) {
    Proven p;
    ASSERT_TRUE(p.ff.plan(Horizon{p.now_ns() + 100 * 3750, UINT64_MAX}, kClockHz));
    // The loop goes on where the skip left it: calls, then registers, compared afresh.
    const Drive d = drive(p.ff, p.loop, 100);
    ASSERT_TRUE(d.proven_at);
    EXPECT_EQ(*d.first_proof_at, 13u);
}

}  // namespace
}  // namespace steerwell::sim
