#include "trace_writer.h"

#include <nlohmann/json.hpp>

namespace steerwell::sim {

JsonLinesTrace::JsonLinesTrace(const std::filesystem::path &path) : out_(path, std::ios::binary | std::ios::trunc) {}

void JsonLinesTrace::record(const TraceEvent &event) {
    // ordered_json keeps "t_ns" and "kind" first and the fields in the order the model gave them.
    nlohmann::ordered_json line;
    line["t_ns"] = event.time_ns;
    line["kind"] = event.kind;
    for (const auto &[key, value] : event.fields) {
        std::visit([&, &key = key](const auto &v) { line[key] = v; }, value);
    }
    out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace steerwell::sim
