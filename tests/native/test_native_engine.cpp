// The native engine on native_probe, a host app built as a shared object like any app.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "native_engine.h"
#include "probe_cases.h"
#include "robot_model.h"

namespace fs = std::filesystem;
using namespace steerwell::sim;

namespace {

const fs::path kProbe = NATIVE_PROBE;
constexpr uint64_t kMs = 1'000'000;

// Binary mode keeps the \r\n that the log check looks for. A file that is missing or cannot be
// opened reads as an empty string, so the caller's comparison fails instead of an exception ending
// the test.
std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One probe run: a card in a scratch folder, the model, the engine, the calls it answered.
struct ProbeRun {
    // The card folder has to exist before the model is pointed at it, and the engine is built on
    // the model, so the steps run in this order. The observer captures this, so a ProbeRun must
    // stay where it was built; the declared destructor and the unique_ptr members already rule out
    // copying and moving it.
    explicit ProbeRun(int probe_case, NativeConfig config = {}) {
        std::string tmpl = (fs::temp_directory_path() / "native-test-XXXXXX").string();
        // mkdtemp overwrites the six X's in the buffer it is given, hence a local string that can
        // be written to.
        dir = mkdtemp(tmpl.data());
        fs::create_directories(dir / "card" / "Test");
        ModelConfig mc;
        mc.card_folder = dir / "card";
        mc.key_bits = static_cast<uint32_t>(probe_case);
        model = std::make_unique<RobotModel>(mc);
        engine = std::make_unique<NativeEngine>(*model, kProbe, config);
        engine->set_call_observer([this](const ServiceCall &c) { calls.push_back(c); });
    }
    // The engine goes first: it refers to the model, and its end joins the app thread. Resetting
    // it here also keeps calls alive until then, as plain member destruction would drop calls
    // before the engine. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~ProbeRun() {
        engine.reset();
        model.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The deadline is a point in simulated time, not a duration: run_to(1000 ms) followed by
    // run_to(2000 ms) runs one more second.
    RunResult run_to(uint64_t time_ns) {
        engine->set_deadline(time_ns);
        return engine->run();
    }
    // Searches from the newest call back. The result points into calls, so it holds only until the
    // engine runs again and the vector grows; null means no such call went through the general
    // gate.
    const ServiceCall *last_call(uint32_t number) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->gate == OSAPI_GATE_GENERAL && it->number == number) return &*it;
        }
        return nullptr;
    }

    fs::path dir;
    std::unique_ptr<RobotModel> model;
    std::unique_ptr<NativeEngine> engine;
    std::vector<ServiceCall> calls;
};

TEST(NativeEngine, PointerArgumentsRoundTripThroughTheCard) {
    ProbeRun p(kProbeFiles);
    const RunResult r = p.engine->run();
    ASSERT_EQ(r.reason, StopReason::Exit) << format_report(r);
    const std::string note = "native pointers round trip";
    EXPECT_EQ(read_text(p.dir / "card" / "Test" / "probe.txt"), note);
    // The probe compared what it read back with what it wrote.
    EXPECT_EQ(p.model->motors().left, 1);
    // The note has 26 characters, the same 26 the log line below reports as written and read.
    EXPECT_EQ(p.model->motors().right, static_cast<int32_t>(note.size()));
    EXPECT_NE(read_text(p.dir / "card" / "Test" / "Vexla.log").find("probe: wrote 26, read 26, same\r\n"),
              std::string::npos);

    // Every pointer argument reached the model as its argument's window, whatever the host address.
    struct Pointer {
        uint32_t service;
        int argument;  // 1..4
    };
    for (const Pointer &ptr : {Pointer{OSAPI_FS_FILECREATE, 2}, Pointer{OSAPI_FS_FILEOPEN, 1},
                               Pointer{OSAPI_FS_FILEWRITE, 2}, Pointer{OSAPI_FS_FILEWRITE, 4},
                               Pointer{OSAPI_FS_FILEREAD, 2}, Pointer{OSAPI_FS_FILEREAD, 4}}) {
        const ServiceCall *c = p.last_call(ptr.service);
        ASSERT_NE(c, nullptr) << ptr.service;
        // Arguments are numbered from 1 and args from 0, so argument 4 is checked in args[3].
        EXPECT_EQ(c->args[static_cast<size_t>(ptr.argument - 1)], argument_window(ptr.argument))
            << "service " << ptr.service << " argument " << ptr.argument;
    }
    // Plain words stay words: the probe's own write is the one of the note's length.
    const auto write = std::find_if(p.calls.begin(), p.calls.end(), [&](const ServiceCall &c) {
        return c.number == OSAPI_FS_FILEWRITE && c.args[2] == note.size();
    });
    ASSERT_NE(write, p.calls.end());
    // The reversed iterator starts at the call just before the write, so this finds the nearest
    // earlier open, the one whose handle the write should carry, and not some later open.
    const auto open = std::find_if(std::make_reverse_iterator(write), p.calls.rend(),
                                   [](const ServiceCall &c) { return c.number == OSAPI_FS_FILEOPEN; });
    ASSERT_NE(open, p.calls.rend());
    EXPECT_EQ(write->args[0], open->result) << "the handle goes on as a word";

    ASSERT_FALSE(r.recent_calls.empty());
    EXPECT_EQ(r.recent_calls.back().number, static_cast<uint32_t>(OSAPI_EXIT));
    EXPECT_EQ(r.instructions, 0u);
    EXPECT_EQ(p.engine->run().reason, StopReason::Exit);  // an ended run stays ended
}

TEST(NativeEngine, FramesReachTheCallbackAtServiceCallsAndComeBackAsItLeftThem) {
    ProbeRun p(kProbeFrames);
    // The probe never exits by itself, so without a deadline this run would not come back.
    ASSERT_EQ(p.run_to(1000 * kMs).reason, StopReason::Paused);
    // 15 frames a second: the 15th falls due at 1 s and is delivered before the pause there.
    EXPECT_EQ(p.engine->frame_stats().delivered, 15u);
    EXPECT_EQ(p.model->camera().frames_skipped(), 0u);
    ASSERT_EQ(p.model->video_callback(), kCallbackTokenBase + 0x10);

    const Frame *shown = p.model->shown_frame();
    ASSERT_NE(shown, nullptr);
    // The expected frame is built from scratch: the scene for the number the model shows, with the
    // callback's four bytes laid over its start. Comparing whole frames shows both that the
    // callback's writes came back and that no other byte changed.
    Frame want;
    Camera::draw_test_scene(p.model->shown_frame_number(), want);
    std::memcpy(want.data(), kFrameMark, sizeof kFrameMark);
    EXPECT_EQ(p.model->shown_frame_number(), 15u);
    EXPECT_TRUE(*shown == want) << "the shown frame is not the camera's frame as the callback marked it";

    ASSERT_EQ(p.run_to(2000 * kMs).reason, StopReason::Paused);
    EXPECT_EQ(p.engine->frame_stats().delivered, 30u);
    EXPECT_EQ(p.model->shown_frame_number(), 30u);
}

TEST(NativeEngine, PausesAtTheFirstServiceCallAtTheDeadlineAndResumesThere) {
    // One pass: two motor calls and a sleep.
    constexpr uint64_t kPassNs = 3 * 1'000 + kPassSleepUs * 1'000;
    ProbeRun p(kProbePasses);
    RunResult r = p.run_to(10 * kMs);
    ASSERT_EQ(r.reason, StopReason::Paused) << format_report(r);
    EXPECT_GE(r.time_ns, 10 * kMs);
    // A pause waits for a service call, so the clock may pass the deadline, but by less than the
    // allowance of one pass: 3 * 1,000 + 600 * 1,000 = 603,000 ns. The time must therefore lie
    // from 10,000,000 up to, but not including, 10,603,000 ns.
    EXPECT_LT(r.time_ns, 10 * kMs + kPassNs);
    // The probe sets the motors to (pass, -pass), so the left speed doubles as a count of the
    // passes done.
    const int32_t first = p.model->motors().left;
    EXPECT_GT(first, 0);
    EXPECT_EQ(p.model->motors().right, -first);

    // A deadline already reached pauses again at once: nothing moves.
    const uint64_t calls = p.model->service_calls();
    r = p.run_to(10 * kMs);
    EXPECT_EQ(r.reason, StopReason::Paused);
    EXPECT_EQ(p.model->service_calls(), calls);
    EXPECT_EQ(p.model->motors().left, first);

    r = p.run_to(20 * kMs);
    ASSERT_EQ(r.reason, StopReason::Paused);
    EXPECT_GE(r.time_ns, 20 * kMs);
    EXPECT_LT(r.time_ns, 20 * kMs + kPassNs);
    // The count has to go on from where it paused. An app started afresh would only get back to
    // about the same value in the second 10 ms.
    EXPECT_GT(p.model->motors().left, first);

    // A second engine on the same file has a runtime of its own: its passes start from 1 and
    // repeat the first engine's exactly.
    ProbeRun q(kProbePasses);
    // p is still loaded at this point. The dynamic loader hands back the object it already has
    // when asked for the same file again, and both engines would then share one set of globals;
    // different loaded files keep the pass counters apart.
    EXPECT_NE(q.engine->loaded_file(), p.engine->loaded_file());
    const RunResult rq = q.run_to(10 * kMs);
    EXPECT_EQ(q.model->motors().left, first);
    EXPECT_EQ(rq.service_calls, q.model->service_calls());
}

TEST(NativeEngine, AnAppStandingInACallIsUnwoundWhenTheRunEnds) {
    struct Ending {
        const char *what;
        uint64_t time_limit_ns;  // 0: pause at a deadline, then destroy the engine
        StopReason reason;
    };
    for (const Ending &end : {Ending{"time limit", 5 * kMs, StopReason::TimeLimit},
                              Ending{"destroyed while paused", 0, StopReason::Paused}}) {
        SCOPED_TRACE(end.what);
        NativeConfig config;
        // In the first case the limit and the deadline both fall at 5 ms, and the limit must win.
        // In the second the value is 0 and the run is expected to pause, so 0 sets no limit.
        config.max_time_ns = end.time_limit_ns;
        auto p = std::make_unique<ProbeRun>(kProbePasses, config);
        const fs::path mark = p->dir / "unwound";
        // The app runs in this process and can read its environment, so the path is set before the
        // run starts and stays set until the engine is gone.
        ASSERT_EQ(setenv("STEERWELL_PROBE_MARK", mark.c_str(), 1), 0);
        const RunResult r = p->run_to(5 * kMs);
        ASSERT_EQ(r.reason, end.reason) << format_report(r);
        // Running again changes nothing: an ended run keeps its reason, and a deadline already
        // reached pauses at once.
        EXPECT_EQ(p->engine->run().reason, end.reason == StopReason::Paused ? StopReason::Paused : end.reason);
        p->engine.reset();  // joins the app thread: it must have ended
        // This has to be read while p lives, because its destructor removes the folder that holds
        // the mark.
        EXPECT_EQ(read_text(mark), "unwound\n") << "the paused pass was not unwound";
        // The model outlives the engine here, so its motors still show the last call it accepted.
        // A pass being unwound tries to set 777, which must not get through.
        EXPECT_NE(p->model->motors().left, kUnwoundSpeed) << "a call made while unwinding reached the model";
        unsetenv("STEERWELL_PROBE_MARK");
    }
}

TEST(NativeEngine, FaultsAreReportedAsGuestFaults) {
    struct Case {
        int probe;
        FaultKind kind;
        const char *message_part;
    };
    // Each row pairs a probe with the fault kind it must raise and a piece of the message that
    // names the culprit: the number 120, the gate 0xF2, the service given the null path, or the
    // exception's own text.
    for (const Case &c : {Case{kProbeUnknownService, FaultKind::UnknownService, "unknown service 120"},
                          Case{kProbeWrongGate, FaultKind::UnknownGate, "0xF2"},
                          Case{kProbeNullPath, FaultKind::BadServiceArgument, "OSAPI_FS_FileOpen"},
                          Case{kProbeThrows, FaultKind::CpuException, "probe threw"}}) {
        SCOPED_TRACE(c.probe);
        ProbeRun p(c.probe);
        const RunResult r = p.engine->run();
        EXPECT_EQ(r.reason, StopReason::GuestFault) << format_report(r);
        EXPECT_EQ(r.fault, c.kind) << format_report(r);
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
        if (c.kind == FaultKind::BadServiceArgument) {
            // The address is optional, so a fault at address 0, the null path, is told apart from
            // a fault without an address.
            EXPECT_EQ(r.fault_address, std::optional<uint32_t>(0));
        }
        // A fault is final: running again must return the same report and not restart the app.
        const RunResult again = p.engine->run();
        EXPECT_EQ(again.reason, StopReason::GuestFault);
        EXPECT_EQ(again.message, r.message);
    }
}

TEST(NativeEngine, AnAppThatCrashesOrHangsEndsTheRunAsAGuestFaultAndTheSimulatorGoesOn) {
    struct Case {
        int probe;
        FaultKind kind;
        const char *message_part;
    };
    NativeConfig config;
    // This limit is in wall time; 200 ms is the "0.2 s" expected in the spinning probe's message.
    config.watchdog_ns = 200 * kMs;
    // All cases run in this one process, so each later case also shows that the simulator outlived
    // the one before. The wild write goes to address 16, hence 0x10 in its message.
    for (const Case &c : {Case{kProbeWildWrite, FaultKind::CpuException, "the app crashed: SIGSEGV at address 0x10"},
                          Case{kProbeAborts, FaultKind::CpuException, "the app aborted (SIGABRT)"},
                          Case{kProbeStackOverflow, FaultKind::CpuException, "the app crashed: SIGSEGV"},
                          Case{kProbeSpins, FaultKind::CpuException, "no service call for 0.2 s of wall time: stopped"},
                          Case{kProbeCallbackSpins, FaultKind::FrameOverrun, "of wall time in its frame callback"},
                          // Last: its thread spins on until the process ends.
                          Case{kProbeDeafSpins, FaultKind::CpuException, "stopped (it did not come back and still runs)"}}) {
        SCOPED_TRACE(c.probe);
        ProbeRun p(c.probe, config);
        // The ten simulated seconds are only an outer bound. A deadline takes effect at a service
        // call, so a probe that makes none is ended by the watchdog.
        const RunResult r = p.run_to(10'000 * kMs);
        EXPECT_EQ(r.reason, StopReason::GuestFault) << format_report(r);
        EXPECT_EQ(r.fault, c.kind) << format_report(r);
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
        EXPECT_FALSE(r.recent_calls.empty());
        if (c.probe != kProbeCallbackSpins) {
            EXPECT_EQ(p.model->motors().left, c.probe);  // the call made just before
        } else {
            // A frame whose callback never returns must not count as delivered.
            EXPECT_EQ(p.engine->frame_stats().delivered, 0u);
        }
        const RunResult again = p.engine->run();
        EXPECT_EQ(again.reason, StopReason::GuestFault);
        EXPECT_EQ(again.message, r.message);
    }
}

TEST(NativeEngine, RefusesWhatIsNoApp) {
    RobotModel model;
    EXPECT_THROW(NativeEngine(model, "/nonexistent/app.so"), NativeEngineError);
    const fs::path text = fs::temp_directory_path() / "native-test-not-an-app.so";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // engine opens the file.
    std::ofstream(text) << "not a shared object\n";
    // Unlike the path above, this file exists, so the refusal has to come from its content.
    EXPECT_THROW(NativeEngine(model, text), NativeEngineError);
    fs::remove(text);
}

}  // namespace
