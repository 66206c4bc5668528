#include "sim_run.h"

#include <cinttypes>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "OSAPI.h"
#include "guest_recording.h"
#include "png_io.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

constexpr uint64_t kNoInstructionLimit = 1'000'000'000'000ull;
constexpr uint64_t kPollSlice_ns = 100'000;  // wait_for checks its condition this often

std::string on_off(bool b) { return b ? "on" : "off"; }

}  // namespace

SimulationRun::SimulationRun(RunOptions options) : options_(std::move(options)) {
    std::error_code ec;
    fs::create_directories(options_.out, ec);
    if (ec) throw std::runtime_error("cannot create the output folder " + options_.out.string() + ": " + ec.message());
    card_dir_ = options_.card.empty() ? options_.out / "card" : options_.card;
    if (!fs::exists(card_dir_, ec)) {
        fs::create_directories(card_dir_ / "Test", ec);
        if (ec) throw std::runtime_error("cannot create the card folder " + card_dir_.string() + ": " + ec.message());
    } else if (!fs::is_directory(card_dir_, ec)) {
        throw std::runtime_error("the card " + card_dir_.string() + " is not a folder");
    }
    // Pictures of an earlier run in the same folder would mix with this one's.
    fs::remove_all(options_.out / "remote", ec);
    const fs::path trace_path = options_.out / "trace.jsonl";
    trace_ = std::make_unique<JsonLinesTrace>(trace_path);
    if (!trace_->ok()) throw std::runtime_error("cannot write " + trace_path.string());

    const Scenario *sc = options_.scenario ? &*options_.scenario : nullptr;
    ModelConfig mc;
    mc.card_folder = card_dir_;
    mc.key_bits = options_.keys | (sc ? sc->keys : 0);
    mc.trace_service_limit = options_.trace_service_limit;
    model_ = std::make_unique<RobotModel>(mc);
    model_->set_trace(trace_.get());

    RemoteSettings rs;  // faults are the bridge's: the remote itself runs clean
    rs.ack_delay_ns = sc ? sc->ack_delay_ns : rs.ack_delay_ns;
    remote_ = std::make_unique<RemoteControl>(rs);
    const uint64_t seed = options_.seed.value_or(sc && sc->seed ? *sc->seed : 1);
    bridge_ = std::make_unique<RadioBridge>(*model_, *remote_, seed,
                                            options_.remote_pictures ? options_.out / "remote" : fs::path());
    if (sc) bridge_->set_faults(sc->faults);
    model_->set_radio(bridge_.get());

    const uint64_t max_time_ns = options_.duration_ns.value_or(sc && sc->duration_ns ? *sc->duration_ns : 0);
    if (options_.native) {
        NativeConfig nc;
        nc.max_time_ns = max_time_ns;
        engine_ = std::make_unique<NativeEngine>(*model_, options_.image, nc);
    } else {
        EngineConfig ec2;
        ec2.max_instructions = options_.max_instructions ? options_.max_instructions : kNoInstructionLimit;
        ec2.guard_word = options_.guard_word;
        ec2.check_alignment = options_.check_alignment;
        ec2.max_time_ns = max_time_ns;
        auto emulator = std::make_unique<Engine>(*model_, ec2);
        emulator->load_file(options_.image);
        engine_ = std::move(emulator);
    }
    if (!options_.coverage.empty() || !options_.profile.empty()) {
        std::string test = sc && !sc->name.empty() ? sc->name : options_.image.stem().string();
        for (char &c : test) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';  // lcov's test names
        recording_ = std::make_unique<GuestRecording>(
            RecordingOptions{options_.image, options_.coverage, options_.profile, fs::current_path(), test}, *engine_);
    }
    install_camera_and_sound();
}

SimulationRun::~SimulationRun() {
    if (model_) model_->set_radio(nullptr);
}

namespace {

constexpr size_t kPlayedKept = size_t(64) << 20;

// The data chunk of a RIFF WAVE file; false when there is none.
bool wav_data(const fs::path &file, std::vector<uint8_t> &out) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (uint32_t(b[at + 7]) << 24);
        if (!std::memcmp(b.data() + at, "data", 4)) {
            const size_t n = std::min<size_t>(size, b.size() - at - 8);
            out.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8), b.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

std::string node_text(const YAML::Node &n) { return n.IsScalar() ? n.as<std::string>() : std::string(); }

}  // namespace

void SimulationRun::install_camera_and_sound() {
    RobotAudio &audio = model_->audio();
    audio.output_to(options_.out / AudioOutput::kFileName);
    std::error_code ec;
    fs::remove(options_.out / AudioOutput::kFileName, ec);  // an earlier run's
    ApuModel::Sink to_file = audio.output()->sink_for(audio.apu());
    audio.apu().set_sink([this, to_file](const uint8_t *bytes, size_t n) {
        to_file(bytes, n);
        const size_t keep = std::min(n, kPlayedKept - std::min(kPlayedKept, played_.size()));
        played_.insert(played_.end(), bytes, bytes + keep);
    });
    const fs::path folder = options_.scenario ? options_.scenario->folder : fs::path(".");

    add_step_kind("camera_rate", [](const ScenarioStep &st, SimulationRun &run) -> std::string {
        const unsigned rate = st.node.as<unsigned>(0);
        if (rate < 1 || rate > Camera::kMaxRate) return "camera_rate must be 1.." + std::to_string(Camera::kMaxRate);
        run.model().camera().set_rate(rate, run.now_ns());
        return {};
    });
    add_step_kind("camera_pictures", [folder](const ScenarioStep &st, SimulationRun &run) -> std::string {
        try {
            run.model().camera().use_pictures(folder / node_text(st.node));
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    });
    add_step_kind("camera_picture", [](const ScenarioStep &st, SimulationRun &run) -> std::string {
        const Frame *frame = run.model().shown_frame();
        if (!frame) return "no camera frame has reached a frame callback yet";
        std::error_code e;
        fs::create_directories(run.out() / "pictures", e);
        const fs::path p = run.out() / "pictures" / ("camera-" + node_text(st.node) + ".png");
        try {
            save_frame_png(p, frame->data());
        } catch (const std::exception &x) {
            return x.what();
        }
        run.pictures_.push_back(p);
        return {};
    });
    add_step_kind("expect_camera", [folder](const ScenarioStep &st, SimulationRun &run) -> std::string {
        const Frame *frame = run.model().shown_frame();
        if (!frame) return "no camera frame has reached a frame callback yet";
        const fs::path golden = folder / node_text(st.node["golden"]);
        int x0 = 0, y0 = 0, w = kFrameWidth, h = kFrameHeight;
        if (const YAML::Node r = st.node["region"]) {
            if (!r.IsSequence() || r.size() != 4) return "region is [x, y, width, height]";
            x0 = r[0].as<int>(), y0 = r[1].as<int>(), w = r[2].as<int>(), h = r[3].as<int>();
            if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > int(kFrameWidth) || y0 + h > int(kFrameHeight)) {
                return "region lies outside the 160 x 120 frame";
            }
        }
        const RgbImage seen = frame_to_rgb(frame->data());
        if (run.options_.rebaseline) {
            std::error_code e;
            fs::create_directories(golden.parent_path(), e);
            try {
                write_png(golden, seen);
            } catch (const std::exception &x) {
                return x.what();
            }
            return {};
        }
        RgbImage want;
        try {
            want = read_png(golden);
        } catch (const std::exception &x) {
            return std::string(x.what()) + " (run with --rebaseline to make it)";
        }
        if (want.width != kFrameWidth || want.height != kFrameHeight) return golden.string() + " is not 160 x 120";
        uint64_t differ = 0;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                const size_t i = static_cast<size_t>(y * int(kFrameWidth) + x) * 3;
                if (std::memcmp(&seen.rgb[i], &want.rgb[i], 3)) ++differ;
            }
        }
        if (!differ) return {};
        std::error_code e;
        fs::create_directories(run.out() / "screens", e);
        const fs::path p = run.out() / "screens" / ("camera-line-" + std::to_string(st.line) + ".png");
        try {
            write_png(p, seen);
        } catch (const std::exception &) {
        }
        return "camera frame " + std::to_string(run.model().shown_frame_number()) + " differs from " + golden.string() +
               " in " + std::to_string(differ) + " pixels of the region (seen " + p.string() + ")";
    });
    add_step_kind("expect_frames", [](const ScenarioStep &st, SimulationRun &run) -> std::string {
        const uint64_t n = run.engine().frame_stats().delivered;
        const uint64_t lo = st.node["min"] ? st.node["min"].as<uint64_t>() : 0;
        const uint64_t hi = st.node["max"] ? st.node["max"].as<uint64_t>() : UINT64_MAX;
        if (n >= lo && n <= hi) return {};
        return std::to_string(n) + " frame callbacks, expected " + std::to_string(lo) + ".." +
               (hi == UINT64_MAX ? std::string("") : std::to_string(hi));
    });
    add_step_kind("record_from", [folder](const ScenarioStep &st, SimulationRun &run) -> std::string {
        const std::string what = node_text(st.node);
        try {
            if (what == "silence") run.model().audio().record_silence();
            else run.model().audio().record_from(fs::absolute(folder / what));
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    });
    add_step_kind("expect_audio", [folder](const ScenarioStep &st, SimulationRun &run) -> std::string {
        run.model().advance_devices();
        const std::vector<uint8_t> &played = run.played_;
        if (const YAML::Node f = st.node["file"]) {
            std::vector<uint8_t> want;
            const fs::path ref = folder / node_text(f);
            if (!wav_data(ref, want)) return ref.string() + " is not a WAV file with a data chunk";
            // The unit goes on playing its buffer until the runtime stops it: tail allows that.
            const uint64_t tail_ns = st.node["tail"] ? parse_duration(node_text(st.node["tail"])).value_or(0) : 0;
            const ApuModel &unit = run.model().audio().apu();
            const double tail_bytes = unit.sample_rate_hz() * 2.0 * unit.channels() * double(tail_ns) / 1e9;
            if (played.size() >= want.size() && std::equal(want.begin(), want.end(), played.begin()) &&
                double(played.size() - want.size()) <= tail_bytes) {
                return {};
            }
            size_t first = 0;
            while (first < played.size() && first < want.size() && played[first] == want[first]) ++first;
            return "played " + std::to_string(played.size()) + " bytes, " + ref.string() + " has " +
                   std::to_string(want.size()) + "; first difference at byte " + std::to_string(first);
        }
        const auto want = parse_duration(node_text(st.node["duration"]));
        if (!want) return "expect_audio needs file or duration";
        const uint64_t tolerance = st.node["tolerance"] ? parse_duration(node_text(st.node["tolerance"])).value_or(0)
                                                        : 10'000'000;
        const ApuModel &apu = run.model().audio().apu();
        const double rate = apu.sample_rate_hz() * 2.0 * apu.channels();
        const double seen_ns = rate > 0 ? played.size() / rate * 1e9 : 0;
        if (std::abs(seen_ns - double(*want)) <= double(tolerance)) return {};
        char text[160];
        std::snprintf(text, sizeof text, "played %.3f s of sound, expected %.3f s within %.3f s", seen_ns / 1e9,
                      *want / 1e9, tolerance / 1e9);
        return text;
    });
}

bool SimulationRun::advance_to(uint64_t time_ns) {
    if (ended_) return false;
    if (time_ns <= now_ns()) return true;
    engine_->set_deadline(time_ns);
    result_ = engine_->run();
    if (result_.reason == StopReason::Paused) return true;
    ended_ = true;
    return false;
}

std::vector<std::string> SimulationRun::log_lines() {
    const Card::Resolved r = model_->card().resolve(u"A:\\Test\\Vexla.log", false);
    std::vector<std::string> lines;
    if (r.result != CardOk || !r.exists) return lines;
    std::ifstream in(r.host, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string SimulationRun::check(const Expectation &e, int line) {
    std::ostringstream bad;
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
    if (!e.log.empty() || !e.log_absent.empty() || e.log_lines) {
        const auto lines = log_lines();
        for (const std::string &want : e.log) {
            if (std::find(lines.begin(), lines.end(), want) == lines.end()) fail("log line \"" + want + "\" expected, not in the log");
        }
        for (const std::string &no : e.log_absent) {
            if (std::find(lines.begin(), lines.end(), no) != lines.end()) fail("log line \"" + no + "\" not expected, but in the log");
        }
        if (e.log_lines && *e.log_lines != lines.size()) {
            fail(std::to_string(*e.log_lines) + " log lines expected, saw " + std::to_string(lines.size()));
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
        const fs::path seen = options_.out / "screens" / ("line-" + std::to_string(line) + ".png");
        if (!remote_->write_png(seen)) {
            fail("cannot write " + seen.string());
        } else if (options_.rebaseline) {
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

void SimulationRun::step(const ScenarioStep &st) {
    const std::string where = "line " + std::to_string(st.line) + " (" + st.name + ")";
    switch (st.kind) {
    case ScenarioStep::Kind::Wait: advance_to(now_ns() + st.duration_ns); break;
    case ScenarioStep::Kind::Hold: model_->set_key_bits(model_->config().key_bits | st.keys); break;
    case ScenarioStep::Kind::Release: model_->set_key_bits(model_->config().key_bits & ~st.keys); break;
    case ScenarioStep::Kind::Button: model_->set_push_button(st.down); break;
    case ScenarioStep::Kind::Press:
        model_->set_push_button(true);
        advance_to(now_ns() + st.duration_ns);
        model_->set_push_button(false);
        break;
    case ScenarioStep::Kind::WaitFor: {
        const uint64_t until = now_ns() + st.duration_ns;
        std::string why = check(st.expect, st.line);
        while (!why.empty() && now_ns() < until && advance_to(std::min(until, now_ns() + kPollSlice_ns))) {
            why = check(st.expect, st.line);
        }
        if (!why.empty()) failures_.push_back(where + ": not within the timeout: " + why);
        break;
    }
    case ScenarioStep::Kind::Expect: {
        const std::string why = check(st.expect, st.line);
        if (!why.empty()) failures_.push_back(where + ": " + why);
        break;
    }
    case ScenarioStep::Kind::Picture: {
        std::error_code ec;
        fs::create_directories(options_.out / "pictures", ec);
        const fs::path p = options_.out / "pictures" / (st.name + ".png");
        if (remote_->write_png(p)) {
            pictures_.push_back(p);
        } else {
            failures_.push_back(where + ": cannot write " + p.string());
        }
        break;
    }
    case ScenarioStep::Kind::Fault: {
        if (st.radio) bridge_->set_faults(*st.radio);
        TraceEvent ev = model_->event("fault");
        if (st.radio) {
            ev.add("frame_loss", static_cast<int64_t>(st.radio->frame_loss * 1000))
                .add("ack_loss", static_cast<int64_t>(st.radio->ack_loss * 1000))
                .add("corrupt", static_cast<int64_t>(st.radio->corrupt * 1000))
                .add("corrupt_kind", std::string(to_string(st.radio->corrupt_kind)))
                .add("transfer_failure", static_cast<int64_t>(st.radio->transfer_failure * 1000));
        }
        if (st.card) {
            Card &card = model_->card();
            if (*st.card == "missing") card.set_removed(true);
            if (*st.card == "full") {
                card.set_removed(false);
                card.fill_up();
            }
            if (*st.card == "ok") {
                card.set_removed(false);
                card.set_capacity(Card::kDefaultCapacity);
            }
            ev.add("card", *st.card);
        }
        model_->emit(std::move(ev));
        break;
    }
    case ScenarioStep::Kind::Extension: {
        const auto it = extensions_.find(st.name);
        if (it == extensions_.end()) {
            failures_.push_back(where + ": no model handles this step here");
        } else {
            const std::string why = it->second(st, *this);
            if (!why.empty()) failures_.push_back(where + ": " + why);
        }
        break;
    }
    }
}

int SimulationRun::run() {
    const auto start = std::chrono::steady_clock::now();
    if (options_.scenario) {
        // Once the run has ended, waits return at once; expectations look at the final state.
        for (const ScenarioStep &st : options_.scenario->steps) step(st);
        steps_done_ = true;
        if (!ended_) {
            // A deadline already due pauses at the next block: the counters of this instant.
            engine_->set_deadline(now_ns());
            result_ = engine_->run();
            if (result_.reason != StopReason::Paused) ended_ = true;
        }
    } else {
        advance_to(UINT64_MAX);
    }
    wall_s_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int status = kExitPass;
    const bool limit = result_.reason == StopReason::InstructionLimit || result_.reason == StopReason::TimeLimit;
    if (result_.reason == StopReason::HostError) status = kExitUsage;
    else if (result_.reason == StopReason::GuestFault) status = kExitGuestFault;
    else if (!failures_.empty()) status = kExitExpectationFailed;
    else if (limit) status = kExitLimit;

    TraceEvent stop = model_->event("stop");
    stop.time_ns = result_.time_ns;
    stop.add("reason", std::string(options_.scenario && !ended_ ? "scenario complete" : to_string(result_.reason)));
    if (result_.reason == StopReason::GuestFault) stop.add("fault", std::string(to_string(result_.fault)));
    stop.add("message", result_.message)
        .add("pc", int64_t{result_.pc})
        .add("instructions", static_cast<int64_t>(result_.instructions))
        .add("service_calls", static_cast<int64_t>(result_.service_calls));
    if (result_.fault_address) stop.add("fault_address", int64_t{*result_.fault_address});
    stop.add("exit_status", int64_t{status});
    trace_->record(stop);
    model_->advance_devices();
    model_->audio().close();
    if (recording_) {
        try {
            recording_->write();
        } catch (const RecordingError &e) {
            failures_.push_back(e.what());
            status = kExitUsage;
        }
    }
    write_summary(status);
    return status;
}

void SimulationRun::write_summary(int status) {
    const RobotModel &m = *model_;
    const auto &c = bridge_->counts();
    constexpr uint32_t G = OSAPI_GATE_GENERAL;
    const uint64_t motor_commands = m.calls_of(G, OSAPI_SETMOTORLEFT) + m.calls_of(G, OSAPI_SETMOTORRIGHT) +
                                    m.calls_of(G, OSAPI_MOTORCTRL);
    const auto lines = log_lines();
    nlohmann::ordered_json j;
    j["image"] = options_.image.string();
    j["engine"] = engine_->name();
    j["scenario"] = options_.scenario ? options_.scenario->name : "";
    j["exit_status"] = status;
    j["stop"] = options_.scenario && !ended_ ? "scenario complete" : to_string(result_.reason);
    if (result_.reason == StopReason::GuestFault) j["fault"] = to_string(result_.fault);
    j["message"] = result_.message;
    j["pc"] = result_.pc;
    j["virtual_time_ns"] = result_.time_ns;
    j["instructions"] = result_.instructions;
    j["service_calls"] = result_.service_calls;
    j["failures"] = failures_;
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
    j["card"] = {{"folder", card_dir_.string()}, {"writes_refused_full", model_->card().writes_refused_full()}};
    j["trace"] = {{"file", (options_.out / "trace.jsonl").string()},
                  {"service_events_not_written", m.service_events_dropped()}};
    std::vector<std::string> pics;
    for (const auto &p : bridge_->pictures()) pics.push_back(p.string());
    j["remote_pictures"] = pics;
    std::vector<std::string> taken;
    for (const auto &p : pictures_) taken.push_back(p.string());
    j["pictures"] = taken;
    const FrameStats &fs = engine_->frame_stats();
    j["camera"] = {{"rate", model_->camera().rate()},
                   {"frame_callbacks", fs.delivered},
                   {"overruns", fs.overruns},
                   {"skipped", model_->camera().frames_skipped()},
                   {"callback_instructions", {{"min", fs.instructions_min}, {"max", fs.instructions_max},
                                              {"mean", fs.delivered ? double(fs.instructions_total) / fs.delivered : 0.0}}}};
    j["audio"] = {{"bytes_played", model_->audio().apu().bytes_played()},
                  {"files", [&] {
                       std::vector<std::string> v;
                       for (const auto &f : model_->audio().output()->files()) v.push_back(f.string());
                       return v;
                   }()},
                  {"recorded_bytes", model_->audio().ring().bytes_written()}};
    const double vt = result_.time_ns / 1e9;
    j["speed"] = {{"wall_s", wall_s_},
                  {"instructions_per_s", wall_s_ > 0 ? result_.instructions / wall_s_ : 0.0},
                  {"service_calls_per_s", wall_s_ > 0 ? result_.service_calls / wall_s_ : 0.0},
                  {"virtual_per_wall", wall_s_ > 0 ? vt / wall_s_ : 0.0}};
    std::ofstream(options_.out / "summary.json") << j.dump(2) << "\n";

    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "  frames: %" PRIu64 " sent, %" PRIu64 " shown, %" PRIu64 " refused, %" PRIu64 " lost, %" PRIu64
                  " acknowledgements lost\n"
                  "  motor commands: %" PRIu64 "; motors %s, left %d, right %d; lamp %s (switched on %" PRIu64
                  " times, off %" PRIu64 " times); LED %s\n"
                  "  log lines: %zu in %s\n"
                  "  remote pictures: %zu in %s\n"
                  "  virtual time %.6f s in %.3f s wall (%.1fx real time)\n",
                  c.sent, c.shown, c.refused_total(), c.lost, c.acks_lost, motor_commands,
                  m.motors().open ? "open" : "closed", m.motors().left, m.motors().right, on_off(m.lamp().on).c_str(),
                  m.calls_of(G, OSAPI_IRON), m.calls_of(G, OSAPI_IROFF), on_off(m.led_on()).c_str(), lines.size(),
                  (card_dir_ / "Test" / "Vexla.log").string().c_str(), bridge_->pictures().size(),
                  (options_.out / "remote").string().c_str(), vt, wall_s_, wall_s_ > 0 ? vt / wall_s_ : 0.0);
    summary_text_ = buf;
    if (m.service_events_dropped()) {
        summary_text_ += "  trace: " + std::to_string(m.service_events_dropped()) +
                         " service events after the first " + std::to_string(options_.trace_service_limit) +
                         " not written (device changes all are)\n";
    }
    if (model_->card().writes_refused_full()) {
        summary_text_ += "  card full: " + std::to_string(model_->card().writes_refused_full()) +
                         " writes refused (a log flood stops here)\n";
    }
    for (const auto &f : failures_) summary_text_ += "  FAILED " + f + "\n";
    summary_text_ += "  summary " + (options_.out / "summary.json").string() + ", trace " +
                     (options_.out / "trace.jsonl").string() + "\n";
}

}  // namespace steerwell::sim
