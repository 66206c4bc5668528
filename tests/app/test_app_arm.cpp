// The shipped image as ARM code in the emulator: it boots, Start sends the same four title frames
// as the host build, and scripted keys give the motor and lamp calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "engine.h"
#include "pxr.h"
#include "rosd_test_support.h"
#include "robot_model.h"
#include "start_frames.h"

namespace {

namespace sim = steerwell::sim;

const std::filesystem::path kImage = STEERWELL_IMAGE;

// One run of the image: key bits for successive status reads; once they are used up, the run
// ends at the next status read (the app's Run never returns false).
struct ArmRun {
    std::vector<Bytes> frames;             // every frame handed to SendRfVideo
    std::vector<sim::ServiceCall> calls;   // every answered service call, in order
    sim::RunResult result;
    sim::MotorState motors;
    sim::LampState lamp;
};

ArmRun run_image(std::deque<uint32_t> key_reads) {
    const std::filesystem::path card = std::filesystem::temp_directory_path() /
                                       ("steerwell-app-arm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(card / "Test");
    ArmRun out;
    {
        sim::ModelConfig config;
        config.card_folder = card;
        sim::RobotModel model(config);
        // The first read after Start is the first pass's key read; Start reads no keys.
        model.set_service(OSAPI_GATE_GENERAL, OSAPI_GETCTRLSTATUS, [&key_reads](sim::ServiceContext &ctx) {
            if (key_reads.empty()) {
                ctx.request_exit();
                return uint32_t{0};
            }
            const uint32_t keys = key_reads.front();
            key_reads.pop_front();
            return keys << 8;
        });
        sim::EngineConfig engine_config;
        engine_config.max_instructions = 200'000'000;
        sim::Engine engine(model, engine_config);
        engine.set_call_observer([&](const sim::ServiceCall &call) {
            out.calls.push_back(call);
            if (call.gate == OSAPI_GATE_GENERAL && call.number == OSAPI_SENDRFV) {
                Bytes frame(call.args[1]);
                if (!engine.memory().read(call.args[0], frame.data(), call.args[1])) frame.clear();
                out.frames.push_back(frame);
            }
        });
        engine.load_file(kImage);
        out.result = engine.run();
        out.motors = model.motors();
        out.lamp = model.lamp();
    }
    std::filesystem::remove_all(card);
    return out;
}

// Start's frames from the host build of the same app.cpp, through a gate that acknowledges
// every frame at once.
std::vector<Bytes> host_start_frames() {
    reset_remote_display_state();
    FakeGate gate;
    FakeCard card(gate);
    SentFrames sent(gate);
    gate.on(F0, OSAPI_GETCMDACK, [&sent](const GateCall &) { return uint32_t(sent.frames().back()[7]); });
    Start();
    return sent.frames();
}

std::vector<std::string> device_calls(const std::vector<sim::ServiceCall> &calls) {
    std::vector<std::string> out;
    for (const auto &c : calls) {
        if (c.gate != OSAPI_GATE_GENERAL) continue;
        const auto speed = [&c] { return std::to_string(static_cast<int32_t>(c.args[0])); };
        switch (c.number) {
            case OSAPI_MOTOROPEN: out.push_back("motor open"); break;
            case OSAPI_SETMOTORLEFT: out.push_back("left " + speed()); break;
            case OSAPI_SETMOTORRIGHT: out.push_back("right " + speed()); break;
            case OSAPI_IRON: out.push_back("ir on"); break;
            case OSAPI_IROFF: out.push_back("ir off"); break;
            default: break;
        }
    }
    return out;
}

class AppArm : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kImage)) GTEST_FAIL() << "no image at " << kImage << ": build the arm tree first";
    }
};

TEST_F(AppArm, StartSendsTheHostBuildsTitleFrames) {
    const ArmRun run = run_image({});
    ASSERT_EQ(run.result.reason, sim::StopReason::Exit) << sim::format_report(run.result);
    EXPECT_EQ(run.frames, host_start_frames());
    EXPECT_EQ(run.frames, start_frames::expected());
    EXPECT_EQ(device_calls(run.calls), (std::vector<std::string>{"motor open", "left 0", "right 0"}));
}

TEST_F(AppArm, TurnKeyThenLampKey) {
    // Pass 1: key 64 for the key read and two status reads, then released.
    // Pass 2: key 4 for the key read and the four status reads. Then the run ends.
    const ArmRun run = run_image({64, 64, 64, 0, 0, 0, 0, 4, 4, 4, 4, 4});
    ASSERT_EQ(run.result.reason, sim::StopReason::Exit) << sim::format_report(run.result);
    const std::vector<std::string> expected = {
        "motor open", "left 0",    "right 0",      // Start
        "left 8000",  "right -8000", "left 8000", "right -8000", "left 0", "right 0",  // pass 1
        "ir on",      "left 0",    "right 0",      // pass 2
    };
    EXPECT_EQ(device_calls(run.calls), expected);
    EXPECT_TRUE(run.lamp.on);
    EXPECT_TRUE(run.motors.open);
    EXPECT_EQ(run.motors.left, 0);
    EXPECT_EQ(run.motors.right, 0);
    EXPECT_EQ(run.frames.size(), 4u) << "Run never shows";
}

}  // namespace
