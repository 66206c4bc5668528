#include <gtest/gtest.h>

#include <sstream>

#include "coverage_test_support.h"
#include "guest_profile.h"

namespace steerwell::sim {
namespace {

using test::function_named;
using test::program;

// The chains program's blocks, fed as an engine runs them.
class GuestProfileTest : public ::testing::Test {
protected:
    uint32_t at(const char *function, uint32_t offset = 0) { return function_named(info, function).low + offset; }
    size_t index(const char *function) { return static_cast<size_t>(info.function_index_at(at(function))); }
    std::string folded() {
        std::ostringstream out;
        profile.write_folded(out);
        return out.str();
    }
    GuestDebugInfo info = GuestDebugInfo::load(program("chains.elf"));
    GuestProfile profile{info};
};

TEST_F(GuestProfileTest, CallsReturnsAndTailCallsBuildTheChain) {
    profile.block(at("_start"), 4, 1);       // bl outer
    profile.block(at("outer"), 8, 2);        // push {lr}; bl inner
    profile.block(at("inner"), 8, 2);        // returns to outer_2
    profile.block(at("outer", 8), 12, 3);    // mov lr, pc; bx r3 (inner)
    profile.block(at("inner"), 8, 2);        // returns to outer_3
    profile.block(at("outer", 20), 4, 1);    // b tail
    profile.block(at("tail"), 4, 1);         // pop {pc}: back into _start
    profile.block(at("_start", 4), 4, 1);
    EXPECT_EQ(folded(), "_start 2\n_start;outer 6\n_start;outer;inner 4\n_start;tail 1\n");
    const auto &t = profile.totals();
    EXPECT_EQ(t[index("inner")].self, 4u);
    EXPECT_EQ(t[index("inner")].entries, 2u);
    EXPECT_EQ(t[index("outer")].entries, 1u);
    EXPECT_EQ(t[index("tail")].entries, 1u);
    EXPECT_EQ(profile.instructions(), 13u);
}

TEST_F(GuestProfileTest, ReturnElsewhereThanLrSaidPopsToTheFunctionItLandsIn) {
    profile.block(at("_start"), 4, 1);
    profile.block(at("outer"), 8, 2);
    profile.block(at("inner"), 8, 2);      // lr was outer_2; it lands at outer_3
    profile.block(at("outer", 20), 4, 1);
    EXPECT_EQ(folded(), "_start 1\n_start;outer 3\n_start;outer;inner 2\n");
}

TEST_F(GuestProfileTest, FrameCallbacksHaveAChainAndTotalsOfTheirOwn) {
    profile.block(at("_start"), 4, 1);
    profile.block(at("outer"), 8, 2);
    profile.callback_started();               // interrupts outer before its bl
    profile.block(at("inner"), 8, 2);
    profile.block(0x100000, 4, 1);            // code outside every symbol
    profile.callback_finished(3);
    profile.block(at("inner"), 8, 2);         // outer's bl goes on
    EXPECT_EQ(folded(), "_start 1\n_start;outer 2\n_start;outer;inner 2\n[frame callback];inner 2\n"
                        "[frame callback];[unknown] 1\n");
    EXPECT_EQ(profile.callbacks(), 1u);
    EXPECT_EQ(profile.callback_instructions(), 3u);
    EXPECT_EQ(profile.engine_callback_instructions(), 3u);
    const auto &inner = profile.totals()[index("inner")];
    EXPECT_EQ(inner.self, 4u);
    EXPECT_EQ(inner.callback_self, 2u);
    EXPECT_EQ(inner.callback_entries, 1u);

    std::ostringstream table;
    profile.write_table(table, "chains.elf");
    const std::string text = table.str();
    EXPECT_NE(text.find("Whole run (frame callbacks included): 8 instructions"), std::string::npos) << text;
    EXPECT_NE(text.find("Frame callbacks: 1 callbacks, 3 instructions (the engine counted 3)"), std::string::npos);
    // Sorted by instructions: inner (4) before outer (2) before _start (1).
    EXPECT_LT(text.find("inner"), text.find("outer"));
    EXPECT_LT(text.find("outer"), text.find("_start"));
}

}  // namespace
}  // namespace steerwell::sim
