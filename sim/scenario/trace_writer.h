// trace.jsonl: one JSON object per line, one line per trace event, written as the run goes so the
// file tells what happened even when the run ends in a fault.
//
// NOTES
// - Service calls, most of any trace, are written by record_service straight from the call:
//   integers and the service's name from the service table, formatted into a line on the stack,
//   the same bytes the general path writes for that event. A name that would need escaping (none
//   in the table) takes the general path.
// - Every other event goes through nlohmann::ordered_json (fields in the order given; invalid
//   UTF-8 replaced).
// - The stream has a buffer of its own (kBufferBytes); it is flushed when the sink is destroyed
//   and by flush(). A host crash loses at most one buffer of lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>

#include "trace.h"

namespace steerwell::sim {

class JsonLinesTrace : public TraceSink {
public:
    static constexpr size_t kBufferBytes = 64 * 1024;

    explicit JsonLinesTrace(const std::filesystem::path &path);
    bool ok() const { return static_cast<bool>(out_); }
    void record(const TraceEvent &event) override;
    void record_service(const ServiceCall &call, const char *name) override;
    void flush() { out_.flush(); }

private:
    std::unique_ptr<char[]> buffer_;  // declared before out_: the stream uses it until it closes
    std::ofstream out_;
};

}  // namespace steerwell::sim
