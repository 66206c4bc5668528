// YAML read as a stream of events (libyaml's event parser, several times faster than yaml-cpp's)
// into small trees of plain values that keep their place in the file. One sequence of the root
// map, a scenario's steps, is handed over item by item as it is read and never held as a whole: a
// file of millions of steps costs only what the caller keeps of each.
//
// NOTES
// - Aliases (*name) are refused: a scenario has no use for them, and expanding them is how a small
//   file becomes a huge tree. Anchors and tags are read and ignored.
// - A map's keys and values alternate in items; keys are scalars (a complex key is refused).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace steerwell::sim {

struct YamlValue {
    enum class Type : uint8_t { Null, Scalar, Map, Sequence };
    Type type = Type::Null;
    int line = 0, column = 0;      // 1-based
    std::string text;              // a scalar's
    std::vector<YamlValue> items;  // a sequence's items; a map's keys and values, alternating

    bool is_scalar() const { return type == Type::Scalar; }
    bool is_map() const { return type == Type::Map; }
    bool is_sequence() const { return type == Type::Sequence; }
    bool is_null() const { return type == Type::Null; }
    // A map's value for key, nullptr when absent (or not a map).
    const YamlValue *find(std::string_view key) const;
    // Entries of a map, items of a sequence.
    size_t size() const { return type == Type::Map ? items.size() / 2 : items.size(); }
};

class YamlError : public std::runtime_error {
public:
    YamlError(int line, int column, const std::string &what) : std::runtime_error(what), line(line), column(column) {}
    int line, column;  // 1-based
};

// Reads the first document of in. Each item of the root map's sequence under stream_key goes to
// on_item as soon as it is whole and stays out of the returned root (the key remains, with an
// empty sequence). Throws YamlError.
YamlValue read_yaml_streaming(std::istream &in, std::string_view stream_key,
                              const std::function<void(YamlValue &&)> &on_item);

}  // namespace steerwell::sim
