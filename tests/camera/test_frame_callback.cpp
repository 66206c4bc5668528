// The frame callback as an interrupt: an application checks its registers and flags in a loop
// while callbacks that clobber everything interrupt it; callbacks that run long, never return or
// fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "OSAPI.h"
#include "arm_engines.h"

using namespace steerwell::sim;

namespace {

constexpr uint32_t kReport = OSAPI_SETRCICON;
constexpr uint32_t kBad = 0xBAD;

// 1000 frames a second at 100 MHz: a period of 100,000 instructions.
struct CameraRun {
    CameraRun(ArmEngineKind kind, const std::string &name, EngineConfig config = {}) {
        model.set_trace(&trace);
        model.camera().set_rate(1000);
        config.max_instructions = 50'000'000;
        engine = make_arm_engine(kind, model, config);
        engine->set_call_observer([this](const ServiceCall &c) {
            if (c.gate == OSAPI_GATE_GENERAL && c.number == kReport) reports.push_back(c);
        });
        engine->load_file(std::string(CAMERA_PROGRAM_DIR) + "/frames_" + name + ".elf");
        result = engine->run();
    }
    int64_t field(const TraceEvent &e, const char *name) { return std::get<int64_t>(*e.find(name)); }

    TraceRecorder trace;
    RobotModel model;
    std::unique_ptr<ArmEngine> engine;
    std::vector<ServiceCall> reports;
    RunResult result;
};

// Every test on both ARM engines.
class FrameCallback : public ::testing::TestWithParam<ArmEngineKind> {};

TEST_P(FrameCallback, InterruptsTheApplicationAndLeavesEveryRegisterAndFlag) {
    CameraRun run(GetParam(), "interrupt");
    ASSERT_EQ(run.result.reason, StopReason::Exit) << format_report(run.result);
    ASSERT_EQ(run.reports.size(), 3u);
    for (const auto &r : run.reports) EXPECT_NE(r.args[0], kBad) << "a register or flag changed under the app";

    // ~1.8M instructions of checked rounds: about 18 periods, every one a callback.
    const uint32_t during = run.reports[0].args[0];
    EXPECT_GE(during, 15u);
    EXPECT_LE(during, 22u);
    EXPECT_EQ(run.engine->frame_stats().delivered, during);
    EXPECT_EQ(run.reports[1].args[0], during) << "callbacks after OSAPI_FreeVideoProc";

    // The callback's arguments: the frame outside the image and its stack, 160 x 120.
    EXPECT_EQ(run.reports[2].args[0], kFrameAddress);
    EXPECT_EQ(run.reports[2].args[1], 160u);
    EXPECT_EQ(run.reports[2].args[2], 120u);
    EXPECT_LT(run.reports[2].args[3], kStackTop);
    EXPECT_EQ(run.reports[2].args[3] % 8, 0u);

    // The frame as the callback left it: its mark in the first word, the camera's picture after.
    const Frame *shown = run.model.shown_frame();
    ASSERT_NE(shown, nullptr);
    uint32_t mark = 0;
    std::memcpy(&mark, shown->data(), 4);
    EXPECT_EQ(mark, during);
    Frame scene;
    Camera::draw_test_scene(run.model.shown_frame_number(), scene);
    EXPECT_TRUE(std::equal(scene.begin() + 4, scene.end(), shown->begin() + 4));

    // Per frame in the trace: number and instruction count (the callback has 26 instructions).
    const auto frames = run.trace.of_kind("frame");
    ASSERT_EQ(frames.size(), during);
    for (const TraceEvent *e : frames) EXPECT_EQ(run.field(*e, "instructions"), 26);
    EXPECT_EQ(run.engine->frame_stats().instructions_max, 26u);
    EXPECT_TRUE(run.trace.of_kind("frame_overrun").empty());
}

TEST_P(FrameCallback, FramesArriveAtTheCameraRateOfVirtualTime) {
    CameraRun run(GetParam(), "interrupt");
    const auto frames = run.trace.of_kind("frame");
    ASSERT_GE(frames.size(), 3u);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(run.field(*frames[i], "number"), run.field(*frames[i - 1], "number") + 1);
        const int64_t gap = frames[i]->time_ns - frames[i - 1]->time_ns;
        EXPECT_NEAR(static_cast<double>(gap), 1e6, 2e4) << "frame " << i;  // one period, within a block or two
    }
}

TEST_P(FrameCallback, NoFramesWhenDeliveryIsOff) {
    EngineConfig config;
    config.deliver_frames = false;
    CameraRun run(GetParam(), "interrupt", config);
    ASSERT_EQ(run.result.reason, StopReason::Exit);
    EXPECT_EQ(run.reports[0].args[0], 0u);
    EXPECT_EQ(run.model.shown_frame(), nullptr);
}

TEST_P(FrameCallback, OneThatNeverReturnsEndsTheRunAsAFrameOverrun) {
    CameraRun run(GetParam(), "never_returns");
    ASSERT_EQ(run.result.reason, StopReason::GuestFault) << format_report(run.result);
    EXPECT_EQ(run.result.fault, FaultKind::FrameOverrun);
    EXPECT_NE(run.result.message.find("has not returned after"), std::string::npos) << run.result.message;
    EXPECT_TRUE(run.engine->in_frame_callback());
    // Four periods of 100,000 instructions after the frame fell due.
    EXPECT_NEAR(static_cast<double>(run.result.instructions), 1e5 + 4e5, 200);  // less the attach call's time
}

TEST_P(FrameCallback, LongCallbacksAreTracedAndEndTheRunPastTheLimit) {
    EngineConfig config;
    config.max_frame_overruns = 3;
    CameraRun run(GetParam(), "slow", config);
    ASSERT_EQ(run.result.reason, StopReason::GuestFault) << format_report(run.result);
    EXPECT_EQ(run.result.fault, FaultKind::FrameOverrun);
    const auto overruns = run.trace.of_kind("frame_overrun");
    ASSERT_EQ(overruns.size(), 4u);
    for (const TraceEvent *e : overruns) {
        EXPECT_EQ(run.field(*e, "instructions"), 150'002);  // the load, 75,000 rounds of two, the return
        EXPECT_EQ(run.field(*e, "period_instructions"), 100'000);
    }
    EXPECT_EQ(run.engine->frame_stats().overruns, 4u);
    EXPECT_FALSE(run.engine->in_frame_callback());
}

TEST_P(FrameCallback, AFaultInsideIsAGuestFaultAtItsInstruction) {
    CameraRun run(GetParam(), "faulting");
    ASSERT_EQ(run.result.reason, StopReason::GuestFault) << format_report(run.result);
    EXPECT_EQ(run.result.fault, FaultKind::UnmappedRead);
    ASSERT_TRUE(run.result.fault_address);
    EXPECT_EQ(*run.result.fault_address, 8u);
    EXPECT_GE(run.result.pc, 0x200000u);
}

INSTANTIATE_TEST_SUITE_P(Engines, FrameCallback, ::testing::ValuesIn(kArmEngineKinds),
                         [](const auto &info) { return std::string(to_string(info.param)); });

}  // namespace
