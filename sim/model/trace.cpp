#include "trace.h"

namespace steerwell::sim {

TraceEvent &TraceEvent::add(std::string key, TraceValue value) {
    fields.emplace_back(std::move(key), std::move(value));
    return *this;
}

const TraceValue *TraceEvent::find(const std::string &key) const {
    for (const auto &[name, value] : fields) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::vector<const TraceEvent *> TraceRecorder::of_kind(const std::string &kind) const {
    std::vector<const TraceEvent *> out;
    for (const auto &e : events_) {
        if (e.kind == kind) out.push_back(&e);
    }
    return out;
}

}  // namespace steerwell::sim
