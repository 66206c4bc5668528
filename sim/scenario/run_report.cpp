// The end of a run in words and in numbers: the report the CLI prints, and OUT/summary.json.
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "OSAPI.h"
#include "sim_run.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

std::string on_off(bool b) { return b ? "on" : "off"; }

// Only the two usual ways of stopping a run get names; any other number is spelled out, 9 becoming
// "signal 9".
std::string signal_name(int signal) {
    if (signal == 2) return "SIGINT";
    if (signal == 15) return "SIGTERM";
    return "signal " + std::to_string(signal);
}

}  // namespace

// Collects the run's state from the model, the bridge, the engine and the card into one JSON
// object and writes it to summary.json in the output folder. The ordered_json type keeps the keys
// in the order they are assigned here, so moving a line moves it in the file. Nothing is reset, so
// the text report can be built from the same counters.
void SimulationRun::write_summary(int status) {
    const RobotModel &m = *model_;
    const auto &c = bridge_->counts();
    constexpr uint32_t G = OSAPI_GATE_GENERAL;
    // Counts service calls, not changes of speed: a call that sets the same value again adds one.
    // write_report repeats this sum, and the two must stay alike for both outputs to agree.
    const uint64_t motor_commands = m.calls_of(G, OSAPI_SETMOTORLEFT) + m.calls_of(G, OSAPI_SETMOTORRIGHT) +
                                    m.calls_of(G, OSAPI_MOTORCTRL);
    const auto lines = log_lines();
    const Card::FailedCreates lost = log_lines_lost();
    nlohmann::ordered_json j;
    j["image"] = options_.image.string();
    j["engine"] = engine_->name();
    j["scenario"] = options_.scenario ? options_.scenario->name : "";
    j["outcome"] = to_string(outcome_);
    j["exit_status"] = status;
    // "fault" and "signal" exist only when they apply, so a reader of the summary must allow for
    // either being absent.
    if (result_.reason == StopReason::GuestFault) j["fault"] = to_string(result_.fault);
    if (interrupted_by_) j["signal"] = signal_name(interrupted_by_);
    j["message"] = result_.message;
    j["pc"] = result_.pc;
    // Takes the later of the engine's stop time and the run's own clock: 2.0 s and 2.5 s give 2.5
    // s.
    j["virtual_time_ns"] = std::max(result_.time_ns, now_ns());
    j["instructions"] = result_.instructions;
    j["service_calls"] = result_.service_calls;
    j["failures"] = failures_;
    // A braced list becomes a JSON object only while each element is a pair that starts with a
    // string; one element of another shape would turn the whole list into an array.
    j["frames"] = {{"sent", c.sent}, {"shown", c.shown}, {"repeats", c.repeats}, {"lost", c.lost},
                   {"corrupted", c.corrupted}, {"refused", c.refused}, {"acks_lost", c.acks_lost}};
    j["transfers"] = {{"made", c.transfers}, {"failed", c.transfers_failed}};
    j["motor_commands"] = motor_commands;
    j["motors"] = {{"open", m.motors().open}, {"left", m.motors().left}, {"right", m.motors().right},
                   {"control", m.motors().control}};
    j["lamp"] = {{"on", m.lamp().on}, {"control", m.lamp().control}, {"switched_on", m.calls_of(G, OSAPI_IRON)},
                 {"switched_off", m.calls_of(G, OSAPI_IROFF)}};
    j["led"] = m.led_on();
    j["log_lines"] = lines.size();
    j["log_lines_lost"] = {{"count", lost.count}, {"reason", lost.reason}};
    j["card"] = {{"folder", card_dir_.string()}, {"writes_refused_full", model_->card().writes_refused_full()}};
    j["trace"] = {{"file", (options_.out / "trace.jsonl").string()},
                  {"service_events_not_written", m.service_events_dropped()}};
    std::vector<std::string> pics;
    for (const auto &p : bridge_->pictures()) pics.push_back(p.string());
    j["remote_pictures"] = pics;
    // These are the run's own pictures_, kept apart from the remote pictures that the bridge
    // lists.
    std::vector<std::string> taken;
    for (const auto &p : pictures_) taken.push_back(p.string());
    j["pictures"] = taken;
    // From here to the end of the function this local hides the filesystem alias of the same name.
    const FrameStats &fs = engine_->frame_stats();
    // The mean is total instructions over delivered callbacks, 3000 over 4 giving 750; with none
    // delivered it is 0.0 instead of a division by zero.
    j["camera"] = {{"rate", model_->camera().rate()},
                   {"frame_callbacks", fs.delivered},
                   {"overruns", fs.overruns},
                   {"skipped", model_->camera().frames_skipped()},
                   {"callback_instructions", {{"min", fs.instructions_min}, {"max", fs.instructions_max},
                                              {"mean", fs.delivered ? double(fs.instructions_total) / fs.delivered : 0.0}}}};
    j["audio"] = {{"bytes_played", model_->audio().apu().bytes_played()},
                  {"files", [&] {
                       // Paths are turned into strings one by one, in a lambda so that the list
                       // can be built inside the initializer.
                       std::vector<std::string> v;
                       for (const auto &f : model_->audio().output()->files()) v.push_back(f.string());
                       return v;
                   }()},
                  {"recorded_bytes", model_->audio().ring().bytes_written()}};
    // The cast gives null when the core is not an ArmEngine, and the key is then left out.
    if (const auto *arm = dynamic_cast<const ArmEngine *>(engine_core())) {
        const EngineSpeedups sp = arm->speedups();
        j["engine_speedups"] = {{"stub_fast_path", sp.stub_fast_path}, {"stubs", sp.stubs},
                                {"stubs_from", to_string(sp.stub_source)}, {"stubs_written_over", sp.stubs_written_over},
                                {"store_path_replacement", sp.store_path_replacement}};
    }
    const SkipTotals skipped = engine_->skipped();
    const bool observed = !options_.coverage.empty() || !options_.profile.empty();  // every block seen: no skips
    // "on" tells whether skipping was in force, not just asked for: with fast_forward set and a
    // profile path given it is still false, and so it is for a native run.
    j["fast_forward"] = {{"on", !options_.native && options_.fast_forward && !observed},
                         {"skips", skipped.skips},
                         {"periods", skipped.periods},
                         {"service_calls", skipped.calls},
                         {"instructions", skipped.instructions},
                         {"virtual_time_ns", skipped.time_ns}};
    const double vt = result_.time_ns / 1e9;
    // Each rate falls back to 0.0 when no wall time was measured, as JSON has no way to write
    // infinity or NaN. 12 s of virtual time in 3 s of wall time gives virtual_per_wall 4.0.
    j["speed"] = {{"wall_s", wall_s_},
                  {"instructions_per_s", wall_s_ > 0 ? result_.instructions / wall_s_ : 0.0},
                  {"service_calls_per_s", wall_s_ > 0 ? result_.service_calls / wall_s_ : 0.0},
                  {"virtual_per_wall", wall_s_ > 0 ? vt / wall_s_ : 0.0}};
    // A failure may quote a log line that is not UTF-8.
    std::ofstream(options_.out / "summary.json")
        << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// Builds the text in out and stores it in report_ at the end, replacing an earlier report; it
// prints nothing itself. The first lines are there for every run, while those on skips, losses,
// refusals and failures appear only when there is something to tell.
void SimulationRun::write_report(int status) {
    const RobotModel &m = *model_;
    const auto &c = bridge_->counts();
    constexpr uint32_t G = OSAPI_GATE_GENERAL;
    std::string out = "steerwell-sim (" + std::string(engine_->name()) + "): " + to_string(outcome_);
    if (outcome_ == Outcome::GuestFault) out += " (" + std::string(to_string(result_.fault)) + ")";
    if (interrupted_by_) out += " by " + signal_name(interrupted_by_);
    out += ", exit status " + std::to_string(status) + "\n";
    // The engine's own account; "paused" only says that the steps ended the run.
    std::string engine = format_report(result_);
    // For a paused run the first line is cut, newline included. Without a newline find returns
    // npos, npos + 1 wraps to 0 and nothing is erased. Otherwise the first line is indented to
    // match the lines below.
    if (result_.reason == StopReason::Paused) engine.erase(0, engine.find('\n') + 1);
    else engine.insert(0, "  ");
    out += engine;

    const uint64_t motor_commands = m.calls_of(G, OSAPI_SETMOTORLEFT) + m.calls_of(G, OSAPI_SETMOTORRIGHT) +
                                    m.calls_of(G, OSAPI_MOTORCTRL);
    // Uses the same later-of-two clock as virtual_time_ns in the summary; the speed and the
    // skipped share below are both based on it.
    const double vt = std::max(result_.time_ns, now_ns()) / 1e9;
    char buf[1024];
    // The arguments must follow the order and types of the format: PRIu64 needs 64-bit counters
    // and %zu a size_t. The c_str() pointers belong to temporaries that live until the call has
    // returned. The refused figure is refused_total(), not the plain refused counter that the
    // summary lists.
    std::snprintf(buf, sizeof buf,
                  "  motors %s: left %d, right %d, control word 0x%02X; lamp %s%s; LED %s\n"
                  "  frames: %" PRIu64 " sent, %" PRIu64 " shown, %" PRIu64 " refused, %" PRIu64 " lost, %" PRIu64
                  " acknowledgements lost\n"
                  "  motor commands: %" PRIu64 "; lamp switched on %" PRIu64 " times, off %" PRIu64 " times\n"
                  "  log lines: %zu in %s\n"
                  "  remote pictures: %zu in %s\n"
                  "  virtual time %.6f s in %.3f s wall (%.1fx real time)\n",
                  m.motors().open ? "open" : "closed", m.motors().left, m.motors().right, m.motors().control,
                  on_off(m.lamp().on).c_str(), m.lamp().control ? " (under control)" : "", on_off(m.led_on()).c_str(),
                  c.sent, c.shown, c.refused_total(), c.lost, c.acks_lost, motor_commands, m.calls_of(G, OSAPI_IRON),
                  m.calls_of(G, OSAPI_IROFF), log_lines().size(), (card_dir_ / "Test" / "Vexla.log").string().c_str(),
                  bridge_->pictures().size(), (options_.out / "remote").string().c_str(), vt, wall_s_,
                  wall_s_ > 0 ? vt / wall_s_ : 0.0);
    out += buf;
    // The line is left out when nothing was skipped. Reusing buf is fine because its earlier text
    // has already been appended to out. The percentage is skipped time over virtual time: 3 s of
    // 12 s prints 25.0%.
    if (const SkipTotals skipped = engine_->skipped(); skipped.skips) {
        std::snprintf(buf, sizeof buf,
                      "  fast-forward: %" PRIu64 " waiting stretches skipped, %" PRIu64 " service calls, %.6f s of "
                      "virtual time (%.1f%%); --exact runs every instruction\n",
                      skipped.skips, skipped.calls, skipped.time_ns / 1e9, vt > 0 ? 100.0 * skipped.time_ns / 1e9 / vt : 0.0);
        out += buf;
    }
    // Shown only when lines were lost; count and reason are the same pair the summary stores under
    // log_lines_lost.
    if (const Card::FailedCreates lost = log_lines_lost(); lost.count) {
        out += "  log lines lost: " + std::to_string(lost.count) + ", A:\\Test\\Vexla.log could not be created (" +
               lost.reason + ")\n";
    }
    // Tells a reader of the trace that its service events are incomplete, naming the limit from
    // the options after which they were no longer written.
    if (m.service_events_dropped()) {
        out += "  trace: " + std::to_string(m.service_events_dropped()) + " service events after the first " +
               std::to_string(options_.trace_service_limit) + " not written (device changes all are)\n";
    }
    if (model_->card().writes_refused_full()) {
        out += "  card full: " + std::to_string(model_->card().writes_refused_full()) +
               " writes refused (a log flood stops here)\n";
    }
    // The stub fast path and the store-path replacement are the Unicorn engine's own.
    const auto *arm = dynamic_cast<const ArmEngine *>(engine_core());
    // The cast alone is not enough, since the JIT is an ArmEngine too. Wrapping the name in a
    // std::string compares the characters; two plain char pointers would compare addresses.
    if (arm && std::string(arm->name()) == "unicorn") {
        const EngineSpeedups sp = arm->speedups();
        out += "  speed-ups: stub fast path " + on_off(sp.stub_fast_path) + " (" + std::to_string(sp.stubs) +
               " stubs from " + to_string(sp.stub_source) + ", " + std::to_string(sp.stubs_written_over) +
               " written over), store-path replacement " + on_off(sp.store_path_replacement) + "\n";
    }
    // Failures come near the end, one per line in the order they were recorded, with only the
    // output paths after them.
    for (const auto &f : failures_) out += "  FAILED " + f + "\n";
    out += "  summary " + (options_.out / "summary.json").string() + ", trace " + (options_.out / "trace.jsonl").string() +
           ", card " + card_dir_.string() + "\n";
    report_ = out;
}

}  // namespace steerwell::sim
