// A trace with its fast-forward "repeat" records written out as the calls they stand for: the
// trace the same run makes with --exact, for tools that want every call.
//
// NOTES
// - A repeat record follows the period_calls "service" lines of the watched period it repeats
//   (repeatable calls write no other event). Expanding it writes those lines again periods
//   times, each period's times and instruction counts moved on by period_ns and
//   period_instructions; a record with "written": false stands for calls past the trace's
//   limit and expands to nothing. Every other line is copied as it is.
// - Exact for a core clock with a whole number of nanoseconds an instruction (the default
//   100 MHz); with another clock a call's time may differ by a nanosecond from --exact's.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace steerwell::sim {

class TraceExpandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes in's expansion to out; returns the number of calls written for repeat records. Throws
// TraceExpandError on a file it cannot read or write, or a repeat record without its period.
uint64_t expand_trace(const std::filesystem::path &in, const std::filesystem::path &out);

}  // namespace steerwell::sim
