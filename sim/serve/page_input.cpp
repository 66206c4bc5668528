/*
 * Turns one JSON text from a page into a typed PageInput, or into a RefusedInput with the reason,
 * and never throws for malformed JSON. The checks run from the outside in: size, syntax, object,
 * type, exact member set, then the type and range of each value. Later steps lean on earlier ones,
 * since values are read without looking again whether they exist.
 */
#include "page_input.h"

#include <array>
#include <cmath>
#include <initializer_list>

#include <nlohmann/json.hpp>

namespace steerwell::sim {
namespace {

constexpr std::array<RemoteKeyName, 5> kKeys{{{"lamp", 4}, {"down", 16}, {"up", 32}, {"right", 64}, {"left", 128}}};

using Json = nlohmann::json;

// The members of msg are exactly "type" and the given ones; the reason otherwise.
std::optional<std::string> members_are(const Json &msg, std::initializer_list<const char *> names) {
    // The required names are tested first, so a mismatch in size afterwards can only come from
    // extra members. The caller has already found "type", hence the + 1: a button message with one
    // name must have 2 members. A name repeated in the text is one member of the parsed object and
    // is not noticed here.
    for (const char *n : names) {
        if (!msg.contains(n)) return std::string("no member \"") + n + "\"";
    }
    if (msg.size() != names.size() + 1) {
        for (const auto &[key, value] : msg.items()) {
            bool known = key == "type";
            for (const char *n : names) known = known || key == n;
            if (!known) return "unknown member \"" + key + "\"";
        }
    }
    return std::nullopt;
}

}  // namespace

// The indent of -1 keeps the text on one line, which SessionRecording needs for its steps.
std::string to_text(const nlohmann::json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::span<const RemoteKeyName> remote_key_names() { return kKeys; }

std::optional<uint32_t> remote_key_bit(std::string_view name) {
    for (const RemoteKeyName &k : kKeys) {
        if (k.name == name) return k.bit;
    }
    return std::nullopt;
}

std::variant<PageInput, RefusedInput> parse_page_input(std::string_view text, unsigned sources) {
    auto refuse = [](std::string why) { return RefusedInput{std::move(why)}; };
    if (text.size() > kMaxMessageBytes) return refuse("longer than " + std::to_string(kMaxMessageBytes) + " bytes");
    // With exceptions off, a syntax error gives a discarded value instead of a throw.
    const Json msg = Json::parse(text, nullptr, false);
    if (msg.is_discarded()) return refuse("not JSON");
    if (!msg.is_object()) return refuse("not a JSON object");
    const auto type_it = msg.find("type");
    if (type_it == msg.end() || !type_it->is_string()) return refuse("no \"type\" string");
    const std::string type = type_it->get<std::string>();

    PageInput in;
    std::optional<std::string> bad;
    if (type == "key") {
        in.kind = PageInput::Kind::Key;
        // This must come before any msg[...]: msg is const, and operator[] on a const object
        // requires the member to exist.
        if ((bad = members_are(msg, {"key", "down"}))) return refuse(*bad);
        if (!msg["key"].is_string()) return refuse("\"key\" is not a string");
        const auto bit = remote_key_bit(msg["key"].get<std::string>());
        if (!bit) return refuse("no key named \"" + msg["key"].get<std::string>() + "\"");
        if (!msg["down"].is_boolean()) return refuse("\"down\" is not true or false");
        in.key_bit = *bit;
        in.down = msg["down"].get<bool>();
    } else if (type == "button") {
        in.kind = PageInput::Kind::Button;
        if ((bad = members_are(msg, {"down"}))) return refuse(*bad);
        if (!msg["down"].is_boolean()) return refuse("\"down\" is not true or false");
        in.down = msg["down"].get<bool>();
    } else if (type == "pause" || type == "resume" || type == "step" || type == "restart") {
        in.kind = type == "pause"    ? PageInput::Kind::Pause
                  : type == "resume" ? PageInput::Kind::Resume
                  : type == "step"   ? PageInput::Kind::Step
                                     : PageInput::Kind::Restart;
        if ((bad = members_are(msg, {}))) return refuse(*bad);
    } else if (type == "speed") {
        in.kind = PageInput::Kind::Speed;
        if ((bad = members_are(msg, {"value"}))) return refuse(*bad);
        if (!msg["value"].is_number()) return refuse("\"value\" is not a number");
        in.speed = msg["value"].get<double>();
        // NaN would pass both comparisons, so finiteness has its own test. Both limits are
        // themselves allowed.
        if (!std::isfinite(in.speed) || in.speed < kMinSpeed || in.speed > kMaxSpeed) {
            return refuse("speed outside " + std::to_string(kMinSpeed) + ".." + std::to_string(kMaxSpeed));
        }
    } else if (type == "camera") {
        in.kind = PageInput::Kind::Camera;
        if ((bad = members_are(msg, {"source"}))) return refuse(*bad);
        // Refuses -1 and also 1.0, which the parser keeps as a floating-point number.
        if (!msg["source"].is_number_unsigned()) return refuse("\"source\" is not a whole number");
        const uint64_t s = msg["source"].get<uint64_t>();
        // With 2 sources, 0, 1 and 2 pass, because 0 is the test scene. The comparison is made in
        // 64 bits before the cast; narrowed first, 4294967296 would become 0.
        if (s > sources) return refuse("no camera source " + std::to_string(s));
        in.source = static_cast<unsigned>(s);
    } else {
        return refuse("unknown type \"" + type + "\"");
    }
    return in;
}

}  // namespace steerwell::sim
