/*
 * Builds trace events and searches them: a service call is turned into the generic event here, and
 * lookups scan linearly in the order things were added.
 */
#include "trace.h"

namespace steerwell::sim {

TraceEvent &TraceEvent::add(std::string key, TraceValue value) {
    fields.emplace_back(std::move(key), std::move(value));
    return *this;
}

const TraceValue *TraceEvent::find(const std::string &key) const {
    // When a name was added twice, the first one is found.
    for (const auto &[name, value] : fields) {
        if (name == key) return &value;
    }
    return nullptr;
}

TraceEvent service_event(const ServiceCall &call, const char *name) {
    TraceEvent ev;
    ev.time_ns = call.time_ns;
    ev.kind = "service";
    auto &f = ev.fields;
    f.reserve(7);
    f.emplace_back("gate", int64_t{call.gate});
    f.emplace_back("number", int64_t{call.number});
    f.emplace_back("name", std::string(name));
    f.emplace_back("args", std::vector<int64_t>{call.args[0], call.args[1], call.args[2], call.args[3]});
    f.emplace_back("guard", int64_t{call.guard});
    f.emplace_back("instructions", static_cast<int64_t>(call.instructions));
    f.emplace_back("result", int64_t{call.result});
    return ev;
}

std::vector<const TraceEvent *> TraceRecorder::of_kind(const std::string &kind) const {
    std::vector<const TraceEvent *> out;
    // The pointers lead into events_ itself, so a later record() may reallocate the vector and
    // leave them dangling; use them before recording more.
    for (const auto &e : events_) {
        if (e.kind == kind) out.push_back(&e);
    }
    return out;
}

}  // namespace steerwell::sim
