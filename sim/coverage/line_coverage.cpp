/*
 * Converts the gathered block counts into an lcov tracefile. flatten() turns overlapping blocks
 * into sorted, disjoint ranges, and count_over() searches these for each line range and function
 * start. write_lcov() groups the results by the name tracefile_name() returns, so files that
 * resolve to one name share a record, and then prints the records in name order.
 */
#include "line_coverage.h"

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

namespace steerwell::sim {
namespace {

// Address ranges of constant instruction count, from the blocks' overlapping ranges.
struct CountedRange {
    uint32_t low, high;
    uint64_t count;
};

// Sweeps over block starts and ends with a running sum. A block at 0x100 of size 0x10 run 3 times
// and one at 0x108 of size 8 run twice give [0x100, 0x108) with 3 and [0x108, 0x110) with 5.
std::vector<CountedRange> flatten(const std::unordered_map<uint64_t, uint64_t> &blocks) {
    std::vector<std::pair<uint64_t, int64_t>> edges;  // address, count change
    edges.reserve(blocks.size() * 2);
    for (const auto &[key, count] : blocks) {
        const uint64_t low = key >> 32, high = low + (key & 0xFFFFFFFFu);
        edges.emplace_back(low, static_cast<int64_t>(count));
        edges.emplace_back(high, -static_cast<int64_t>(count));
    }
    std::sort(edges.begin(), edges.end());
    std::vector<CountedRange> ranges;
    int64_t running = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        running += edges[i].second;
        // Of several edges at one address only the last may emit a range, once the sum includes
        // them all. A sum of 0 is a gap between blocks and gets no range.
        if (i + 1 < edges.size() && running > 0 && edges[i + 1].first > edges[i].first) {
            ranges.push_back({static_cast<uint32_t>(edges[i].first), static_cast<uint32_t>(edges[i + 1].first),
                              static_cast<uint64_t>(running)});
        }
    }
    return ranges;
}

// The largest count over [low, high).
uint64_t count_over(const std::vector<CountedRange> &ranges, uint32_t low, uint32_t high) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), low,
                               [](uint32_t a, const CountedRange &r) { return a < r.low; });
    // The range before the first one starting past low may still reach into [low, high). For
    // [0x104, 0x10C) the search finds 0x108 and steps back to 0x100. One step is enough because
    // ranges are disjoint.
    if (it != ranges.begin()) --it;
    uint64_t most = 0;
    for (; it != ranges.end() && it->low < high; ++it)
        if (it->high > low) most = std::max(most, it->count);
    return most;
}

}  // namespace

std::optional<std::string> LineCoverage::tracefile_name(const std::string &file, const std::filesystem::path &root) {
    if (root.empty()) return file;
    const std::filesystem::path path = std::filesystem::path(file).lexically_normal();
    if (!path.is_absolute()) return std::nullopt;  // relative to a folder of another machine's build
    const std::filesystem::path relative = path.lexically_relative(root.lexically_normal());
    // The result is empty when the root is relative while the path is absolute. Under /repo,
    // /repo/src/../lib/a.c gives lib/a.c, while /opt/x.c gives ../opt/x.c and is dropped.
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative.string();
}

void LineCoverage::write_lcov(std::ostream &out, const GuestDebugInfo &info, const std::string &test_name,
                              const std::filesystem::path &source_root) const {
    const std::vector<CountedRange> ranges = flatten(counts_);
    struct FileRecord {
        std::map<uint32_t, uint64_t> lines;  // line -> count
        std::vector<std::pair<uint32_t, const GuestFunction *>> functions;
        std::vector<uint64_t> function_counts;
    };
    std::map<std::string, FileRecord> records;  // by tracefile name: one SF each
    std::vector<std::optional<std::string>> names;
    names.reserve(info.files().size());
    for (const std::string &f : info.files()) names.push_back(tracefile_name(f, source_root));

    for (const LineRange &r : info.lines()) {
        if (!names[r.file]) continue;
        // Indexing creates the line with count 0, so code that did not run still gets a DA record.
        uint64_t &count = records[*names[r.file]].lines[r.line];
        count = std::max(count, count_over(ranges, r.low, r.high));
    }
    for (const GuestFunction &f : info.functions()) {
        const auto line = info.line_at(f.low);
        if (!line) continue;  // no line table for it (assembly without -g)
        const auto name = tracefile_name(*line->file, source_root);
        if (!name) continue;
        FileRecord &record = records[*name];
        record.functions.emplace_back(line->line, &f);
        // One byte at the function's start is enough to pick its first instruction. The count is
        // pushed in step with functions, since the output loop pairs them by index.
        record.function_counts.push_back(count_over(ranges, f.low, f.low + 1));
    }

    for (const auto &[name, record] : records) {
        out << "TN:" << test_name << "\nSF:" << name << "\n";
        size_t hit = 0;
        for (const auto &[line, f] : record.functions) out << "FN:" << line << "," << f->symbol << "\n";
        for (size_t i = 0; i < record.functions.size(); ++i) {
            out << "FNDA:" << record.function_counts[i] << "," << record.functions[i].second->symbol << "\n";
            hit += record.function_counts[i] > 0;
        }
        out << "FNF:" << record.functions.size() << "\nFNH:" << hit << "\n";
        hit = 0;
        for (const auto &[line, count] : record.lines) {
            out << "DA:" << line << "," << count << "\n";
            hit += count > 0;
        }
        out << "LF:" << record.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
    }
}

}  // namespace steerwell::sim
