// What the page may ask of the server, one JSON text message each, checked strictly before
// anything acts on it.
//
// NOTES
// - Messages (each an object with exactly these members, nothing more):
//     {"type": "key", "key": "up", "down": true}     a remote key held (down) or released
//     {"type": "button", "down": true}               the robot's push button
//     {"type": "pause"} {"type": "resume"} {"type": "step"} {"type": "restart"}
//     {"type": "speed", "value": 2.5}                virtual seconds per wall second, kMinSpeed..kMaxSpeed
//     {"type": "camera", "source": 0}                0: the test scene, n: the n-th --pictures source
// - Anything else (not JSON, not an object, an unknown type or key name, a missing, extra or
//   mistyped member, a number out of range, more than kMaxMessageBytes) is refused with the reason;
//   the server prints one line and does nothing else.
// - Key names, the remote's keys as the shipped app uses them (bits of GetRemoteKeys): lamp 4,
//   down 16, up 32, right 64 (left motor forward, right back), left 128.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace steerwell::sim {

struct RemoteKeyName {
    std::string_view name;
    uint32_t bit;
};
std::span<const RemoteKeyName> remote_key_names();
std::optional<uint32_t> remote_key_bit(std::string_view name);

struct PageInput {
    enum class Kind { Key, Button, Pause, Resume, Step, Restart, Speed, Camera };
    Kind kind = Kind::Pause;
    uint32_t key_bit = 0;  // Key
    bool down = false;     // Key, Button
    double speed = 1;      // Speed
    unsigned source = 0;   // Camera
};

struct RefusedInput {
    std::string why;
};

inline constexpr size_t kMaxMessageBytes = 1024;
inline constexpr double kMinSpeed = 0.001;  // slow enough to watch frames a millisecond apart
inline constexpr double kMaxSpeed = 100;

// JSON text of j; bytes that are not UTF-8 (a log line may hold any) become U+FFFD instead of
// failing.
std::string to_text(const nlohmann::json &j);

// sources: how many camera sources there are besides the test scene.
std::variant<PageInput, RefusedInput> parse_page_input(std::string_view text, unsigned sources);

}  // namespace steerwell::sim
