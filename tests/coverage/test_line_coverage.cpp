/*
 * Feeds executed blocks into LineCoverage and reads the result back from the lcov tracefile it
 * writes. The fixture's debug info turns instruction addresses into lines and functions, while
 * marks in the C source stand in for line numbers. Counts are kept per instruction and reduced to
 * one figure per line on writing, and that is what most of the block tests pin down.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "coverage_test_support.h"
#include "line_coverage.h"

namespace steerwell::sim {
namespace {

using test::function_named;
using test::line_counts;
using test::marked_line;
using test::program;

class LineCoverageTest : public ::testing::Test {
protected:
    std::string tracefile(const LineCoverage &coverage, const std::string &root = COVERAGE_SOURCE_DIR) {
        std::ostringstream out;
        coverage.write_lcov(out, info, "unit", root);
        return out.str();
    }
    // Gives the first range of the marked line, though a line may have several. The exception
    // makes the test fail if there is none.
    const LineRange &range_of(const std::string &mark) {
        for (const LineRange &r : info.lines())
            if (r.line == marked_line(mark)) return r;
        throw std::runtime_error("no range");
    }
    GuestDebugInfo info = GuestDebugInfo::load(program("branches.elf"));
};

TEST_F(LineCoverageTest, NothingRunMarksEveryLineAndFunctionUnrun) {
    const std::string text = tracefile(LineCoverage{});
    EXPECT_NE(text.find("SF:branches.c\n"), std::string::npos);
    EXPECT_NE(text.find("FN:"), std::string::npos);
    EXPECT_NE(text.find("FNDA:0,turn_left\n"), std::string::npos);
    EXPECT_NE(text.find("FNH:0\n"), std::string::npos);
    EXPECT_NE(text.find("LH:0\n"), std::string::npos);
    const auto counts = line_counts(text);
    for (const char *mark : {"left", "right", "square", "test", "call-left", "call-right", "loop"}) {
        // A line that was not run must be present with count 0, which differs from a line missing
        // from the file. Stopping here also keeps at() from throwing on a missing key.
        ASSERT_TRUE(counts.count(marked_line(mark))) << mark;
        EXPECT_EQ(counts.at(marked_line(mark)), 0u) << mark;
    }
    // Functions of the assembly entry have no lines: no FN record.
    EXPECT_EQ(text.find("read_status"), std::string::npos);
}

TEST_F(LineCoverageTest, BlockMarksItsFunctionsLinesWithItsCount) {
    LineCoverage coverage;
    const GuestFunction &left = function_named(info, "turn_left");
    // The arguments are start address, size in bytes and run count, so this one block covers all
    // of turn_left as if run twice.
    coverage.add_block(left.low, left.high - left.low, 2);
    const std::string text = tracefile(coverage);
    const auto counts = line_counts(text);
    EXPECT_EQ(counts.at(marked_line("left")), 2u);
    EXPECT_EQ(counts.at(marked_line("right")), 0u);
    EXPECT_EQ(counts.at(marked_line("test")), 0u);
    EXPECT_NE(text.find("FNDA:2,turn_left\n"), std::string::npos);
    EXPECT_NE(text.find("FNDA:0,turn_right\n"), std::string::npos);
    EXPECT_NE(text.find("FNH:1\n"), std::string::npos);
}

TEST_F(LineCoverageTest, OverlappingBlocksAddUpPerInstructionAndALineTakesItsBusiestOne) {
    const LineRange &r = range_of("square");
    // Two 4-byte instructions are needed, as the second block starts at r.low + 4.
    ASSERT_GE(r.high - r.low, 8u);
    LineCoverage coverage;
    coverage.add_block(r.low, r.high - r.low, 1);  // the whole line once
    coverage.add_block(r.low + 4, 4, 5);           // a block entered in its middle, five times
    coverage.add_block(r.low, 4, 2);               // the same start, another size
    // The first instruction ran 1 + 2 = 3 times and the second 1 + 5 = 6 times. The line takes the
    // larger, 6, not the sum of 9.
    EXPECT_EQ(line_counts(tracefile(coverage)).at(r.line), 6u);
}

TEST_F(LineCoverageTest, TranslatedCodeCountsOnceHoweverOftenReported) {
    const GuestFunction &left = function_named(info, "turn_left");
    LineCoverage coverage;
    // Marks the function one instruction at a time, each twice. The expected count is 1, since
    // mark_block records that code was reached and not how often.
    for (uint32_t a = left.low; a < left.high; a += 4) {
        coverage.mark_block(a, 4);
        coverage.mark_block(a, 4);  // translated again after its code was invalidated
    }
    const auto counts = line_counts(tracefile(coverage));
    EXPECT_EQ(counts.at(marked_line("left")), 1u);
    EXPECT_EQ(counts.at(marked_line("right")), 0u);
}

TEST_F(LineCoverageTest, OnlyFilesUnderTheSourceRootAreWritten) {
    // With every source file filtered out the output is wholly empty, without even a header
    // record.
    EXPECT_EQ(tracefile(LineCoverage{}, "/nonexistent-root"), "");
    // Without a root every file keeps its full name.
    const std::string text = tracefile(LineCoverage{}, "");
    EXPECT_NE(text.find("SF:" + std::string(COVERAGE_SOURCE_DIR) + "/branches.c\n"), std::string::npos);
}

}  // namespace
}  // namespace steerwell::sim
