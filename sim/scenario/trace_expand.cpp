/*
 * Copies a JSON-lines trace line by line while keeping a short window of the latest service
 * records, and turns a repeat record into shifted copies of the window's tail. Parsing serves only
 * to classify a line and fill the window; copied lines go out as the text that was read, so their
 * formatting survives. An error is thrown when its line is reached, which leaves the output
 * written up to there.
 */
#include "trace_expand.h"

#include <deque>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace steerwell::sim {
namespace {

constexpr size_t kLongestPeriod = 64;  // more than any detector finds; older lines are not needed

int64_t field(const nlohmann::ordered_json &j, const char *name, int line) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number_integer()) {
        throw TraceExpandError("line " + std::to_string(line) + ": repeat record without a whole number \"" + name + "\"");
    }
    return it->get<int64_t>();
}

}  // namespace

uint64_t expand_trace(const std::filesystem::path &in_path, const std::filesystem::path &out_path) {
    std::ifstream in(in_path, std::ios::binary);
    if (!in) throw TraceExpandError("cannot read " + in_path.string());
    std::ofstream out(out_path, std::ios::binary);
    if (!out) throw TraceExpandError("cannot write " + out_path.string());
    std::deque<nlohmann::ordered_json> services;  // the last service lines, oldest first
    std::string text;
    uint64_t expanded = 0;
    for (int line = 1; std::getline(in, text); ++line) {
        // With exceptions off, a line that is not JSON parses to a discarded value; its kind is
        // then empty and it is copied like any other line.
        const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
        const bool is_object = !j.is_discarded() && j.is_object();
        const std::string kind = is_object && j.contains("kind") && j["kind"].is_string() ? j["kind"].get<std::string>() : "";
        if (kind == "service") {
            services.push_back(j);
            if (services.size() > kLongestPeriod) services.pop_front();
        }
        if (kind != "repeat") {
            out << text << '\n';
            continue;
        }
        const int64_t calls_per_period = field(j, "period_calls", line), periods = field(j, "periods", line);
        const int64_t period_ns = field(j, "period_ns", line), period_instructions = field(j, "period_instructions", line);
        // The sign is tested before the cast, as a negative count would become a huge size_t. A
        // period longer than kLongestPeriod fails here too, since the window never holds that
        // many.
        if (calls_per_period <= 0 || periods < 0 || static_cast<size_t>(calls_per_period) > services.size()) {
            throw TraceExpandError("line " + std::to_string(line) + ": repeat record without its " +
                                   std::to_string(calls_per_period) + " service lines before it");
        }
        if (!j.value("written", true)) continue;
        const size_t first = services.size() - static_cast<size_t>(calls_per_period);
        // With period_calls 2, periods 3, period_ns 1000 and window times 100 and 600, this writes
        // 1100, 1600, 2100, 2600, 3100, 3600 and adds 6 to expanded.
        for (int64_t k = 1; k <= periods; ++k) {
            for (size_t i = first; i < services.size(); ++i) {
                nlohmann::ordered_json c = services[i];
                c["t_ns"] = c["t_ns"].get<int64_t>() + k * period_ns;
                c["instructions"] = c["instructions"].get<int64_t>() + k * period_instructions;
                out << c.dump() << '\n';
                ++expanded;
            }
        }
        // The expanded lines are the ones a later record repeats from, should one follow at once.
        for (size_t i = first; i < first + static_cast<size_t>(calls_per_period); ++i) {
            services[i]["t_ns"] = services[i]["t_ns"].get<int64_t>() + periods * period_ns;
            services[i]["instructions"] = services[i]["instructions"].get<int64_t>() + periods * period_instructions;
        }
    }
    // Buffered output may fail only when it reaches the file, so success is decided after the
    // flush.
    if (!out.flush()) throw TraceExpandError("cannot write " + out_path.string());
    return expanded;
}

}  // namespace steerwell::sim
