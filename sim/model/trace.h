// Trace events: every service call and every change of a device, each with its virtual time.
//
// NOTES
// - The model only emits events; a front end decides where they go (the CLI writes JSON Lines,
//   tests keep them in memory). No sink installed: events are dropped.
// - Fields keep the order in which they were added, so a written trace reads the same every run.
// - Service calls are most of a trace, so they reach a sink through record_service with the call
//   itself, no TraceEvent built. The default builds the "service" event (service_event) and hands
//   it to record; a sink that writes the fixed shape directly overrides it and must write the
//   same fields in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "service_call.h"

namespace steerwell::sim {

using TraceValue = std::variant<bool, int64_t, std::string, std::vector<int64_t>>;

struct TraceEvent {
    uint64_t time_ns = 0;
    std::string kind;  // "service", "unimplemented", "motor", "lamp", "led", "card", ...
    std::vector<std::pair<std::string, TraceValue>> fields;

    TraceEvent &add(std::string key, TraceValue value);
    // The field's value, or nullptr when the event has none of that name.
    const TraceValue *find(const std::string &key) const;
};

// The "service" event of an answered call, at the call's time: gate, number, name, args (the
// four argument words), guard, instructions, result.
TraceEvent service_event(const ServiceCall &call, const char *name);

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void record(const TraceEvent &event) = 0;
    // One answered call; name is the service's name from the service table.
    virtual void record_service(const ServiceCall &call, const char *name) { record(service_event(call, name)); }
};

// Keeps every event in memory: for tests and short runs.
class TraceRecorder : public TraceSink {
public:
    void record(const TraceEvent &event) override { events_.push_back(event); }
    const std::vector<TraceEvent> &events() const { return events_; }
    std::vector<const TraceEvent *> of_kind(const std::string &kind) const;

private:
    std::vector<TraceEvent> events_;
};

}  // namespace steerwell::sim
