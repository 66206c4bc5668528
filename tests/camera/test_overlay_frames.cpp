// The overlay's frame callback on the real image (tests/target/images/overlay_frames_app): frames
// pass through byte for byte before the first show and after the close, and callbacks that land
// in the middle of PXR_Osd_Show leave both the application's pages and the composited frames
// right. Expected frames come from the host build of the same compositor.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "arm_engines.h"
#include "vexla.h"

#include "../target/images/overlay_frames_app.h"

using namespace steerwell::sim;

namespace {

constexpr unsigned kRate = 500;  // frames per second: a period of 200,000 instructions, twice a callback

Frame scene(uint64_t number) {
    Frame f;
    Camera::draw_test_scene(number, f);
    return f;
}

// The shown page after square `last` (-1: none) was drawn and shown.
std::vector<uint16_t> page_after(int last) {
    std::vector<uint16_t> page(OSD_PAGE_PIXELS, OSD_PIXEL_TRANSPARENT);
    for (int i = 0; i <= last; ++i) {
        const TAG_COLOR c = {kSquareColors[i % 3][0], kSquareColors[i % 3][1], kSquareColors[i % 3][2], 0};
        const auto pixel = static_cast<uint16_t>(PXR_Osd_Color_To_Pixel(&c));
        for (int y = square_y(i); y < square_y(i) + kSquare; ++y)
            for (int x = square_x(i); x < square_x(i) + kSquare; ++x) page[y * OSD_WIDTH + x] = pixel;
    }
    return page;
}

Frame composited(uint64_t number, const std::vector<uint16_t> &page) {
    Frame f = scene(number);
    Draw_2_Rgb_Pixel_On_Yuv(f.data(), page.data());
    return f;
}

struct Marker {
    uint32_t step = 0, a = 0, b = 0;
    uint64_t delivered = 0;
    uint64_t shown_number = 0;  // 0: no frame yet
    Frame shown{};
};

struct Sample {
    uint64_t number;
    Frame bytes;
};

// Boots the image with the camera at kRate and pauses every half period, keeping each new frame
// the callback left while the show loop (after marker 4, before marker 5) runs.
struct OverlayRun {
    explicit OverlayRun(ArmEngineKind kind) {
        model.set_trace(&trace);
        model.camera().set_rate(kRate);
        EngineConfig config;
        config.max_instructions = 2'000'000'000;
        engine = make_arm_engine(kind, model, config);
        engine->set_call_observer([this](const ServiceCall &c) {
            if (c.gate != OSAPI_GATE_GENERAL || c.number != OSAPI_SETRCICON) return;
            Marker m;
            m.step = c.args[0];
            m.a = c.args[1];
            m.b = c.args[2];
            m.delivered = engine->frame_stats().delivered;
            if (const Frame *f = model.shown_frame()) {
                m.shown_number = model.shown_frame_number();
                m.shown = *f;
            }
            markers.push_back(m);
        });
        engine->load_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "tests/target/images/overlay_frames_app.elf");
        const uint64_t step_ns = 1'000'000'000ull / kRate / 2;
        uint64_t deadline = step_ns;
        uint64_t last_number = 0;
        for (;;) {
            engine->set_deadline(deadline);
            result = engine->run();
            if (result.reason != StopReason::Paused) break;
            deadline += step_ns;
            const bool in_loop = markers.size() == 4;
            // The frame left at marker 4 belongs to the step before the loop.
            if (in_loop && last_number == 0) last_number = markers[3].shown_number;
            if (in_loop && model.shown_frame() && model.shown_frame_number() != last_number) {
                last_number = model.shown_frame_number();
                samples.push_back({last_number, *model.shown_frame()});
            }
        }
    }
    const Marker *marker(uint32_t step) const {
        for (const auto &m : markers)
            if (m.step == step) return &m;
        return nullptr;
    }

    TraceRecorder trace;
    RobotModel model;
    std::unique_ptr<ArmEngine> engine;
    std::vector<Marker> markers;
    std::vector<Sample> samples;
    RunResult result;
};

// One boot per engine for every test: the run is deterministic.
OverlayRun &boot(ArmEngineKind kind) {
    static std::unique_ptr<OverlayRun> runs[std::size(kArmEngineKinds)];
    auto &r = runs[static_cast<size_t>(kind)];
    if (!r) r = std::make_unique<OverlayRun>(kind);
    return *r;
}

class OverlayFrames : public ::testing::TestWithParam<ArmEngineKind> {
protected:
    OverlayRun &run() { return boot(GetParam()); }
};

TEST_P(OverlayFrames, TheImageRunsToItsEndWithoutAnOverrun) {
    ASSERT_EQ(run().result.reason, StopReason::Exit) << format_report(run().result);
    ASSERT_EQ(run().markers.size(), 5u);
    EXPECT_TRUE(run().trace.of_kind("frame_overrun").empty());
}

TEST_P(OverlayFrames, UntouchedBeforeTheFirstShowAndAfterTheClose) {
    const Marker *before_open = run().marker(1), *open = run().marker(2), *shown = run().marker(3),
                 *closed = run().marker(4);
    ASSERT_TRUE(before_open && open && shown && closed);
    EXPECT_EQ(before_open->delivered, 0u);
    EXPECT_EQ(before_open->shown_number, 0u);

    // Opened, never shown: the callback runs and passes every byte on.
    ASSERT_GE(open->delivered, 2u);
    ASSERT_NE(open->shown_number, 0u);
    EXPECT_TRUE(open->shown == scene(open->shown_number)) << "frame " << open->shown_number;

    // Shown once: the square is in, the rest as the host compositor gives it.
    ASSERT_GT(shown->delivered, open->delivered);
    EXPECT_FALSE(shown->shown == scene(shown->shown_number));
    EXPECT_TRUE(shown->shown == composited(shown->shown_number, page_after(0))) << "frame " << shown->shown_number;

    // Closed: a callback that still comes leaves the frame as the camera made it.
    ASSERT_GT(closed->delivered, shown->delivered);
    EXPECT_TRUE(closed->shown == scene(closed->shown_number)) << "frame " << closed->shown_number;
}

TEST_P(OverlayFrames, CallbacksInsideShowLeaveThePagesAndTheFramesIntact) {
    const Marker *closed = run().marker(4), *loop = run().marker(5);
    ASSERT_TRUE(closed && loop);
    EXPECT_EQ(loop->b, kShows);
    EXPECT_EQ(loop->a, 1u) << "a page changed under the application";
    // The loop is Show after Show: with this many frames, callbacks landed inside the page copy.
    const auto &samples = run().samples;
    ASSERT_GE(samples.size(), 50u);
    EXPECT_GE(loop->delivered - closed->delivered, samples.size());

    // Each frame is the camera's with page 'last' of the loop over it, never a mix of two pages;
    // pages only move forward.
    int last = -1;
    int pages_seen = 0;
    std::vector<uint16_t> page = page_after(last);
    for (const Sample &s : samples) {
        int k = last;
        std::vector<uint16_t> candidate = page;
        bool found = false;
        while (k < static_cast<int>(kShows)) {
            const Frame want = k < 0 ? scene(s.number) : composited(s.number, candidate);
            if (s.bytes == want) {
                found = true;
                break;
            }
            ++k;
            if (k < static_cast<int>(kShows)) candidate = page_after(k);
        }
        ASSERT_TRUE(found) << "frame " << s.number << " is no page of the loop at or after " << last;
        if (k != last) ++pages_seen;
        last = k;
        page = std::move(candidate);
    }
    EXPECT_GE(pages_seen, 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, OverlayFrames, ::testing::ValuesIn(kArmEngineKinds),
                         [](const auto &info) { return std::string(to_string(info.param)); });

}  // namespace
