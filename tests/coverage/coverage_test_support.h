// Shared by the coverage tests: the test programs and the lines the branches program marks.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "guest_debug_info.h"

namespace steerwell::sim::test {

inline std::string program(const std::string &name) { return std::string(COVERAGE_PROGRAM_DIR) + "/" + name; }
inline std::string program_source(const std::string &name) { return std::string(COVERAGE_SOURCE_DIR) + "/" + name; }

// The line that carries "mark:NAME" in the branches program.
inline uint32_t marked_line(const std::string &name) {
    std::ifstream in(program_source("branches.c"));
    std::string text;
    for (uint32_t n = 1; std::getline(in, text); ++n) {
        const auto at = text.find("mark:" + name + " ");
        if (at != std::string::npos) return n;
    }
    throw std::runtime_error("no mark:" + name);
}

inline const GuestFunction &function_named(const GuestDebugInfo &info, const std::string &name) {
    for (const GuestFunction &f : info.functions())
        if (f.name == name) return f;
    throw std::runtime_error("no function " + name);
}

// DA records of a tracefile: line -> count (one source file expected).
inline std::map<uint32_t, uint64_t> line_counts(const std::string &tracefile) {
    std::map<uint32_t, uint64_t> counts;
    std::istringstream in(tracefile);
    std::string text;
    while (std::getline(in, text)) {
        unsigned line = 0;
        unsigned long long count = 0;
        if (std::sscanf(text.c_str(), "DA:%u,%llu", &line, &count) == 2) counts[line] = count;
    }
    return counts;
}

}  // namespace steerwell::sim::test
