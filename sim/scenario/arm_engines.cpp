/*
 * Turns an engine kind into its name, a name back into a kind, and a kind into an engine. Parsing
 * compares against to_string, so both directions share one exact, case-sensitive spelling.
 */
#include "arm_engines.h"

#include "engine.h"
#include "jit_engine.h"

namespace steerwell::sim {

const char *to_string(ArmEngineKind kind) { return kind == ArmEngineKind::Jit ? "jit" : "unicorn"; }

std::optional<ArmEngineKind> parse_arm_engine(std::string_view name) {
    for (const ArmEngineKind kind : kArmEngineKinds) {
        if (name == to_string(kind)) return kind;
    }
    return std::nullopt;
}

std::unique_ptr<ArmEngine> make_arm_engine(ArmEngineKind kind, RobotModel &model, const EngineConfig &config) {
    if (kind == ArmEngineKind::Jit) return std::make_unique<JitEngine>(model, config);
    return std::make_unique<Engine>(model, config);
}

}  // namespace steerwell::sim
