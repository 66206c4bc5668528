// libFuzzer target: a scenario file from outside, read as the simulator reads any scenario (YAML
// events into compact steps, every value checked). A scenario is either read or refused with a
// ScenarioError; nothing else may come out, and AddressSanitizer and UndefinedBehaviorSanitizer
// watch the reading. What was read must hold together: every step's index names an entry of its
// side table.
//
// Input: a raw YAML document; or, when the first byte is odd, a list of steps, one per line, each
// line's first byte choosing the step's name from the registry and the rest its value. The second
// form reaches every step's reader without the fuzzer first finding its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scenario.h"

using namespace steerwell::sim;

namespace {

std::string as_steps(std::string_view data) {
    const auto registry = step_registry();
    std::string text = "steps:\n";
    while (!data.empty()) {
        const size_t end = std::min(data.find('\n'), data.size());
        const std::string_view line = data.substr(0, end);
        data.remove_prefix(std::min(end + 1, data.size()));
        if (line.empty()) continue;
        text += "  - ";
        text += registry[static_cast<uint8_t>(line[0]) % registry.size()].name;
        text += ": ";
        text += line.substr(1);
        text += "\n";
    }
    return text;
}

void check_indices(const Scenario &sc) {
    for (const ScenarioStep &st : sc.steps) {
        size_t table = SIZE_MAX;
        switch (st.kind) {
        case StepKind::wait_for:
        case StepKind::expect: table = sc.expectations.size(); break;
        case StepKind::picture:
        case StepKind::camera_picture:
        case StepKind::camera_pictures:
        case StepKind::record_from: table = sc.texts.size(); break;
        case StepKind::fault: table = sc.fault_steps.size(); break;
        case StepKind::expect_camera: table = sc.camera_checks.size(); break;
        case StepKind::expect_frames: table = sc.frame_ranges.size(); break;
        case StepKind::expect_audio: table = sc.audio_checks.size(); break;
        default: break;
        }
        if (table != SIZE_MAX && st.index >= table) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::string text = !bytes.empty() && (bytes[0] & 1) ? as_steps(bytes.substr(1)) : std::string(bytes);
    try {
        check_indices(parse_scenario_text(text, "fuzz-scenario-folder"));
    } catch (const ScenarioError &) {
    }
    return 0;
}
