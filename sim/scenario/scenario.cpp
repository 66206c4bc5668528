#include "scenario.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace steerwell::sim {
namespace {

struct Where {
    std::string file;
    [[noreturn]] void fail(const YAML::Node &node, const std::string &what) const {
        const int line = node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
        throw ScenarioError(file + ":" + std::to_string(line) + ": " + what);
    }
};

std::string scalar(const Where &w, const YAML::Node &n, const char *what) {
    if (!n.IsScalar()) w.fail(n, std::string(what) + ": a single value expected");
    return n.Scalar();
}

uint64_t duration(const Where &w, const YAML::Node &n, const char *what) {
    const auto d = parse_duration(scalar(w, n, what));
    if (!d) w.fail(n, std::string(what) + ": a time such as 20ms, 1s, 200us expected, got '" + n.Scalar() + "'");
    return *d;
}

uint64_t number(const Where &w, const YAML::Node &n, const char *what) {
    const std::string s = scalar(w, n, what);
    std::string_view v = s;
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
        base = 16;
    }
    uint64_t out = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, base);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) w.fail(n, std::string(what) + ": a number expected");
    return out;
}

int64_t signed_number(const Where &w, const YAML::Node &n, const char *what) {
    const std::string s = scalar(w, n, what);
    int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) w.fail(n, std::string(what) + ": a whole number expected");
    return out;
}

bool on_off(const Where &w, const YAML::Node &n, const char *what) {
    const std::string s = scalar(w, n, what);
    if (s == "on" || s == "true" || s == "yes" || s == "down") return true;
    if (s == "off" || s == "false" || s == "no" || s == "up") return false;
    w.fail(n, std::string(what) + ": on or off expected, got '" + s + "'");
}

double share(const Where &w, const YAML::Node &n, const char *what) {
    const std::string s = scalar(w, n, what);
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end && *end == '%') {
        v /= 100;
        ++end;
    }
    if (s.empty() || !end || *end || !(v >= 0 && v <= 1)) w.fail(n, std::string(what) + ": a share from 0 to 1 (or 0% to 100%) expected");
    return v;
}

uint32_t key_bits(const Where &w, const YAML::Node &n, const char *what) {
    uint64_t bits = 0;
    if (n.IsSequence()) {
        for (const auto &k : n) bits |= number(w, k, what);
    } else {
        bits = number(w, n, what);
    }
    if (bits > 0xFFFFFF) w.fail(n, std::string(what) + ": key bits up to 0xFFFFFF expected");
    return static_cast<uint32_t>(bits);
}

void check_keys(const Where &w, const YAML::Node &map, std::initializer_list<const char *> allowed, const char *what) {
    for (const auto &kv : map) {
        const std::string k = kv.first.Scalar();
        bool ok = false;
        for (const char *a : allowed) ok = ok || k == a;
        if (!ok) w.fail(kv.first, std::string(what) + ": unknown setting '" + k + "'");
    }
}

void radio_settings(const Where &w, const YAML::Node &n, RadioFaults &f, uint64_t *ack_delay) {
    if (!n.IsMap()) w.fail(n, "radio settings: a map expected");
    if (ack_delay) {
        check_keys(w, n, {"ack_delay", "frame_loss", "ack_loss", "corrupt", "corrupt_kind", "transfer_failure"}, "radio");
    } else {
        check_keys(w, n, {"frame_loss", "ack_loss", "corrupt", "corrupt_kind", "transfer_failure", "card"}, "fault");
    }
    if (ack_delay && n["ack_delay"]) *ack_delay = duration(w, n["ack_delay"], "ack_delay");
    if (n["frame_loss"]) f.frame_loss = share(w, n["frame_loss"], "frame_loss");
    if (n["ack_loss"]) f.ack_loss = share(w, n["ack_loss"], "ack_loss");
    if (n["corrupt"]) f.corrupt = share(w, n["corrupt"], "corrupt");
    if (n["corrupt_kind"]) {
        const auto k = corrupt_kind_from(scalar(w, n["corrupt_kind"], "corrupt_kind"));
        if (!k) w.fail(n["corrupt_kind"], "corrupt_kind: random, magic, length, truncate, trailer or checksum expected");
        f.corrupt_kind = *k;
    }
    if (n["transfer_failure"]) f.transfer_failure = share(w, n["transfer_failure"], "transfer_failure");
}

Expectation expectation(const Where &w, const YAML::Node &n, const std::filesystem::path &folder, bool with_timeout) {
    if (!n.IsMap()) w.fail(n, "expect: a map of what is expected");
    if (with_timeout) {
        check_keys(w, n, {"motors", "lamp", "lamp_control", "led", "log", "log_absent", "log_lines", "frames_shown", "frames_refused", "timeout"}, "wait_for");
    } else {
        check_keys(w, n, {"motors", "lamp", "lamp_control", "led", "log", "log_absent", "log_lines", "screen", "frames_shown", "frames_refused"}, "expect");
    }
    Expectation e;
    if (const auto m = n["motors"]) {
        if (!m.IsMap()) w.fail(m, "motors: a map of open, left, right, control expected");
        check_keys(w, m, {"open", "left", "right", "control"}, "motors");
        MotorExpectation me;
        if (m["open"]) me.open = on_off(w, m["open"], "open");
        if (m["left"]) me.left = static_cast<int32_t>(signed_number(w, m["left"], "left"));
        if (m["right"]) me.right = static_cast<int32_t>(signed_number(w, m["right"], "right"));
        if (m["control"]) me.control = static_cast<uint32_t>(number(w, m["control"], "control"));
        e.motors = me;
    }
    if (n["lamp"]) e.lamp = on_off(w, n["lamp"], "lamp");
    if (n["lamp_control"]) e.lamp_control = on_off(w, n["lamp_control"], "lamp_control");
    if (n["led"]) e.led = on_off(w, n["led"], "led");
    if (const auto l = n["log"]) {
        if (l.IsSequence()) {
            for (const auto &x : l) e.log.push_back(scalar(w, x, "log"));
        } else {
            e.log.push_back(scalar(w, l, "log"));
        }
    }
    if (const auto l = n["log_absent"]) {
        if (l.IsSequence()) {
            for (const auto &x : l) e.log_absent.push_back(scalar(w, x, "log_absent"));
        } else {
            e.log_absent.push_back(scalar(w, l, "log_absent"));
        }
    }
    if (n["log_lines"]) e.log_lines = number(w, n["log_lines"], "log_lines");
    if (n["screen"]) e.screen = folder / scalar(w, n["screen"], "screen");
    if (n["frames_shown"]) e.frames_shown = number(w, n["frames_shown"], "frames_shown");
    if (n["frames_refused"]) e.frames_refused = number(w, n["frames_refused"], "frames_refused");
    return e;
}

Scenario parse(const YAML::Node &root, const Where &w, const std::filesystem::path &folder) {
    Scenario sc;
    sc.folder = folder;
    if (!root.IsMap()) w.fail(root, "a scenario is a map with settings and steps");
    check_keys(w, root, {"name", "description", "duration", "seed", "radio", "keys", "steps"}, "scenario");
    if (root["name"]) sc.name = scalar(w, root["name"], "name");
    if (root["duration"]) sc.duration_ns = duration(w, root["duration"], "duration");
    if (root["seed"]) sc.seed = number(w, root["seed"], "seed");
    if (root["radio"]) radio_settings(w, root["radio"], sc.faults, &sc.ack_delay_ns);
    if (root["keys"]) sc.keys = key_bits(w, root["keys"], "keys");
    const YAML::Node steps = root["steps"];
    if (!steps) return sc;
    if (!steps.IsSequence()) w.fail(steps, "steps: a list expected");
    for (const auto &item : steps) {
        ScenarioStep st;
        st.line = item.Mark().line + 1;
        if (!item.IsMap() || item.size() != 1) w.fail(item, "a step is one key with its value, such as 'wait: 20ms'");
        const auto kv = *item.begin();
        const std::string key = kv.first.Scalar();
        const YAML::Node v = kv.second;
        st.name = key;
        if (key == "wait") {
            st.kind = ScenarioStep::Kind::Wait;
            st.duration_ns = duration(w, v, "wait");
        } else if (key == "hold" || key == "release") {
            st.kind = key == "hold" ? ScenarioStep::Kind::Hold : ScenarioStep::Kind::Release;
            st.keys = (key == "release" && v.IsScalar() && v.Scalar() == "all") ? 0xFFFFFFFFu : key_bits(w, v, key.c_str());
        } else if (key == "button") {
            st.kind = ScenarioStep::Kind::Button;
            st.down = on_off(w, v, "button");
        } else if (key == "press") {
            st.kind = ScenarioStep::Kind::Press;
            st.duration_ns = duration(w, v, "press");
        } else if (key == "wait_for") {
            st.kind = ScenarioStep::Kind::WaitFor;
            st.expect = expectation(w, v, folder, true);
            st.duration_ns = v["timeout"] ? duration(w, v["timeout"], "timeout") : 1'000'000'000ull;
        } else if (key == "expect") {
            st.kind = ScenarioStep::Kind::Expect;
            st.expect = expectation(w, v, folder, false);
        } else if (key == "picture") {
            st.kind = ScenarioStep::Kind::Picture;
            st.name = scalar(w, v, "picture");
            for (char c : st.name) {
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) {
                    w.fail(v, "picture: a name of letters, digits, - and _ expected");
                }
            }
        } else if (key == "fault") {
            st.kind = ScenarioStep::Kind::Fault;
            RadioFaults f;
            radio_settings(w, v, f, nullptr);
            st.radio = f;
            if (v["card"]) {
                st.card = scalar(w, v["card"], "card");
                if (*st.card != "missing" && *st.card != "full" && *st.card != "ok") {
                    w.fail(v["card"], "card: missing, full or ok expected");
                }
            }
        } else {
            st.kind = ScenarioStep::Kind::Extension;
            st.node = v;
        }
        sc.steps.push_back(std::move(st));
    }
    return sc;
}

}  // namespace

const char *to_string(CorruptKind kind) {
    switch (kind) {
    case CorruptKind::Random: return "random";
    case CorruptKind::Magic: return "magic";
    case CorruptKind::Length: return "length";
    case CorruptKind::Truncate: return "truncate";
    case CorruptKind::Trailer: return "trailer";
    case CorruptKind::Checksum: return "checksum";
    }
    return "?";
}

std::optional<CorruptKind> corrupt_kind_from(const std::string &name) {
    for (CorruptKind k : {CorruptKind::Random, CorruptKind::Magic, CorruptKind::Length, CorruptKind::Truncate,
                          CorruptKind::Trailer, CorruptKind::Checksum}) {
        if (name == to_string(k)) return k;
    }
    return std::nullopt;
}

std::optional<uint64_t> parse_duration(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    if (i == 0) return std::nullopt;
    char *end = nullptr;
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

Scenario parse_scenario_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScenarioError("cannot read the scenario " + path.string());
    std::stringstream ss;
    ss << in.rdbuf();
    Scenario sc;
    try {
        sc = parse(YAML::Load(ss.str()), Where{path.string()}, path.parent_path().empty() ? "." : path.parent_path());
    } catch (const YAML::Exception &e) {
        throw ScenarioError(path.string() + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    sc.file = path;
    if (sc.name.empty()) sc.name = path.stem().string();
    return sc;
}

Scenario parse_scenario_text(const std::string &text, const std::filesystem::path &folder) {
    try {
        return parse(YAML::Load(text), Where{"scenario"}, folder);
    } catch (const YAML::Exception &e) {
        throw ScenarioError("scenario:" + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
}

}  // namespace steerwell::sim
