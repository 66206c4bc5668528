/*
 * Turns a YAML scenario into a Scenario, or throws a ScenarioError at the first thing wrong. read
 * hands the stream to read_yaml_streaming, which passes the items of the steps list to read_step
 * one at a time; read_step looks the key up in kSteps and calls the reader at the same place in
 * kReaders. A reader checks the value through StepReader and leaves it in the step itself or in a
 * side table of the Scenario, with the entry's index in the step. The settings come from the root,
 * after the steps, so readers may depend on the scenario's folder but on no setting.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "camera.h"
#include "text_format.h"
#include "yaml_stream.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

// StepKind, kSteps and kReaders are all expanded from scenario_steps.def, so entry n of each
// belongs to the same step and a kind cast to size_t indexes both tables. Reordering one of them
// by hand would pair steps with the wrong readers.
constexpr StepInfo kSteps[] = {
#define SCENARIO_STEP(name, argument, read, run) {StepKind::name, #name, argument},
#include "scenario_steps.def"
#undef SCENARIO_STEP
};
static_assert(Camera::kMaxRate == 1000, "scenario_steps.def shows camera_rate as 1..1000");

// Key masks have 24 bits, which keeps kReleaseAll outside the range a file can give as a mask.
constexpr uint32_t kMaxKeyBits = 0xFFFFFF;
constexpr uint32_t kReleaseAll = 0xFFFFFFFF;
constexpr uint64_t kDefaultWaitForTimeout_ns = 1'000'000'000;
constexpr size_t kMaxFileName = 4096;  // the host's longest path

// The edit distance of two names, for the nearest known step.
size_t distance(std::string_view a, std::string_view b) {
    // One row of the usual table is enough: before pass i, row[j] is the distance from the first i
    // - 1 letters of a to the first j of b. The first row is 0, 1, 2 and so on, the cost of
    // inserting j letters.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left is overwritten before it is needed, so it is carried along
        // in diagonal.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The cheapest of a deletion, an insertion and a replacement, the last being free when
            // the letters agree. Two swapped letters count as two replacements: wiat is 2 away
            // from wait.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string in_quotes(std::string_view value) { return "'" + shown_value(value) + "'"; }

// Reads settings and steps from the YAML tree into a Scenario; every error names file, line, column.
class StepReader {
public:
    // Keeps a reference to the Scenario, which must outlive the reader.
    StepReader(std::string file, Scenario &sc) : file_(std::move(file)), sc_(sc) {}
    Scenario &scenario() { return sc_; }

    // The callers rely on this not returning: time dereferences an empty optional after it
    // otherwise, and on_off would run off its end.
    [[noreturn]] void fail(const YamlValue &at, const std::string &what) const {
        throw ScenarioError(file_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + what);
    }

    // Returns a reference into v, valid as long as v is. The null test comes first so that a key
    // with nothing after it is reported as a missing value and not as one of the wrong shape.
    const std::string &scalar(const YamlValue &v, const char *what, const char *expected) const {
        if (v.is_null()) fail(v, std::string(what) + ": value missing, " + expected + " expected");
        if (!v.is_scalar()) fail(v, std::string(what) + ": a single value expected (" + expected + ")");
        return v.text;
    }

    uint64_t time(const YamlValue &v, const char *what) const {
        const auto d = parse_duration(scalar(v, what, "a time such as 20ms, 1s, 200us"));
        if (!d) fail(v, std::string(what) + ": a time such as 20ms, 1s, 200us expected, got " + in_quotes(v.text));
        return *d;
    }

    // Both bounds are inclusive. The range is put into words before the value is looked at,
    // because a missing value, a malformed one and one out of range all quote it. A bound left at
    // its default is not mentioned: lo 1 alone reads "a whole number from 1 up".
    uint64_t number(const YamlValue &v, const char *what, uint64_t lo = 0, uint64_t hi = UINT64_MAX) const {
        const std::string range = hi != UINT64_MAX ? "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)
                                  : lo ? "a whole number from " + std::to_string(lo) + " up"
                                       : std::string("a whole number");
        const auto n = parse_number(scalar(v, what, range.c_str()));
        if (!n) fail(v, std::string(what) + ": " + range + " expected, got " + in_quotes(v.text));
        if (*n < lo || *n > hi) fail(v, std::string(what) + ": " + std::to_string(*n) + " is out of range, " + range + " expected");
        return *n;
    }

    // Parses into 64 bits so that 3000000000 is read whole and then refused by the 32-bit limits.
    // Text after the digits, as in 12a, leaves end short of the end of the string and is refused
    // too, as is a number beyond 64 bits, through ec.
    int32_t motor_speed(const YamlValue &v, const char *what) const {
        const std::string &s = scalar(v, what, "a whole number");
        int64_t out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || out < INT32_MIN || out > INT32_MAX) {
            fail(v, std::string(what) + ": a whole number from " + std::to_string(INT32_MIN) + " to " +
                        std::to_string(INT32_MAX) + " expected, got " + in_quotes(s));
        }
        return static_cast<int32_t>(out);
    }

    // The spellings are compared exactly, so On or TRUE is refused.
    bool on_off(const YamlValue &v, const char *what) const {
        const std::string &s = scalar(v, what, "on or off");
        if (s == "on" || s == "true" || s == "yes") return true;
        if (s == "off" || s == "false" || s == "no") return false;
        fail(v, std::string(what) + ": on or off expected, got " + in_quotes(s));
    }

    // Takes 0.25 or 25% for the same share. For 25%, strtod stops at the percent sign, x becomes
    // 0.25 and end steps past the sign, where the text must finish. A plain 25 is out of range.
    double share(const YamlValue &v, const char *what) const {
        const std::string &s = scalar(v, what, "a share from 0 to 1 (or 0% to 100%)");
        char *end = nullptr;
        double x = std::strtod(s.c_str(), &end);
        if (end && *end == '%') {
            x /= 100;
            ++end;
        }
        // Written as a negated range because strtod also accepts nan, for which both comparisons
        // are false.
        if (s.empty() || !end || *end || !(x >= 0 && x <= 1)) {
            fail(v, std::string(what) + ": a share from 0 to 1 (or 0% to 100%) expected, got " + in_quotes(s));
        }
        return x;
    }

    // Takes one mask or a list of masks joined by OR: [1, 4] gives 5. Each item is held to
    // kMaxKeyBits, so the result cannot exceed it and the cast loses nothing. An empty list is
    // refused, while a single 0 is accepted.
    uint32_t key_bits(const YamlValue &v, const char *what) const {
        uint64_t bits = 0;
        if (v.is_sequence()) {
            if (v.items.empty()) fail(v, std::string(what) + ": at least one key expected");
            for (const YamlValue &k : v.items) bits |= number(k, what, 0, kMaxKeyBits);
        } else {
            bits = number(v, what, 0, kMaxKeyBits);
        }
        return static_cast<uint32_t>(bits);
    }

    // A name for an output file: letters, digits, - and _.
    std::string name(const YamlValue &v, const char *what) const {
        const std::string &s = scalar(v, what, "a name of letters, digits, - and _");
        // The cast to unsigned char matters: isalnum is undefined for a negative char, which bytes
        // above 127 can be.
        const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
        if (s.empty() || !plain || s.size() > 200) {
            fail(v, std::string(what) + ": a name of letters, digits, - and _ expected (it names the picture written), got " + in_quotes(s));
        }
        return s;
    }

    // A file or folder name, relative to the scenario's folder.
    fs::path file_name(const YamlValue &v, const char *what) const {
        const std::string &s = scalar(v, what, "a file name");
        if (s.empty()) fail(v, std::string(what) + ": a file name expected");
        if (s.size() > kMaxFileName) {
            fail(v, std::string(what) + ": a file name of at most " + std::to_string(kMaxFileName) +
                        " characters expected, got " + in_quotes(s));
        }
        // Joining with an absolute name gives that name alone, so the scenario's folder applies to
        // relative names only. Whether the file exists is left to the caller; input checks it, the
        // golden pictures do not.
        return sc_.folder / s;
    }

    // An input file or folder, relative to the scenario's folder; it must be there now.
    fs::path input(const YamlValue &v, const char *what, bool folder) const {
        const fs::path p = file_name(v, what);
        std::error_code ec;
        // With the error code overload, a path that cannot be examined counts as not there and
        // gets a message with its place, where the other overload would throw a filesystem_error.
        const bool there = folder ? fs::is_directory(p, ec) : fs::is_regular_file(p, ec);
        if (!there) fail(v, std::string(what) + ": " + in_quotes(p.string()) + (folder ? " is not a folder" : " is not a file"));
        return p;
    }

    // Refuses keys of a map that are not allowed, and keys given twice.
    void check_keys(const YamlValue &map, std::initializer_list<std::string_view> allowed, const char *what) const {
        if (!map.is_map()) {
            std::string keys;
            for (auto a : allowed) keys += (keys.empty() ? "" : ", ") + std::string(a);
            fail(map, std::string(what) + ": a map of " + keys + " expected");
        }
        // A map's items alternate between key and value, hence the steps of two.
        for (size_t i = 0; i < map.items.size(); i += 2) {
            const YamlValue &k = map.items[i];
            if (std::find(allowed.begin(), allowed.end(), k.text) == allowed.end()) {
                std::string keys;
                for (auto a : allowed) keys += (keys.empty() ? "" : ", ") + std::string(a);
                fail(k, std::string(what) + ": unknown setting " + in_quotes(k.text) + " (" + keys + ")");
            }
            // Comparing with all earlier keys stays cheap even for a huge map: every earlier key
            // is allowed and different from the others, so the loop throws at the latest one key
            // after the allowed names run out.
            for (size_t j = 0; j < i; j += 2) {
                if (map.items[j].text == k.text) fail(k, std::string(what) + ": " + in_quotes(k.text) + " given twice");
            }
        }
    }

    // Serves the radio setting and the fault step. The setting passes ack_delay and no card, the
    // step a card and no ack_delay, and the null pointer also selects which keys are allowed.
    // Faults that are not named keep the value f came with, so the caller decides what they start
    // from.
    void radio(const YamlValue &v, RadioFaults &f, uint64_t *ack_delay, std::optional<CardFault> *card) const {
        if (ack_delay) {
            check_keys(v, {"ack_delay", "frame_loss", "ack_loss", "corrupt", "corrupt_kind", "transfer_failure"}, "radio");
        } else {
            check_keys(v, {"frame_loss", "ack_loss", "corrupt", "corrupt_kind", "transfer_failure", "card"}, "fault");
        }
        if (const auto *x = v.find("ack_delay"); x && ack_delay) *ack_delay = time(*x, "ack_delay");
        if (const auto *x = v.find("frame_loss")) f.frame_loss = share(*x, "frame_loss");
        if (const auto *x = v.find("ack_loss")) f.ack_loss = share(*x, "ack_loss");
        if (const auto *x = v.find("corrupt")) f.corrupt = share(*x, "corrupt");
        if (const auto *x = v.find("transfer_failure")) f.transfer_failure = share(*x, "transfer_failure");
        if (const auto *x = v.find("corrupt_kind")) {
            const auto k = corrupt_kind_from(scalar(*x, "corrupt_kind", "a corruption kind"));
            if (!k) fail(*x, "corrupt_kind: random, magic, length, truncate, trailer or checksum expected, got " + in_quotes(x->text));
            f.corrupt_kind = *k;
        }
        if (const auto *x = v.find("card"); x && card) {
            const std::string &s = scalar(*x, "card", "missing, full or ok");
            if (s == "missing") *card = CardFault::Missing;
            else if (s == "full") *card = CardFault::Full;
            else if (s == "ok") *card = CardFault::Ok;
            else fail(*x, "card: missing, full or ok expected, got " + in_quotes(s));
        }
    }

    // Appends one line or a list of lines to out; an empty list adds nothing.
    void lines(const YamlValue &v, const char *what, std::vector<std::string> &out) const {
        if (v.is_sequence()) {
            for (const YamlValue &x : v.items) out.push_back(scalar(x, what, "a log line"));
        } else {
            out.push_back(scalar(v, what, "a log line"));
        }
    }

    // Reads the conditions of expect and wait_for, appends them to the side table and returns
    // their index. wait_for has no screen, expect has no timeout. The timeout is allowed here but
    // read by read_wait_for, since it belongs in the step's value.
    uint32_t expectation(const YamlValue &v, bool wait_for) {
        if (wait_for) {
            check_keys(v, {"motors", "lamp", "lamp_control", "led", "log", "log_absent", "log_lines", "frames_shown",
                           "frames_refused", "timeout"}, "wait_for");
        } else {
            check_keys(v, {"motors", "lamp", "lamp_control", "led", "log", "log_absent", "log_lines", "screen",
                           "frames_shown", "frames_refused"}, "expect");
        }
        // A condition that is not named leaves its optional or list empty, and
        // SimulationRun::check then skips it. An empty map therefore holds at any time.
        Expectation e;
        if (const auto *m = v.find("motors")) {
            check_keys(*m, {"open", "left", "right", "control"}, "motors");
            MotorExpectation me;
            if (const auto *x = m->find("open")) me.open = on_off(*x, "open");
            if (const auto *x = m->find("left")) me.left = motor_speed(*x, "left");
            if (const auto *x = m->find("right")) me.right = motor_speed(*x, "right");
            if (const auto *x = m->find("control")) me.control = static_cast<uint32_t>(number(*x, "control", 0, UINT32_MAX));
            e.motors = me;
        }
        if (const auto *x = v.find("lamp")) e.lamp = on_off(*x, "lamp");
        if (const auto *x = v.find("lamp_control")) e.lamp_control = on_off(*x, "lamp_control");
        if (const auto *x = v.find("led")) e.led = on_off(*x, "led");
        if (const auto *x = v.find("log")) lines(*x, "log", e.log);
        if (const auto *x = v.find("log_absent")) lines(*x, "log_absent", e.log_absent);
        if (const auto *x = v.find("log_lines")) e.log_lines = number(*x, "log_lines");
        if (const auto *x = v.find("screen")) e.screen = file_name(*x, "screen");  // --rebaseline makes it
        if (const auto *x = v.find("frames_shown")) e.frames_shown = number(*x, "frames_shown");
        if (const auto *x = v.find("frames_refused")) e.frames_refused = number(*x, "frames_refused");
        sc_.expectations.push_back(std::move(e));
        return static_cast<uint32_t>(sc_.expectations.size() - 1);
    }

    // Adds the string as a new entry even when an equal one is there, so each step has its own
    // index.
    uint32_t text(std::string s) {
        sc_.texts.push_back(std::move(s));
        return static_cast<uint32_t>(sc_.texts.size() - 1);
    }

private:
    std::string file_;
    Scenario &sc_;
};

// The readers of scenario_steps.def: each checks a step's value and stores it in the step.
void read_time(StepReader &r, const YamlValue &v, ScenarioStep &st) { st.value = r.time(v, st.name()); }
void read_keys(StepReader &r, const YamlValue &v, ScenarioStep &st) { st.value = r.key_bits(v, st.name()); }
// The word all has to be caught before key_bits, which takes numbers only. Its value has bits
// above kMaxKeyBits, so no mask from a file can be mistaken for it.
void read_keys_or_all(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    st.value = v.is_scalar() && v.text == "all" ? kReleaseAll : r.key_bits(v, st.name());
}
// Stores 1 for down and 0 for up.
void read_button(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    const std::string &s = r.scalar(v, "button", "down or up");
    if (s != "down" && s != "up") r.fail(v, "button: down or up expected, got " + in_quotes(s));
    st.value = s == "down";
}
// Uses both fields of the step: index for the conditions, value for the time allowed, 1 s when the
// file gives none. expectation goes first because it checks that v is a map before find is used on
// it.
void read_wait_for(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    st.index = r.expectation(v, true);
    const YamlValue *t = v.find("timeout");
    st.value = t ? r.time(*t, "timeout") : kDefaultWaitForTimeout_ns;
}
void read_expect(StepReader &r, const YamlValue &v, ScenarioStep &st) { st.index = r.expectation(v, false); }
void read_name(StepReader &r, const YamlValue &v, ScenarioStep &st) { st.index = r.text(r.name(v, st.name())); }
// Starts from a fresh FaultStep, so a fault step replaces the whole set of radio faults: one that
// names only ack_loss puts frame_loss back to its default. The card stays empty unless named,
// which keeps "not mentioned" apart from ok.
void read_fault(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    FaultStep f;
    r.radio(v, f.radio, nullptr, &f.card);
    auto &table = r.scenario().fault_steps;
    table.push_back(f);
    st.index = static_cast<uint32_t>(table.size() - 1);
}
void read_camera_rate(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    st.value = r.number(v, "camera_rate", 1, Camera::kMaxRate);
}
// The folder must exist when the scenario is read, and its joined path is what the step's text
// holds.
void read_folder(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    st.index = r.text(r.input(v, st.name(), true).string());
}
void read_expect_camera(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    r.check_keys(v, {"golden", "region"}, "expect_camera");
    // Without a region the whole frame is compared.
    CameraCheck c{{}, {0, 0, int(kFrameWidth), int(kFrameHeight)}};
    const YamlValue *g = v.find("golden");
    if (!g) r.fail(v, "expect_camera: golden (a PNG file) expected");
    c.golden = r.file_name(*g, "golden");  // --rebaseline makes it when missing: not checked here
    if (const YamlValue *region = v.find("region")) {
        if (!region->is_sequence() || region->items.size() != 4) r.fail(*region, "region: [x, y, width, height] expected");
        const uint64_t x = r.number(region->items[0], "region x", 0, kFrameWidth - 1);
        const uint64_t y = r.number(region->items[1], "region y", 0, kFrameHeight - 1);
        // The largest width depends on x, which is why x and y are read first: in a frame 160
        // wide, x = 100 allows widths from 1 to 60. The region is thus never empty and never
        // leaves the frame, and the casts to int are exact.
        const uint64_t w = r.number(region->items[2], "region width", 1, kFrameWidth - x);
        const uint64_t h = r.number(region->items[3], "region height", 1, kFrameHeight - y);
        c.region = {int(x), int(y), int(w), int(h)};
    }
    auto &table = r.scenario().camera_checks;
    table.push_back(std::move(c));
    st.index = static_cast<uint32_t>(table.size() - 1);
}
void read_expect_frames(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    r.check_keys(v, {"min", "max"}, "expect_frames");
    // An empty map passes check_keys, but a range without either bound would hold for any count.
    if (!v.size()) r.fail(v, "expect_frames: min, max or both expected");
    const YamlValue *lo = v.find("min");
    const YamlValue *hi = v.find("max");
    const uint64_t min = lo ? r.number(*lo, "min") : 0;
    // min serves as the lower bound of max, so min 5 with max 3 is reported at max, with its
    // range. A missing min is 0 and a missing max the largest count, which lets the run compare
    // both without special cases.
    const uint64_t max = hi ? r.number(*hi, "max", min) : UINT64_MAX;
    auto &table = r.scenario().frame_ranges;
    table.emplace_back(min, max);
    st.index = static_cast<uint32_t>(table.size() - 1);
}
// The word silence is taken before any file is looked for; a file of that name can still be given
// as ./silence. Any other value must be an existing file.
void read_record_from(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    st.index = v.is_scalar() && v.text == "silence" ? r.text("") : r.text(r.input(v, "record_from", false).string());
}
void read_expect_audio(StepReader &r, const YamlValue &v, ScenarioStep &st) {
    r.check_keys(v, {"file", "tail", "duration", "tolerance"}, "expect_audio");
    AudioCheck a;
    const YamlValue *file = v.find("file");
    const YamlValue *duration = v.find("duration");
    // Equal when both are given or neither is: exactly one of file and duration must be there.
    // Each has one companion key, and the wrong companion is refused below at its own place
    // instead of being ignored.
    if (!file == !duration) r.fail(v, "expect_audio: either file (and tail) or duration (and tolerance) expected");
    if (file) {
        if (v.find("tolerance")) r.fail(*v.find("tolerance"), "expect_audio: tolerance goes with duration, not with file");
        // Unlike a golden picture, this file has to exist already, so input is used and not
        // file_name.
        a.file = r.input(*file, "file", false);
        if (const YamlValue *t = v.find("tail")) a.tail_ns = r.time(*t, "tail");
    } else {
        if (v.find("tail")) r.fail(*v.find("tail"), "expect_audio: tail goes with file, not with duration");
        a.duration_ns = r.time(*duration, "duration");
        if (const YamlValue *t = v.find("tolerance")) a.tolerance_ns = r.time(*t, "tolerance");
    }
    auto &table = r.scenario().audio_checks;
    table.push_back(std::move(a));
    st.index = static_cast<uint32_t>(table.size() - 1);
}

using ReadFn = void (*)(StepReader &, const YamlValue &, ScenarioStep &);
// Indexed by StepKind, in the order of kSteps.
constexpr ReadFn kReaders[] = {
#define SCENARIO_STEP(name, argument, read, run) read,
#include "scenario_steps.def"
#undef SCENARIO_STEP
};

// Reads one item of the steps list while the rest of the file is still to come. The step joins the
// list only after its reader returns; a reader that fails throws and ends the whole read.
void read_step(StepReader &r, const YamlValue &item) {
    // size counts key and value pairs, while items holds both, so a good step has size 1 and two
    // items. Two steps written under one dash are refused here.
    if (!item.is_map() || item.size() != 1) r.fail(item, "a step is one key with its value, such as 'wait: 20ms'");
    const YamlValue &key = item.items[0];
    const auto known = std::find_if(std::begin(kSteps), std::end(kSteps), [&](const StepInfo &s) { return key.text == s.name; });
    if (known == std::end(kSteps)) {
        // On a tie the step that stands first in scenario_steps.def is suggested.
        const auto nearest = std::min_element(std::begin(kSteps), std::end(kSteps), [&](const StepInfo &a, const StepInfo &b) {
            return distance(key.text, a.name) < distance(key.text, b.name);
        });
        std::string hint;
        // Up to three edits count as a typing error: wiat, 2 away from wait, is close enough for a
        // suggestion. Beyond that a guess would mislead, and the known steps are listed instead.
        if (distance(key.text, nearest->name) <= 3) {
            hint = " (did you mean '" + std::string(nearest->name) + "'?)";
        } else {
            for (const StepInfo &s : kSteps) hint += (hint.empty() ? " (known steps: " : ", ") + std::string(s.name);
            hint += ")";
        }
        r.fail(key, "unknown step " + in_quotes(key.text) + hint);
    }
    ScenarioStep st;
    st.kind = known->kind;
    st.line = static_cast<uint32_t>(key.line);
    st.column = static_cast<uint32_t>(key.column);
    kReaders[static_cast<size_t>(st.kind)](r, item.items[1], st);
    r.scenario().steps.push_back(st);
}

// Runs after every step has been read, so a faulty step is reported before a faulty setting, even
// one that stands above it in the file.
void read_settings(StepReader &r, const YamlValue &root) {
    Scenario &sc = r.scenario();
    if (!root.is_map()) r.fail(root, "a scenario is a map with settings and steps");
    r.check_keys(root, {"name", "description", "duration", "seed", "radio", "keys", "steps"}, "scenario");
    if (const auto *x = root.find("name")) sc.name = r.scalar(*x, "name", "a name");
    // Checked to be a single value and then dropped; the Scenario has no field for it.
    if (const auto *x = root.find("description")) r.scalar(*x, "description", "a text");
    if (const auto *x = root.find("duration")) {
        sc.duration_ns = r.time(*x, "duration");
        // A duration of 0 is refused because the run uses 0 for "none given".
        if (!*sc.duration_ns) r.fail(*x, "duration: a time above 0 expected");
    }
    if (const auto *x = root.find("seed")) sc.seed = r.number(*x, "seed");
    if (const auto *x = root.find("radio")) r.radio(*x, sc.faults, &sc.ack_delay_ns, nullptr);
    if (const auto *x = root.find("keys")) sc.keys = r.key_bits(*x, "keys");
    // Only the shape is checked here, since the items went to read_step earlier. A steps key with
    // nothing after it means no steps.
    if (const auto *x = root.find("steps"); x && !x->is_sequence() && !x->is_null()) r.fail(*x, "steps: a list expected");
}

Scenario read(std::istream &in, const std::string &file, const fs::path &folder) {
    Scenario sc;
    // Must be set before any step is read: the readers join file names to it and look for the
    // input files there.
    sc.folder = folder;
    StepReader r(file, sc);
    try {
        const YamlValue root = read_yaml_streaming(in, "steps", [&](YamlValue &&item) { read_step(r, item); });
        // The null root has to be caught before read_settings, which refuses anything but a map.
        if (root.is_null()) return sc;  // an empty file: no settings, no steps
        read_settings(r, root);
    } catch (const YamlError &e) {
        // Errors of YAML syntax carry a line and column but no file name; this gives them the form
        // that StepReader::fail uses. A ScenarioError thrown inside the callback is not a
        // YamlError and passes through unchanged.
        throw ScenarioError(file + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.what());
    }
    // A vector grown step by step can hold much unused room, which counts in a scenario of
    // millions of steps.
    sc.steps.shrink_to_fit();
    return sc;
}

}  // namespace

// The span refers to a constant table and stays valid for the whole program.
std::span<const StepInfo> step_registry() { return kSteps; }
// There is no range check: kind must be one of the enumerators.
const StepInfo &step_info(StepKind kind) { return kSteps[static_cast<size_t>(kind)]; }

const char *to_string(CardFault fault) {
    switch (fault) {
    case CardFault::Missing: return "missing";
    case CardFault::Full: return "full";
    case CardFault::Ok: return "ok";
    }
    return "?";
}

// Splits the text into leading digits and dots and a unit, then scales to nanoseconds: 1.5ms gives
// 1.5 and ms, so 1.5 x 1e6 = 1500000. Spaces between number and unit are skipped, but one before
// the number or after the unit makes it no time.
std::optional<uint64_t> parse_duration(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    if (i == 0) return std::nullopt;
    char *end = nullptr;
    // Only digits and dots reach strtod, so signs, exponents, hex and nan cannot get in. For 1.2.3
    // it stops at the second dot, which the check of end then refuses, as it does a lone dot.
    const std::string digits = text.substr(0, i);
    const double v = std::strtod(digits.c_str(), &end);
    if (!end || *end) return std::nullopt;
    std::string unit = text.substr(i);
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    double scale = 1e9;
    if (unit == "ns") scale = 1;
    else if (unit == "us") scale = 1e3;
    else if (unit == "ms") scale = 1e6;
    else if (unit == "s" || unit.empty()) scale = 1e9;
    else return std::nullopt;
    const double ns = v * scale;
    if (!(ns >= 0) || ns > 1.8e19) return std::nullopt;
    return static_cast<uint64_t>(std::llround(ns));
}

std::string shown_value(std::string_view value) {
    constexpr size_t kShown = 60;
    // Up to 80 bytes are shown whole, so a value is not cut to hide just a few: one of 81 bytes
    // shows its first 60 and the length.
    if (value.size() <= kShown + 20) return std::string(value);
    return std::string(value.substr(0, kShown)) + "... (" + std::to_string(value.size()) + " bytes)";
}

Scenario parse_scenario_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError("cannot read the scenario " + path.string());
    // A bare file name has an empty parent path, so the current folder is named explicitly. For
    // runs/lap.yaml the folder is runs.
    Scenario sc = read(in, path.string(), path.parent_path().empty() ? "." : path.parent_path());
    sc.file = path;
    // A scenario without a name, or with an empty one, takes the file's: lap for runs/lap.yaml.
    if (sc.name.empty()) sc.name = path.stem().string();
    return sc;
}

// With no file to name, messages begin with the word scenario, and both file and a missing name
// stay empty.
Scenario parse_scenario_text(const std::string &text, const fs::path &folder) {
    std::istringstream in(text);
    return read(in, "scenario", folder);
}

}  // namespace steerwell::sim
