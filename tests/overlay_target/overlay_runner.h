// Runs the overlay job image in the emulator engine: one job per run, its frame read back, and
// the instructions the job's routine executed.
//
// NOTES
// - The count is exact: the instructions between the two marker calls of the job, less those of
//   the empty job (the call itself and the markers' stubs), so it is what the routine executes,
//   its return included.
// - Every run starts from a freshly loaded image, so no job sees another's state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image_loader.h"
#include "overlay_job.h"

namespace steerwell::overlay_target {

struct JobResult {
    bool ok = false;
    std::string report;          // why the run failed, when it did
    std::vector<uint8_t> frame;  // OVERLAY_FRAME_BYTES, as the routine left them
    uint64_t instructions = 0;   // the routine's, baseline subtracted
};

class OverlayRunner {
public:
    explicit OverlayRunner(const std::filesystem::path &image);

    // job.magic is set here; the frame is taken from job.frame_area + job.frame_offset.
    JobResult run(const OverlayJob &job);

private:
    JobResult run_raw(OverlayJob &job);

    sim::ProgramImage image_;
    uint64_t baseline_ = 0;
};

}  // namespace steerwell::overlay_target
