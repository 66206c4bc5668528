/*
 * Places a job at its fixed address in a new model and engine, runs the image, and reads the job
 * back for its frame. The constructor runs the empty job once and keeps its count, which run
 * subtracts from each later result. A job that cannot be placed, does not exit or lacks its
 * markers comes back as a report with ok false; a failed empty job throws, since no count could be
 * trusted without it.
 */
#include "overlay_runner.h"

#include <cstring>
#include <memory>

#include "OSAPI.h"
#include "engine.h"
#include "robot_model.h"

namespace steerwell::overlay_target {

OverlayRunner::OverlayRunner(const std::filesystem::path &image) : image_(sim::load_image_file(image)) {
    auto empty = std::make_unique<OverlayJob>();
    empty->kind = OVERLAY_JOB_EMPTY;
    const JobResult base = run_raw(*empty);
    if (!base.ok) throw sim::EngineError("the empty job does not run: " + base.report);
    baseline_ = base.instructions;
}

JobResult OverlayRunner::run(const OverlayJob &job) {
    // run_raw sets magic and done, so it gets a copy, on the heap because a job takes about 77 KB.
    auto copy = std::make_unique<OverlayJob>(job);
    JobResult r = run_raw(*copy);
    if (r.ok) r.instructions -= baseline_;
    return r;
}

JobResult OverlayRunner::run_raw(OverlayJob &job) {
    JobResult r;
    job.magic = OVERLAY_JOB_MAGIC;
    job.done = 0;
    sim::RobotModel model;
    sim::Engine engine(model);
    engine.load(image_);
    if (!engine.memory().write(OVERLAY_JOB_ADDRESS, &job, sizeof job)) {
        r.report = "cannot place the job in guest memory";
        return r;
    }
    std::vector<uint64_t> marks;
    engine.set_call_observer([&marks](const sim::ServiceCall &call) {
        if (call.gate == OSAPI_GATE_GENERAL && call.number == OSAPI_GETTIMER2) marks.push_back(call.instructions);
    });
    const sim::RunResult result = engine.run();
    auto back = std::make_unique<OverlayJob>();
    if (result.reason != sim::StopReason::Exit || !engine.memory().read(OVERLAY_JOB_ADDRESS, back.get(), sizeof *back)) {
        r.report = sim::format_report(result);
        return r;
    }
    if (back->done != 1 || marks.size() != 2) {
        r.report = "the job did not run to its end (" + std::to_string(marks.size()) + " markers)";
        return r;
    }
    const uint8_t *frame = back->frame_area + (job.frame_offset & 3);
    r.frame.assign(frame, frame + OVERLAY_FRAME_BYTES);
    r.instructions = marks[1] - marks[0];
    r.ok = true;
    return r;
}

}  // namespace steerwell::overlay_target
