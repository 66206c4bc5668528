/*
 * Collects input events as scenario steps, in the order they are reported, and renders them as
 * YAML at the end. Each event passes through at(), which puts a wait before it when virtual time
 * has moved on. scenario_text() adds the final wait and the expectation without changing the
 * recording.
 */
#include "session_recording.h"

#include <sstream>

#include "page_input.h"  // to_text

namespace steerwell::sim {
namespace {

std::string wait_step(uint64_t ns) { return "wait: " + std::to_string(ns) + "ns"; }
const char *on_off(bool b) { return b ? "on" : "off"; }

}  // namespace

// last_ns_ is the virtual time the steps so far reach, from 0 at the start. After an event at
// 1000000, one at 2500000 gives "wait: 1500000ns" and then its step. A second event at the same
// instant gets no wait.
void SessionRecording::at(uint64_t time_ns, std::string step) {
    if (time_ns > last_ns_) {
        steps_.push_back(wait_step(time_ns - last_ns_));
        last_ns_ = time_ns;
    }
    steps_.push_back(std::move(step));
}

void SessionRecording::keys(uint32_t before, uint32_t after, uint64_t time_ns) {
    // From 36 (lamp 4, up 32) to 48 (down 16, up 32) this writes "release: 4" and then "hold: 16";
    // up is in both and is not mentioned. Equal masks write nothing.
    if (const uint32_t up = before & ~after) at(time_ns, "release: " + std::to_string(up));
    if (const uint32_t down = after & ~before) at(time_ns, "hold: " + std::to_string(down));
}

void SessionRecording::button(bool down, uint64_t time_ns) { at(time_ns, std::string("button: ") + (down ? "down" : "up")); }

void SessionRecording::camera(const std::filesystem::path &folder, uint64_t time_ns) {
    if (folder.empty()) {
        at(time_ns, "# the camera went back to the test scene here: no step does that, the replay keeps the pictures");
        inexact_ = true;
        return;
    }
    // A JSON string is a YAML string: quoted, whatever the path holds.
    at(time_ns, "camera_pictures: " + to_text(nlohmann::json(std::filesystem::absolute(folder).string())));
}

std::string SessionRecording::scenario_text(const RecordedEnd &end, uint64_t end_ns) const {
    std::ostringstream out;
    out << "# Recorded by steerwell-sim serve. Replay it into a fresh output folder:\n"
        << "#   steerwell-sim run " << image_ << " --scenario THIS.yaml --out DIR\n"
        << "name: " << to_text(nlohmann::json(name_)) << "\n"
        << "seed: 1\n"
        << "steps:\n";
    // A step starting with # is written as a comment line without the list dash. s[0] relies on
    // every recorded step having text.
    for (const std::string &s : steps_) out << (s[0] == '#' ? "  " : "  - ") << s << "\n";
    if (end_ns > last_ns_) out << "  - " << wait_step(end_ns - last_ns_) << "\n";
    out << "  - expect: {motors: {open: " << on_off(end.motors_open) << ", left: " << end.left
        << ", right: " << end.right << ", control: " << end.control << "}, lamp: " << on_off(end.lamp)
        << ", led: " << on_off(end.led) << ", log_lines: " << end.log_lines << ", frames_shown: " << end.frames_shown
        << ", frames_refused: " << end.frames_refused << "}\n";
    return out.str();
}

}  // namespace steerwell::sim
