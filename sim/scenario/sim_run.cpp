/*
 * Carries out one simulation, from its options to an exit status and the files in the output
 * folder. The constructor builds the parts in order of need: output folder, trace, card, model,
 * radio, engine, sound, recording. run then goes through the scenario's steps, or lets the app run
 * freely, with advance_to moving virtual time slice by slice. The engine's last result, the ended
 * and interrupted marks and the list of failures are shared by these methods, and decide_outcome
 * weighs them once the run is over. Only then are the recording, the stop event, the summary and
 * the report written.
 */
#include "sim_run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>

#include "debug_session.h"
#include "host_debugger.h"
#include "engine.h"
#include "guest_recording.h"
#include "png_io.h"
#include "sim_run_steps.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

// Stands in when the options give no limit: 10^12 instructions.
constexpr uint64_t kNoInstructionLimit = 1'000'000'000'000ull;
// At most 64 MiB of played sound is kept in memory; the audio file gets all of it.
constexpr size_t kPlayedKept = size_t(64) << 20;
constexpr char16_t kLogPath[] = u"A:\\Test\\Vexla.log";

// The signal that asked every run to stop; 0: none. Written from signal handlers.
std::atomic<int> g_interrupt{0};
// A signal handler may touch an atomic only if it is lock-free; one with a lock could deadlock
// against the code it interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

std::string on_off(bool b) { return b ? "on" : "off"; }

// Compares resolved paths, so that links, dots and relative spellings of one folder agree. The
// weak form is needed because the card folder below OUT may not exist yet.
bool same_folder(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

// The trace's stop event carries these words, so changing one changes what readers of the trace
// see.
const char *to_string(Outcome outcome) {
    switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Exited: return "exited";
    case Outcome::ExpectationFailed: return "expectation failed";
    case Outcome::HostError: return "host error";
    case Outcome::GuestFault: return "guest fault";
    case Outcome::TimeLimit: return "time limit";
    case Outcome::InstructionLimit: return "instruction limit";
    case Outcome::Interrupted: return "interrupted";
    }
    return "?";
}

// A signal of 0 or less is stored as 2, the number of SIGINT, because 0 in the flag means that
// nobody asked to stop.
void SimulationRun::interrupt(int signal) noexcept { g_interrupt.store(signal > 0 ? signal : 2); }
// Runs only read the flag and it is shared by the whole process, so after an interrupt the next
// run would stop at once unless this is called.
void SimulationRun::clear_interrupt() noexcept { g_interrupt.store(0); }

SimulationRun::SimulationRun(RunOptions options) : options_(std::move(options)) {
    // The image is read before anything is written, and a set-up that fails removes the output
    // folder it made: a run that cannot start leaves no half-made folder behind.
    std::optional<ProgramImage> image;
    // A native run has no image to load here; its engine is given the path instead.
    if (!options_.native) image = load_image_file(options_.image, options_.raw);
    std::error_code ec;
    // Noted before prepare_out creates the folder. A folder that was there already is left in
    // place when the set-up fails.
    const bool made_out = !fs::exists(options_.out, ec);
    try {
        // Must come before the trace is opened: prepare_out takes a trace.jsonl in OUT as the sign
        // of an earlier run, and the new one would make any folder look like that.
        prepare_out();
        set_up_trace();  // first: the trace marks OUT as a run's folder, even when the set-up fails later
        // Each step uses what the ones before it made: the model needs the card folder and the
        // trace, the radio and the engine need the model, and the recording needs the engine.
        prepare_card();
        set_up_model();
        set_up_radio();
        set_up_engine(std::move(image));
        set_up_sound_output();
        set_up_recording();
    } catch (...) {
        if (made_out) fs::remove_all(options_.out, ec);
        throw;
    }
}

SimulationRun::~SimulationRun() {
    // The model holds a plain pointer to the bridge. It is cleared while both still exist, since
    // the members are destroyed only after this body.
    if (model_) model_->set_radio(nullptr);
}

// Deletes what an earlier run wrote in OUT, so nothing of it is read or reported as this run's.
void SimulationRun::prepare_out() {
    const fs::path &out = options_.out;
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw std::runtime_error("cannot create the output folder " + out.string() + ": " + ec.message());
    // Either file shows that a run wrote this folder and that its card/ is a copy which can go. A
    // card/ without them may be somebody's own, so the run refuses to start.
    const bool earlier_run = fs::exists(out / "summary.json", ec) || fs::exists(out / "trace.jsonl", ec);
    // The card being run in place is OUT/card itself; it must survive the clean-up below.
    const bool own_card = options_.card_in_place && same_folder(options_.card, out / "card");
    if (!earlier_run && !own_card && fs::exists(out / "card", ec)) {
        throw std::runtime_error("the output folder " + out.string() +
                                 " holds a card/ folder but no earlier run's summary.json or trace.jsonl; not "
                                 "deleting it (choose another --out)");
    }
    for (const char *name : kRunOutputs) {
        if (own_card && std::string_view(name) == "card") continue;
        // Removing a name that does not exist is no error, so a fresh folder passes. A leftover
        // that cannot be removed stops the set-up, since it could be taken for this run's output.
        fs::remove_all(out / name, ec);
        if (ec) throw std::runtime_error("cannot delete " + (out / name).string() + ": " + ec.message());
    }
    // Sound beyond the first file's size goes on in audio-out-2.wav and so on.
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("audio-out-") && name.ends_with(".wav")) fs::remove(it->path(), ec);
    }
}

// The run's card: a copy of the one given, the one given itself (in place), or an empty card.
void SimulationRun::prepare_card() {
    std::error_code ec;
    const fs::path &given = options_.card;
    if (!given.empty() && !fs::is_directory(given, ec)) {
        throw std::runtime_error("the card " + given.string() + " is not a folder");
    }
    // In place, the app works on the given folder itself and its changes stay there after the run.
    if (options_.card_in_place) {
        if (given.empty()) throw std::runtime_error("a card to run in place needs --card DIR");
        card_dir_ = given;
        return;
    }
    card_dir_ = options_.out / "card";
    if (!given.empty() && same_folder(given, card_dir_)) {
        throw std::runtime_error("--card " + given.string() + " is the run's own copy of the card, deleted at the "
                                 "start of every run; give the card from elsewhere, or add --card-in-place");
    }
    // An empty card still gets a Test folder, where the app's log is kept. A given card is copied
    // as it is, links as links, and no Test folder is added to it.
    if (given.empty()) {
        fs::create_directories(card_dir_ / "Test", ec);
    } else {
        fs::copy(given, card_dir_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
    if (ec) throw std::runtime_error("cannot make the card folder " + card_dir_.string() + ": " + ec.message());
}

void SimulationRun::set_up_trace() {
    const fs::path trace_path = options_.out / "trace.jsonl";
    trace_ = std::make_unique<JsonLinesTrace>(trace_path);
    if (!trace_->ok()) throw std::runtime_error("cannot write " + trace_path.string());
}

void SimulationRun::set_up_model() {
    const Scenario *sc = options_.scenario ? &*options_.scenario : nullptr;
    ModelConfig mc;
    mc.card_folder = card_dir_;
    // Keys from the options and the scenario add up: 1 and 4 give 5, both held from the start.
    mc.key_bits = options_.keys | (sc ? sc->keys : 0);
    mc.trace_service_limit = options_.trace_service_limit;
    model_ = std::make_unique<RobotModel>(mc);
    // The model gets a plain pointer; the trace stays owned by this run.
    model_->set_trace(trace_.get());
}

void SimulationRun::set_up_radio() {
    const Scenario *sc = options_.scenario ? &*options_.scenario : nullptr;
    RemoteSettings rs;  // faults are the bridge's: the remote itself runs clean
    // With a scenario its delay wins, even when the file names none, as the field has a default of
    // its own. Without one the default of RemoteSettings stays.
    rs.ack_delay_ns = sc ? sc->ack_delay_ns : rs.ack_delay_ns;
    remote_ = std::make_unique<RemoteControl>(rs);
    // The options' seed goes before the scenario's, and 1 is used when neither gives one, so such
    // a run repeats the same random choices.
    const uint64_t seed = options_.seed.value_or(sc && sc->seed ? *sc->seed : 1);
    bridge_ = std::make_unique<RadioBridge>(*model_, *remote_, seed,
                                            options_.remote_pictures ? options_.out / "remote" : fs::path());
    if (sc) bridge_->set_faults(sc->faults);
    model_->set_radio(bridge_.get());
}

// In a debug run engine_ is the session around the emulator, so the core has to be asked of the
// session. debug_ only borrows the session that engine_ owns.
const RobotEngine *SimulationRun::engine_core() const { return debug_ ? &debug_->engine() : engine_.get(); }

void SimulationRun::set_up_engine(std::optional<ProgramImage> image) {
    const Scenario *sc = options_.scenario ? &*options_.scenario : nullptr;
    // The options' limit goes before the scenario's. A 0 never comes from a scenario file, where a
    // duration of 0 is refused.
    const uint64_t max_time_ns = options_.duration_ns.value_or(sc && sc->duration_ns ? *sc->duration_ns : 0);
    // image is empty for a native run, so only the other branch may dereference it.
    if (options_.native) {
        NativeConfig nc;
        nc.max_time_ns = max_time_ns;
        if (gdb::host_debugger_attached()) nc.watchdog_ns = 0;  // a stop at a breakpoint is no hang
        engine_ = std::make_unique<NativeEngine>(*model_, options_.image, nc);
    } else {
        EngineConfig ec2;
        ec2.max_instructions = options_.max_instructions ? options_.max_instructions : kNoInstructionLimit;
        ec2.guard_word = options_.guard_word;
        ec2.check_alignment = options_.check_alignment;
        ec2.fast_forward = options_.fast_forward;
        ec2.answer_stubs = options_.answer_stubs;
        ec2.max_time_ns = max_time_ns;
        if (!options_.gdb.empty()) {
            // The debugger serves the Unicorn engine (the run's options chose it).
            auto emulator = std::make_unique<Engine>(*model_, ec2);
            emulator->load(*image);
            // The reference is taken before the emulator moves into the session: in one call, the
            // order in which arguments are evaluated is not fixed. Moving the unique_ptr leaves
            // the engine where it is, so the reference stays good.
            gdb::DebugTarget &target = emulator->debug_target();
            auto session = std::make_unique<gdb::DebugSession>(std::move(emulator), target, *model_, options_.gdb);
            // Noted before the move below empties session.
            debug_ = session.get();
            engine_ = std::move(session);
        } else {
            auto arm = make_arm_engine(options_.arm_engine, *model_, ec2);
            arm->load(*image);
            engine_ = std::move(arm);
        }
    }
}

// The audio unit plays into OUT/audio-out.wav and, for expect_audio, into played_.
void SimulationRun::set_up_sound_output() {
    RobotAudio &audio = model_->audio();
    // The output must exist before a sink can be asked of it.
    audio.output_to(options_.out / AudioOutput::kFileName);
    ApuModel::Sink to_file = audio.output()->sink_for(audio.apu());
    // The sink keeps this, so the run must stay at its address while the audio unit can play.
    audio.apu().set_sink([this, to_file](const uint8_t *bytes, size_t n) {
        to_file(bytes, n);
        // The inner min keeps the subtraction from going below zero. With 100 bytes of room left
        // and 512 arriving, 100 are kept; once played_ is full, nothing more is.
        const size_t keep = std::min(n, kPlayedKept - std::min(kPlayedKept, played_.size()));
        played_.insert(played_.end(), bytes, bytes + keep);
    });
}

// --coverage and --profile: the engine's blocks observed and written at the end.
void SimulationRun::set_up_recording() {
    if (options_.coverage.empty() && options_.profile.empty()) return;
    const Scenario *sc = options_.scenario ? &*options_.scenario : nullptr;
    std::string test = sc && !sc->name.empty() ? sc->name : options_.image.stem().string();
    // Every character but letters and digits becomes an underscore: left-turn 2 turns into
    // left_turn_2.
    for (char &c : test) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';  // lcov's test names
    recording_ = std::make_unique<GuestRecording>(
        RecordingOptions{options_.image, options_.coverage, options_.profile, fs::current_path(), test}, *engine_);
}

// With pause_seed the slices end at random points, 1 ns to 0.4 ms apart: a run must not notice
// where it was paused.
uint64_t SimulationRun::next_slice_ns() {
    if (!options_.pause_seed) return kSliceNs;
    // The state starts from the seed at the first call and goes on from there, so the same seed
    // gives the same pauses again.
    if (!pause_state_) pause_state_ = options_.pause_seed;
    uint64_t z = (pause_state_ += 0x9E3779B97F4A7C15ull);  // splitmix64
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The remainder is 0 to 399,999; adding 1 keeps a slice from being empty, which would ask the
    // engine for no progress.
    return 1 + (z ^ (z >> 31)) % 400'000;
}

// Returns true when the time was reached with the app still running, false when the run has ended,
// now or earlier. After the end it returns at once, so steps that follow pass no more time.
bool SimulationRun::advance_to(uint64_t time_ns) {
    // In slices, so that an interrupt is seen while the app runs.
    while (!ended_ && now_ns() < time_ns) {
        if (const int signal = g_interrupt.load()) {
            interrupted_by_ = signal;
            ended_ = true;
            break;
        }
        // The last slice is cut to the time that is left: with 300 ns to go the deadline is at
        // most 300 ns away. The loop condition keeps the difference above zero, and now plus that
        // difference is time_ns at most, so even UINT64_MAX as the target does not overflow.
        engine_->set_deadline(now_ns() + std::min(next_slice_ns(), time_ns - now_ns()));
        result_ = engine_->run();
        // Any reason but a pause is final. result_ keeps it for decide_outcome and the stop event.
        if (result_.reason != StopReason::Paused) ended_ = true;
    }
    return !ended_;
}

// Reads the log afresh from the card's folder on each call. A log that does not exist gives no
// lines, the same as an empty one.
std::vector<std::string> SimulationRun::log_lines() {
    const Card::Resolved r = model_->card().resolve(kLogPath, false);
    std::vector<std::string> lines;
    if (r.result != CardOk || !r.exists) return lines;
    std::ifstream in(r.host, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Lines that end in CR LF lose the CR, so they compare equal to the text in a scenario. A
        // last line without a line end still counts.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Each failed attempt to create the log file is counted by check as one lost line.
Card::FailedCreates SimulationRun::log_lines_lost() const { return model_->card().failed_creates(kLogPath); }

// Keeps the log lines lost to a card fault the scenario asked for apart from other losses.
// injected_since_ holds the count of losses when the fault began: begun at 2 and ended at 5, it
// adds 3 to lost_while_injected_. Beginning twice keeps the first mark, and ending without a
// beginning changes nothing.
void SimulationRun::set_card_fault(bool injected) {
    const uint64_t lost = log_lines_lost().count;
    if (injected && !injected_since_) injected_since_ = lost;
    if (!injected && injected_since_) {
        lost_while_injected_ += lost - *injected_since_;
        injected_since_.reset();
    }
}

// Compares the conditions with the state of this instant and returns every mismatch, joined by
// semicolons, or an empty string when all hold. line only names the pictures written for a screen
// condition.
std::string SimulationRun::check(const Expectation &e, uint32_t line) {
    std::ostringstream bad;
    // tellp is 0 until something has been written, so the first message gets no separator.
    auto fail = [&](const std::string &what) { bad << (bad.tellp() ? "; " : "") << what; };
    if (e.motors) {
        const MotorState &m = model_->motors();
        const MotorExpectation &x = *e.motors;
        if (x.open && *x.open != m.open) fail("motors " + std::string(*x.open ? "open" : "closed") + " expected, saw " + (m.open ? "open" : "closed"));
        if (x.left && *x.left != m.left) fail("left motor " + std::to_string(*x.left) + " expected, saw " + std::to_string(m.left));
        if (x.right && *x.right != m.right) fail("right motor " + std::to_string(*x.right) + " expected, saw " + std::to_string(m.right));
        if (x.control && *x.control != m.control) fail("motor control word " + std::to_string(*x.control) + " expected, saw " + std::to_string(m.control));
    }
    if (e.lamp && *e.lamp != model_->lamp().on) fail("lamp " + on_off(*e.lamp) + " expected, saw " + on_off(model_->lamp().on));
    if (e.lamp_control && *e.lamp_control != model_->lamp().control) {
        fail("lamp control " + on_off(*e.lamp_control) + " expected, saw " + on_off(model_->lamp().control));
    }
    if (e.led && *e.led != model_->led_on()) fail("LED " + on_off(*e.led) + " expected, saw " + on_off(model_->led_on()));
    if (e.looks_at_log()) {
        const Card::FailedCreates lost = log_lines_lost();
        // Losses in finished faults plus those of one still in force. Suppose 3 were lost in an
        // earlier fault, a new one began at a count of 6 and the count is now 8: 3 + 2 = 5 are
        // expected, and the other 3 are reported.
        const uint64_t injected = lost_while_injected_ + (injected_since_ ? lost.count - *injected_since_ : 0);
        // With lines missing for no planned reason the log proves nothing, and log_absent could
        // hold just because the line was lost. The loss is reported in place of the comparisons.
        if (lost.count > injected) {
            fail("the log lost " + std::to_string(lost.count - injected) + " lines: A:\\Test\\Vexla.log could not be created (" +
                 lost.reason + ")");
        } else {
            // The file is read once for all three conditions. Lines must match whole, not in part.
            const auto lines = log_lines();
            for (const std::string &want : e.log) {
                if (std::find(lines.begin(), lines.end(), want) == lines.end()) {
                    fail("log line \"" + shown_value(want) + "\" expected, not in the log");
                }
            }
            for (const std::string &no : e.log_absent) {
                if (std::find(lines.begin(), lines.end(), no) != lines.end()) {
                    fail("log line \"" + shown_value(no) + "\" not expected, but in the log");
                }
            }
            if (e.log_lines && *e.log_lines != lines.size()) {
                fail(std::to_string(*e.log_lines) + " log lines expected, saw " + std::to_string(lines.size()));
            }
        }
    }
    if (e.frames_shown && *e.frames_shown != bridge_->counts().shown) {
        fail(std::to_string(*e.frames_shown) + " frames shown expected, saw " + std::to_string(bridge_->counts().shown));
    }
    if (e.frames_refused && *e.frames_refused != bridge_->counts().refused_total()) {
        fail(std::to_string(*e.frames_refused) + " frames refused expected, saw " + std::to_string(bridge_->counts().refused_total()));
    }
    if (e.screen) {
        std::error_code ec;
        fs::create_directories(options_.out / "screens", ec);
        // The picture seen is written whether or not it matches, and its name leads back to the
        // step's line in the scenario.
        const fs::path seen = options_.out / "screens" / ("line-" + std::to_string(line) + ".png");
        if (!remote_->write_png(seen)) {
            fail("cannot write " + seen.string());
        } else if (options_.rebaseline) {
            // An error here is not looked at, because the copy that follows then fails and reports
            // its own. With rebaseline nothing is compared: the picture seen becomes the golden
            // one.
            fs::create_directories(e.screen->parent_path(), ec);
            fs::copy_file(seen, *e.screen, fs::copy_options::overwrite_existing, ec);
            if (ec) fail("cannot rebaseline " + e.screen->string() + ": " + ec.message());
        } else {
            const auto golden = read_rgba_png(*e.screen);
            const auto now = read_rgba_png(seen);
            if (!golden) {
                fail("golden picture " + e.screen->string() + " missing or not a PNG (run with --rebaseline to make it)");
            } else if (now) {
                RgbaImage diff;
                // Counts the pixels that differ; 0 means the pictures match. When the sizes differ
                // there is no difference picture to write, and the message says so.
                const uint64_t n = compare_images(*golden, *now, &diff);
                if (n) {
                    const fs::path diff_path = options_.out / "screens" / ("line-" + std::to_string(line) + "-diff.png");
                    if (!diff.pixels.empty()) write_png(diff_path, diff);
                    fail("screen differs from " + e.screen->string() + " in " + std::to_string(n) + " pixels (seen " +
                         seen.string() + (diff.pixels.empty() ? ", sizes differ" : ", diff " + diff_path.string()) + ")");
                }
            }
        }
    }
    return bad.str();
}

// A failed step does not stop the scenario: its message is kept and the next step runs, so one run
// reports all failures. Steps also go on after the app has ended, which lets later ones check what
// it left behind.
void SimulationRun::run_steps() {
    for (const ScenarioStep &st : options_.scenario->steps) {
        // advance_to looks at the flag too, but a row of steps that pass no time would not get
        // there.
        if (const int signal = g_interrupt.load()) {
            interrupted_by_ = signal;
            ended_ = true;
        }
        // Covers a signal seen just above as well as one that advance_to saw during the previous
        // step.
        if (interrupted_by_) break;
        const std::string why = run_step(*this, st);
        // A step cut short by an interrupt may report a failure that says nothing about the app,
        // so it is dropped.
        if (!why.empty() && !interrupted_by_) {
            failures_.push_back("line " + std::to_string(st.line) + ":" + std::to_string(st.column) + " (" + st.name() +
                                "): " + why);
        }
    }
    if (!ended_) {
        // A deadline already due pauses at the next block: the counters of this instant.
        engine_->set_deadline(now_ns());
        // The stop event takes its instruction and service counts from result_, which would
        // otherwise date from the last slice. The app may still end in this short run, and that
        // then counts for the outcome.
        result_ = engine_->run();
        if (result_.reason != StopReason::Paused) ended_ = true;
    }
}

// The order is the ranking. An interrupt hides all else, and a host error or guest fault goes
// before failed expectations, which may just follow from it. A failed expectation goes before a
// limit: a run that fails a step and then reaches its time limit is reported as expectation
// failed.
Outcome SimulationRun::decide_outcome() const {
    if (interrupted_by_) return Outcome::Interrupted;
    if (result_.reason == StopReason::HostError) return Outcome::HostError;
    if (result_.reason == StopReason::GuestFault) return Outcome::GuestFault;
    if (!failures_.empty()) return Outcome::ExpectationFailed;
    if (result_.reason == StopReason::InstructionLimit) return Outcome::InstructionLimit;
    if (result_.reason == StopReason::TimeLimit) return Outcome::TimeLimit;
    return options_.scenario ? Outcome::Passed : Outcome::Exited;
}

// An interrupted run gives 128 plus the signal, as shells do: 130 for SIGINT. Host errors share
// the status of wrong usage, and both limits share one.
int outcome_exit_status(Outcome outcome, int signal) {
    switch (outcome) {
    case Outcome::Passed:
    case Outcome::Exited: return kExitPass;
    case Outcome::ExpectationFailed: return kExitExpectationFailed;
    case Outcome::HostError: return kExitUsage;
    case Outcome::GuestFault: return kExitGuestFault;
    case Outcome::TimeLimit:
    case Outcome::InstructionLimit: return kExitLimit;
    case Outcome::Interrupted: return 128 + signal;
    }
    return kExitUsage;
}

// The wall time covers only the simulation, not the writing of results.
int SimulationRun::run() {
    const auto start = std::chrono::steady_clock::now();
    if (options_.scenario) {
        run_steps();
    } else {
        // Without a scenario there is no time to stop at; the app runs until it ends, meets a
        // limit or is interrupted.
        advance_to(UINT64_MAX);
    }
    wall_s_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome_ = decide_outcome();
    int status = outcome_exit_status(outcome_, interrupted_by_);
    // The devices catch up and the sound is closed before the stop event, so whatever they still
    // record stands ahead of it in the trace.
    model_->advance_devices();
    model_->audio().close();
    // Coverage and profile are written after the outcome is known. If that fails, outcome and
    // status are changed together, before the stop event, the summary and the report use them, and
    // even a passed run becomes a host error.
    if (recording_) {
        try {
            recording_->write();
        } catch (const RecordingError &e) {
            failures_.push_back(e.what());
            outcome_ = Outcome::HostError;
            status = kExitUsage;
        }
    }
    trace_stop(status);
    write_summary(status);
    write_report(status);
    trace_->flush();
    // Comes last, with the status final and the trace flushed.
    if (debug_) debug_->finish(status);
    return status;
}

void SimulationRun::trace_stop(int status) {
    TraceEvent stop = model_->event("stop");
    // The later of the two times, so that the event does not carry a time before the end of the
    // run.
    stop.time_ns = std::max(result_.time_ns, now_ns());
    stop.add("reason", std::string(to_string(result_.reason)));
    stop.add("outcome", std::string(to_string(outcome_)));
    // The kind of fault is added only when a guest fault ended the run; for other reasons the
    // field is left out, as are the fault address and the signal when there is none.
    if (result_.reason == StopReason::GuestFault) stop.add("fault", std::string(to_string(result_.fault)));
    stop.add("message", result_.message)
        .add("pc", int64_t{result_.pc})
        .add("instructions", static_cast<int64_t>(result_.instructions))
        .add("service_calls", static_cast<int64_t>(result_.service_calls));
    if (result_.fault_address) stop.add("fault_address", int64_t{*result_.fault_address});
    if (interrupted_by_) stop.add("signal", int64_t{interrupted_by_});
    stop.add("exit_status", int64_t{status});
    trace_->record(stop);
}

}  // namespace steerwell::sim
