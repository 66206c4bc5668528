/*
 * Paces a simulation run against the wall clock and applies page input to it between slices. Each
 * tick derives a target virtual time from an anchor pair of wall and virtual time, then advances
 * the run towards it within a work budget. Input that changes the keys, button or camera goes to
 * both the model and the recording, stamped with the run's current time. A restart replaces run
 * and recording together, and once the run has ended only a restart is accepted.
 */
#include "live_session.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "camera.h"
#include "yuv_picture.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

// Work of one tick at most, so the server stays responsive when the run is slower than asked.
constexpr auto kTickBudget = std::chrono::milliseconds(40);
// Lag beyond this is given up (the anchor moves) instead of caught up.
constexpr uint64_t kMaxLag_ns = 250'000'000;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> file_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder for the camera from a --pictures path: the folder itself, or for one PNG picture a
// folder of OUT/serve holding a copy. The pictures are loaded once here, so a bad one stops the
// server before it starts.
fs::path camera_folder(const fs::path &given, const fs::path &serve_dir, size_t n) {
    fs::path folder = given;
    if (!fs::is_directory(given)) {
        folder = serve_dir / ("still-" + std::to_string(n));
        std::error_code ec;
        fs::create_directories(folder, ec);
        // copy_file sets ec anew, so a folder that could not be made shows up here as a failed
        // copy.
        fs::copy_file(given, folder / "still.png", fs::copy_options::overwrite_existing, ec);
        if (ec) throw PictureError("--pictures " + given.string() + ": " + ec.message());
    }
    Camera probe;
    probe.use_pictures(folder);
    // Made absolute so that later use by the camera and the recording does not depend on the
    // working directory.
    return fs::absolute(folder);
}

}  // namespace

LiveSession::LiveSession(ServeOptions options) : options_(std::move(options)) {
    speed_ = options_.speed;
    paused_ = options_.start_paused;
    const fs::path serve_dir = options_.run.out / "serve";
    std::error_code ec;
    fs::create_directories(serve_dir, ec);
    sources_.emplace_back();
    // The size is read before the push and slot 0 is taken, so the first picture gets number 1
    // and, if it is a single file, the folder still-1.
    for (const fs::path &p : options_.pictures) sources_.push_back(camera_folder(p, serve_dir, sources_.size()));
    start_run();
}

LiveSession::~LiveSession() = default;

// Builds a new run with its recording and resets what belongs to one run. Speed, pause state and
// the restart count are left alone, so they carry over a restart.
void LiveSession::start_run() {
    if (options_.run.card.empty()) {
        std::error_code ec;
        fs::remove_all(options_.run.out / "card", ec);
    }
    // Destroys the old run first; the assignment alone would construct the new one while the old
    // still existed.
    run_.reset();
    run_ = std::make_unique<SimulationRun>(options_.run);
    // The replay's command line: the same engine, so it pauses at the same points.
    std::string replay = options_.run.native ? "--native " + options_.run.image.string() : options_.run.image.string();
    if (!options_.run.native && options_.run.arm_engine != ArmEngineKind::Jit) {
        replay += std::string(" --engine ") + to_string(options_.run.arm_engine);
    }
    recording_ = std::make_unique<SessionRecording>(
        options_.record.empty() ? "served session" : options_.record.stem().string(), replay);
    // Starts from the keys the run itself was given, so the first key change is recorded against
    // the true state.
    keys_ = options_.run.keys;
    button_ = false;
    ended_ = false;
    behind_ = false;
    source_ = 0;
    remote_sent_ = 0;
    camera_sent_ = 0;
    anchor(Clock::now());
}

void LiveSession::anchor(Clock::time_point now) {
    wall_anchor_ = now;
    virtual_anchor_ = run_->now_ns();
}

bool LiveSession::tick(Clock::time_point now) {
    if (ended_) return false;
    if (paused_) return true;
    const double wall_ns = std::chrono::duration<double, std::nano>(now - wall_anchor_).count();
    // At speed 2, 50 ms after an anchor at virtual 1,000,000,000 ns, the target is 1,100,000,000
    // ns. The clamp covers a now earlier than the anchor, whose negative product must not be cast
    // to unsigned.
    const uint64_t target = virtual_anchor_ + static_cast<uint64_t>(std::max(0.0, wall_ns * speed_));
    const auto started = Clock::now();
    while (run_->now_ns() < target) {
        if (!run_->advance_to(std::min(target, run_->now_ns() + kSlice_ns))) {
            ended_ = true;
            return false;
        }
        // Tested after a slice, so a tick that has time to make up advances at least once, and may
        // overrun the budget by the length of one slice.
        if (Clock::now() - started > kTickBudget) break;
    }
    // A lag of 200 ms is kept for the next ticks to make up; one of 300 ms is dropped by anchoring
    // at the time reached. Adding on the right avoids the wrap that target - now_ns() would give
    // once the run is past its target.
    behind_ = target > run_->now_ns() + kMaxLag_ns;
    if (behind_) anchor(now);
    return true;
}

std::string LiveSession::apply(const PageInput &in, Clock::time_point now) {
    using K = PageInput::Kind;
    if (ended_ && in.kind != K::Restart) return "the run has ended; only restart acts";
    switch (in.kind) {
    // Only the named bit changes: keys 0x5 with 0x2 pressed become 0x7, and releasing 0x4 then
    // leaves 0x3.
    case K::Key: set_keys(in.down ? keys_ | in.key_bit : keys_ & ~in.key_bit); break;
    case K::Button:
        if (button_ == in.down) break;
        button_ = in.down;
        run_->model().set_push_button(in.down);
        recording_->button(in.down, run_->now_ns());
        break;
    case K::Pause:
        // Brings the run up to the moment of the pause first; once paused_ is set, tick() no
        // longer advances it.
        if (!paused_) tick(now);
        paused_ = true;
        break;
    case K::Resume:
        if (!paused_) return "already running";
        paused_ = false;
        // Without a new anchor the whole pause would count as lag at the next tick.
        anchor(now);
        break;
    case K::Step:
        if (!paused_) tick(now);
        paused_ = true;
        if (!run_->advance_to(run_->now_ns() + kSlice_ns)) ended_ = true;
        break;
    case K::Restart:
        ++restarts_;
        start_run();
        break;
    case K::Speed:
        // The time up to now is run at the old speed, and the anchor makes the new one count from
        // here. Otherwise going from 1 to 2 ten seconds after the anchor would put the target at
        // twenty.
        if (!paused_) tick(now);
        speed_ = in.speed;
        anchor(now);
        break;
    case K::Camera:
        // source must be below camera_sources(), as it indexes sources_ directly. Choosing the
        // current source again does nothing, so the recording holds real changes only.
        if (in.source == source_) break;
        if (in.source == 0) run_->model().camera().use_test_scene();
        else run_->model().camera().use_pictures(sources_[in.source]);
        source_ = in.source;
        recording_->camera(sources_[in.source], run_->now_ns());
        break;
    }
    return {};
}

// The recording needs both the old and the new set, so it is called before keys_ is overwritten.
void LiveSession::set_keys(uint32_t keys) {
    if (keys == keys_) return;
    recording_->keys(keys_, keys, run_->now_ns());
    keys_ = keys;
    run_->model().set_key_bits(keys);
}

// Goes through set_keys() and apply(), so the releases are recorded like those the page sends.
void LiveSession::release_all() {
    if (ended_) return;
    set_keys(0);
    if (button_) apply(PageInput{PageInput::Kind::Button, 0, false});
}

std::vector<std::string> LiveSession::camera_source_names() const {
    std::vector<std::string> names{"test scene"};
    // sources_ is one longer than pictures because of the test scene, hence i - 1. The name comes
    // from the path as given, since a copied picture's folder would only say still-N.
    for (size_t i = 1; i < sources_.size(); ++i) names.push_back(options_.pictures[i - 1].filename().string());
    return names;
}

nlohmann::json LiveSession::state() {
    RobotModel &m = run_->model();
    const auto &c = run_->radio().counts();
    const auto lines = run_->log_lines();
    // With 30 lines and a tail of 12 this starts at 18; the comparison keeps the unsigned
    // subtraction from wrapping on a shorter log.
    const size_t from = lines.size() > kLogTail ? lines.size() - kLogTail : 0;
    nlohmann::json j;
    j["type"] = "state";
    j["time_ns"] = run_->now_ns();
    j["speed"] = speed_;
    j["paused"] = paused_;
    j["behind"] = behind_;
    j["ended"] = ended_;
    j["stop"] = ended_ ? to_string(run_->result().reason) : "";
    j["message"] = ended_ ? run_->result().message : "";
    j["engine"] = run_->engine().name();
    j["restarts"] = restarts_;
    j["keys"] = keys_;
    j["button"] = button_;
    j["motors"] = {{"open", m.motors().open}, {"left", m.motors().left}, {"right", m.motors().right},
                   {"control", m.motors().control}};
    j["lamp"] = {{"on", m.lamp().on}, {"control", m.lamp().control}};
    j["led"] = m.led_on();
    j["frames"] = {{"sent", c.sent}, {"shown", c.shown}, {"refused", c.refused_total()}, {"lost", c.lost}};
    j["camera"] = {{"source", source_}, {"frame", m.shown_frame_number()}, {"rate", m.camera().rate()}};
    j["log_lines"] = lines.size();
    j["log_tail"] = std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
    return j;
}

std::optional<LiveSession::Picture> LiveSession::new_remote_picture() {
    const auto &pictures = run_->radio().pictures();
    // The count is both the change mark and the picture's number. If it went from 3 to 6 since the
    // last call, only the sixth is returned. Both counts are 0 at the start of a run, so back() is
    // not reached on an empty list.
    if (pictures.size() == remote_sent_) return std::nullopt;
    remote_sent_ = pictures.size();
    return Picture{pictures.size(), file_bytes(pictures.back())};
}

std::optional<LiveSession::Picture> LiveSession::new_camera_picture() {
    const Frame *frame = run_->model().shown_frame();
    const uint64_t n = run_->model().shown_frame_number();
    if (!frame || n == camera_sent_) return std::nullopt;
    camera_sent_ = n;
    const fs::path p = options_.run.out / "serve" / "camera.png";
    // The same file is overwritten for each new frame and read back at once, so the page gets
    // exactly the bytes saved.
    save_frame_png(p, frame->data());
    return Picture{n, file_bytes(p)};
}

// Describes the current run only: start_run() replaces the recording, so input from before a
// restart is not in the file. The end state and the time are read from the run as it stands at
// this call.
fs::path LiveSession::finish() {
    if (options_.record.empty()) return {};
    RobotModel &m = run_->model();
    RecordedEnd end;
    end.motors_open = m.motors().open;
    end.left = m.motors().left;
    end.right = m.motors().right;
    end.control = m.motors().control;
    end.lamp = m.lamp().on;
    end.led = m.led_on();
    end.log_lines = run_->log_lines().size();
    end.frames_shown = run_->radio().counts().shown;
    end.frames_refused = run_->radio().counts().refused_total();
    std::error_code ec;
    if (options_.record.has_parent_path()) fs::create_directories(options_.record.parent_path(), ec);
    std::ofstream(options_.record) << recording_->scenario_text(end, run_->now_ns());
    return options_.record;
}

}  // namespace steerwell::sim
