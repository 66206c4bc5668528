// Trace events: every service call and every change of a device, each with its virtual time.
//
// NOTES
// - The model only emits events; a front end decides where they go (the CLI writes JSON Lines,
//   tests keep them in memory). No sink installed: events are dropped.
// - Fields keep the order in which they were added, so a written trace reads the same every run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void record(const TraceEvent &event) = 0;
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
