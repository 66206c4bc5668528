// A served session driven by a fake wall clock: the page's input reaches the model between slices,
// pacing follows the wall clock and the speed, and the recording replays to the same final state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "live_session.h"
#include "scenario.h"
#include "session_recording.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

using Clock = LiveSession::Clock;

PageInput key(uint32_t bit, bool down) { return {PageInput::Kind::Key, bit, down}; }
PageInput simple(PageInput::Kind k) { return {k}; }

// One tick does at most a bounded amount of work; ticks at the same wall time finish the slices.
void tick_until_done(LiveSession &s, Clock::time_point now) {
    for (uint64_t before = UINT64_MAX; before != s.run().now_ns();) {
        before = s.run().now_ns();
        ASSERT_TRUE(s.tick(now));
    }
}

TEST(SessionRecording, StepsAtTheirInstantsAndTheEnd) {
    const fs::path pictures = fs::path(SERVE_TEST_WORK) / "pictures";
    fs::create_directories(pictures);  // the scenario reader checks the folder is there
    SessionRecording rec("try", "app.elf");
    rec.keys(0, 32, 1'000);
    rec.keys(32, 32 | 4, 1'000);    // a second key at the same instant: no wait between
    rec.keys(32 | 4, 64, 5'000);    // releases first, then the new hold
    rec.button(true, 7'000);
    rec.camera(pictures, 9'000);
    RecordedEnd end;
    end.motors_open = true;
    end.left = 8000;
    end.right = -8000;
    end.lamp = true;
    end.log_lines = 3;
    end.frames_shown = 4;
    const Scenario sc = parse_scenario_text(rec.scenario_text(end, 12'000));
    EXPECT_EQ(sc.name, "try");
    std::vector<std::pair<StepKind, uint64_t>> got;
    for (const ScenarioStep &st : sc.steps) got.emplace_back(st.kind, st.value);
    using S = StepKind;
    const std::vector<std::pair<StepKind, uint64_t>> want{
        {S::wait, 1'000}, {S::hold, 32},    {S::hold, 4},    {S::wait, 4'000},           {S::release, 36},
        {S::hold, 64},    {S::wait, 2'000}, {S::button, 1},  {S::wait, 2'000},           {S::camera_pictures, 0},
        {S::wait, 3'000}, {S::expect, 0}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << "step " << i;
        if (want[i].first != S::camera_pictures && want[i].first != S::expect) {
            EXPECT_EQ(got[i].second, want[i].second) << "step " << i;
        }
    }
    EXPECT_EQ(fs::path(sc.texts.at(sc.steps[9].index)), fs::absolute(pictures));
    const Expectation &e = sc.expectations.at(sc.steps.back().index);
    EXPECT_EQ(e.motors->left, 8000);
    EXPECT_EQ(e.motors->right, -8000);
    EXPECT_EQ(e.motors->open, true);
    EXPECT_EQ(e.lamp, true);
    EXPECT_EQ(e.led, false);
    EXPECT_EQ(e.log_lines, 3u);
    EXPECT_EQ(e.frames_shown, 4u);
    EXPECT_FALSE(rec.inexact());
    rec.camera({}, 13'000);
    EXPECT_TRUE(rec.inexact());
}

// Every engine: the JIT and the Unicorn engine on the image, and the native engine.
enum class Engine { Jit, Unicorn, Native };

class LiveSessionTest : public ::testing::TestWithParam<Engine> {
protected:
    ServeOptions options(const std::string &name) {
        ServeOptions o;
        o.run.native = GetParam() == Engine::Native;
        o.run.arm_engine = GetParam() == Engine::Unicorn ? ArmEngineKind::Unicorn : ArmEngineKind::Jit;
        o.run.image = o.run.native ? SERVE_TEST_NATIVE : SERVE_TEST_IMAGE;
        o.run.out = fs::path(SERVE_TEST_WORK) / (name + "-" + std::to_string(int(GetParam())));
        o.record = o.run.out / "session.yaml";
        return o;
    }
};

TEST_P(LiveSessionTest, PacedToTheWallClockTimesTheSpeed) {
    LiveSession s(options("pace"));
    const Clock::time_point t0 = Clock::now();
    tick_until_done(s, t0 + std::chrono::milliseconds(100));
    const uint64_t at_100ms = s.run().now_ns();
    EXPECT_GE(at_100ms, 100'000'000u);
    EXPECT_LT(at_100ms, 120'000'000u);  // the anchor was taken a little before t0
    s.apply({PageInput::Kind::Speed, 0, false, 4}, t0 + std::chrono::milliseconds(100));
    tick_until_done(s, t0 + std::chrono::milliseconds(150));  // 50 ms of wall at 4x
    EXPECT_GE(s.run().now_ns(), at_100ms + 200'000'000u);
    EXPECT_LT(s.run().now_ns(), at_100ms + 201'000'000u);

    s.apply(simple(PageInput::Kind::Pause), t0 + std::chrono::milliseconds(150));
    const uint64_t paused_at = s.run().now_ns();
    s.tick(t0 + std::chrono::seconds(5));
    EXPECT_EQ(s.run().now_ns(), paused_at);
    EXPECT_TRUE(s.state()["paused"].get<bool>());
    s.apply(simple(PageInput::Kind::Step), t0 + std::chrono::seconds(5));
    EXPECT_GE(s.run().now_ns(), paused_at + LiveSession::kSlice_ns);
    EXPECT_LT(s.run().now_ns(), paused_at + LiveSession::kSlice_ns + 1'000'000);
    EXPECT_EQ(s.apply(simple(PageInput::Kind::Resume), t0 + std::chrono::seconds(5)), "");
    EXPECT_EQ(s.apply(simple(PageInput::Kind::Resume), t0 + std::chrono::seconds(5)), "already running");
}

// The lamp key held for a stretch toggles the lamp about once a millisecond, so the final lamp
// depends on the exact instants of the hold and the release: a replay that acted a little later
// or earlier would see the other state (or another log) soon enough.
TEST_P(LiveSessionTest, RecordingReplaysToTheSameFinalState) {
    ServeOptions o = options("replay");
    LiveSession s(o);
    const Clock::time_point t0 = Clock::now();
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    s.tick(at(40));
    EXPECT_EQ(s.apply(key(32, true), at(40)), "");
    s.tick(at(73));
    EXPECT_EQ(s.run().model().motors().left, 10000);
    s.apply(key(32, false), at(73));
    s.apply(key(4, true), at(73));
    s.tick(at(111));
    s.apply(key(4, false), at(111));
    s.apply(key(128, true), at(111));
    s.apply({PageInput::Kind::Button, 0, true}, at(111));
    s.tick(at(130));
    s.apply({PageInput::Kind::Button, 0, false}, at(130));
    s.tick(at(150));
    EXPECT_EQ(s.run().model().motors().left, -8000);
    const nlohmann::json end = s.state();
    const fs::path file = s.finish();
    ASSERT_EQ(file, o.record);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("left: -8000"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("- hold: 4"), std::string::npos) << text.str();

    RunOptions replay = o.run;
    replay.out = o.run.out.string() + "-run";
    fs::remove_all(replay.out);
    replay.scenario = parse_scenario_file(file);
    SimulationRun run(replay);
    EXPECT_EQ(run.run(), kExitPass) << text.str() << (run.failures().empty() ? "" : run.failures().front());
    EXPECT_EQ(run.now_ns(), end["time_ns"].get<uint64_t>());
    EXPECT_EQ(run.model().lamp().on, end["lamp"]["on"].get<bool>());
    EXPECT_EQ(run.log_lines().size(), end["log_lines"].get<size_t>());
}

TEST_P(LiveSessionTest, ReleaseAllAndRestart) {
    LiveSession s(options("restart"));
    const Clock::time_point t0 = Clock::now();
    s.tick(t0 + std::chrono::milliseconds(30));
    s.apply(key(64, true), t0 + std::chrono::milliseconds(30));
    s.apply({PageInput::Kind::Button, 0, true}, t0 + std::chrono::milliseconds(30));
    s.tick(t0 + std::chrono::milliseconds(60));
    EXPECT_EQ(s.run().model().motors().left, 8000);
    s.release_all();  // the controlling page went away
    s.tick(t0 + std::chrono::milliseconds(90));
    EXPECT_EQ(s.run().model().motors().left, 0);
    EXPECT_EQ(s.state()["keys"], 0);
    EXPECT_FALSE(s.state()["button"].get<bool>());
    ASSERT_TRUE(s.new_remote_picture());
    EXPECT_FALSE(s.new_remote_picture());  // nothing new since
    s.apply(simple(PageInput::Kind::Restart));
    EXPECT_LT(s.run().now_ns(), 1'000'000u);
    EXPECT_EQ(s.state()["restarts"], 1);
    s.tick(Clock::now() + std::chrono::milliseconds(20));
    const auto again = s.new_remote_picture();  // the new run's title
    ASSERT_TRUE(again);
    EXPECT_GE(again->number, 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, LiveSessionTest, ::testing::Values(Engine::Jit, Engine::Unicorn, Engine::Native),
                         [](const auto &info) {
                             return std::string(info.param == Engine::Jit       ? "jit"
                                                : info.param == Engine::Unicorn ? "unicorn"
                                                                                : "native");
                         });

}  // namespace
}  // namespace steerwell::sim
