// Line coverage of the guest: executed blocks of code gathered during a run, written out as an
// lcov tracefile against the image's line table.
//
// NOTES
// - A block is an address range the engine ran as one piece, with how often. An instruction's
//   count is the sum over the blocks that hold it (an emulator may translate overlapping blocks
//   when code jumps into the middle of one).
// - A line's count is the largest count of an instruction attributed to it: a line whose code
//   the compiler split into pieces counts how often its busiest piece ran, not the sum.
// - A conditionally executed instruction counts as run when its block ran (the engines see
//   blocks, not condition codes), so a line made of skipped conditional instructions inside a
//   block that ran shows as executed.
// - The tracefile has one SF record per source file with FN/FNDA (a function's count: how often
//   its first instruction ran), FNF/FNH, DA, LF/LH. Only files under source_root (the
//   repository) are written, relative to it: code from elsewhere (the toolchain's libgcc, built
//   on another machine) has no source here to show. An empty source_root keeps every file under
//   the name libdw gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>

#include "guest_debug_info.h"

namespace steerwell::sim {

class LineCoverage {
public:
    void add_block(uint32_t address, uint32_t size, uint64_t count = 1) {
        if (size) counts_[(uint64_t{address} << 32) | size] += count;
    }
    // Code that ran at least once, how often unknown (an engine that reports translations): counts
    // 1 however often it is reported.
    void mark_block(uint32_t address, uint32_t size) {
        if (size) counts_[(uint64_t{address} << 32) | size] = 1;
    }
    bool empty() const { return counts_.empty(); }

    // A source file's name in the tracefile: relative to the root; none for a file outside it. An
    // empty root keeps every name.
    static std::optional<std::string> tracefile_name(const std::string &file, const std::filesystem::path &root);

    // Writes the tracefile (test name: the TN record, may be empty). Needs a line table.
    void write_lcov(std::ostream &out, const GuestDebugInfo &info, const std::string &test_name,
                    const std::filesystem::path &source_root) const;

private:
    std::unordered_map<uint64_t, uint64_t> counts_;  // address << 32 | size -> times run
};

}  // namespace steerwell::sim
