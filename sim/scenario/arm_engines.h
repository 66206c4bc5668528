// The engines that run the ARM image, by name: the JIT (the default) and the Unicorn engine (the
// reference it is checked against). A new ARM engine is a folder implementing ArmEngine plus one
// line here.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "arm_engine.h"
#include "robot_model.h"

namespace steerwell::sim {

enum class ArmEngineKind { Jit, Unicorn };

constexpr ArmEngineKind kArmEngineKinds[] = {ArmEngineKind::Jit, ArmEngineKind::Unicorn};

const char *to_string(ArmEngineKind kind);  // "jit", "unicorn": as RobotEngine::name() says
std::optional<ArmEngineKind> parse_arm_engine(std::string_view name);
inline std::ostream &operator<<(std::ostream &out, ArmEngineKind kind) { return out << to_string(kind); }
// Throws EngineError when the engine cannot be set up.
std::unique_ptr<ArmEngine> make_arm_engine(ArmEngineKind kind, RobotModel &model, const EngineConfig &config = {});

}  // namespace steerwell::sim
