/*
 * Loads GuestDebugInfo from small ELF programs and checks its answers against one another.
 * Function ranges come from the symbols, and source lines come from the line table, when there is
 * one. Each looked-up line must sit inside the function that holds its mark in the source. The
 * last tests load an image without line data and then input that must be refused with
 * DebugInfoError.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "coverage_test_support.h"
#include "guest_debug_info.h"

namespace steerwell::sim {
namespace {

using test::function_named;
using test::marked_line;
using test::program;

TEST(GuestDebugInfo, FunctionsFromTheSymbolsWithTheirRanges) {
    const GuestDebugInfo info = GuestDebugInfo::load(program("branches.elf"));
    const GuestFunction &steer = function_named(info, "steer");
    // A range is half-open: the last 4-byte instruction at high - 4 still belongs to steer, but
    // high does not. Pointers are compared, so function_named must return the element held by
    // info, not a copy.
    EXPECT_EQ(info.function_at(steer.low), &steer);
    EXPECT_EQ(info.function_at(steer.high - 4), &steer);
    EXPECT_NE(info.function_at(steer.high), &steer);
    // Assembly without .size reaches to the next symbol.
    const GuestFunction &read_status = function_named(info, "read_status");
    EXPECT_EQ(read_status.high, function_named(info, "finish").low);
    EXPECT_EQ(info.function_index_at(0x100), -1);
}

TEST(GuestDebugInfo, LineTableMapsTheMarkedLinesIntoTheirFunctions) {
    const GuestDebugInfo info = GuestDebugInfo::load(program("branches.elf"));
    ASSERT_TRUE(info.has_lines());
    for (const auto &[mark, function] : {std::pair{"left", "turn_left"}, std::pair{"right", "turn_right"},
                                         std::pair{"square", "square"}, std::pair{"test", "steer"},
                                         std::pair{"loop", "steer"}}) {
        SCOPED_TRACE(mark);
        const GuestFunction &f = function_named(info, function);
        // Without this flag a mark that matches no range would pass unnoticed, since the checks
        // below would not run.
        bool found = false;
        for (const LineRange &r : info.lines()) {
            if (r.line != marked_line(mark)) continue;
            found = true;
            EXPECT_GE(r.low, f.low);
            EXPECT_LE(r.high, f.high);
            const auto at = info.line_at(r.low);
            ASSERT_TRUE(at);
            EXPECT_EQ(at->line, r.line);
            EXPECT_EQ(std::filesystem::path(*at->file).filename(), "branches.c");
            EXPECT_TRUE(std::filesystem::path(*at->file).is_absolute());
        }
        EXPECT_TRUE(found);
    }
    // The assembly entry has no line table.
    EXPECT_FALSE(info.line_at(function_named(info, "_start").low));
}

TEST(GuestDebugInfo, ImageWithoutDwarfStillHasItsSymbols) {
    const GuestDebugInfo with = GuestDebugInfo::load(program("branches.elf"));
    const GuestDebugInfo without = GuestDebugInfo::load(program("branches_nodwarf.elf"));
    EXPECT_FALSE(without.has_lines());
    // Stops on a size mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(without.functions().size(), with.functions().size());
    for (size_t i = 0; i < with.functions().size(); ++i) {
        EXPECT_EQ(without.functions()[i].name, with.functions()[i].name);
        EXPECT_EQ(without.functions()[i].low, with.functions()[i].low);
    }
    EXPECT_EQ(without.code_word(with.functions()[0].low), with.code_word(with.functions()[0].low));
}

TEST(GuestDebugInfo, RefusesWhatIsNoElfFile) {
    const auto dir = std::filesystem::temp_directory_path() / "coverage_debug_info";
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before load opens it.
    std::ofstream(dir / "raw.bin") << "\x01\x02\x03 not an ELF file";
    EXPECT_THROW(GuestDebugInfo::load(dir / "raw.bin"), DebugInfoError);
    EXPECT_THROW(GuestDebugInfo::load(dir / "missing.elf"), DebugInfoError);
}

}  // namespace
}  // namespace steerwell::sim
