// trace.jsonl: one JSON object per line, one line per trace event, written as the run goes so the
// file tells what happened even when the run ends in a fault.
#pragma once

#include <filesystem>
#include <fstream>

#include "trace.h"

namespace steerwell::sim {

class JsonLinesTrace : public TraceSink {
public:
    explicit JsonLinesTrace(const std::filesystem::path &path);
    bool ok() const { return static_cast<bool>(out_); }
    void record(const TraceEvent &event) override;

private:
    std::ofstream out_;
};

}  // namespace steerwell::sim
