/*
 * Turns libyaml's events into a tree by keeping a stack of open containers: a start event pushes
 * one, an end event pops it, and each finished value goes to the container then on top. While the
 * streamed sequence is open, its direct items go to the callback instead of into the tree. The
 * parse loop owns the parser and each event, so an error thrown by the builder or the callback
 * still frees both.
 */
#include "yaml_stream.h"

#include <yaml.h>

namespace steerwell::sim {

const YamlValue *YamlValue::find(std::string_view key) const {
    if (type != Type::Map) return nullptr;
    // Asking for i + 1 skips a last key whose value has not been read yet, which open() relies on.
    // With duplicate keys the first one wins.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].text == key) return &items[i + 1];
    }
    return nullptr;
}

namespace {

constexpr size_t kMaxDepth = 64;  // a scenario nests a few levels; the limit keeps trees shallow

class TreeBuilder {
public:
    TreeBuilder(std::string_view stream_key, const std::function<void(YamlValue &&)> &on_item)
        : stream_key_(stream_key), on_item_(on_item) {}

    YamlValue root;

    // One event of the parser; false at the end of the first document.
    bool take(const yaml_event_t &e) {
        const int line = static_cast<int>(e.start_mark.line) + 1, column = static_cast<int>(e.start_mark.column) + 1;
        switch (e.type) {
        case YAML_ALIAS_EVENT: throw YamlError(line, column, "aliases (*name) are not taken in a scenario");
        case YAML_SCALAR_EVENT: {
            const auto &s = e.data.scalar;
            YamlValue v = leaf(YamlValue::Type::Scalar, line, column);
            v.text.assign(reinterpret_cast<const char *>(s.value), s.length);
            // A plain empty value or ~ is YAML's null: the value is missing.
            if (s.plain_implicit && s.style == YAML_PLAIN_SCALAR_STYLE && (v.text.empty() || v.text == "~")) {
                // A quoted "" or "~" stays a Scalar, so a caller can tell an empty string from a
                // missing value.
                v.type = YamlValue::Type::Null;
                v.text.clear();
            }
            finish(std::move(v));
            return true;
        }
        case YAML_SEQUENCE_START_EVENT: open(leaf(YamlValue::Type::Sequence, line, column)); return true;
        case YAML_MAPPING_START_EVENT: open(leaf(YamlValue::Type::Map, line, column)); return true;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: close(); return true;
        case YAML_DOCUMENT_END_EVENT:
        // Input without a document comes straight here, and root stays Null.
        case YAML_STREAM_END_EVENT: return false;
        default: return true;
        }
    }

private:
    static YamlValue leaf(YamlValue::Type type, int line, int column) {
        YamlValue v;
        v.type = type;
        v.line = line;
        v.column = column;
        return v;
    }
    // In a map under construction an even item count means that the next value is a key, an odd
    // count that the last key waits for its value.
    bool next_is_key() const { return !open_.empty() && open_.back().is_map() && open_.back().items.size() % 2 == 0; }

    void open(YamlValue v) {
        if (next_is_key()) throw YamlError(v.line, v.column, "a key is a single value");
        if (open_.size() >= kMaxDepth) throw YamlError(v.line, v.column, "nested too deep");
        // The streamed sequence: the value of stream_key in the root map.
        if (open_.size() == 1 && open_[0].is_map() && v.is_sequence() && open_[0].items.back().text == stream_key_ &&
            open_[0].find(stream_key_) == nullptr) {
            streaming_ = true;
        }
        open_.push_back(std::move(v));
    }
    void close() {
        // Popped before finish(), which takes the top of the stack as the parent of v.
        YamlValue v = std::move(open_.back());
        open_.pop_back();
        // Only the root is left open, so the container just closed was the streamed sequence.
        // Clearing the flag lets finish() store it, empty, under its key.
        if (open_.size() == 1 && streaming_) streaming_ = false;
        finish(std::move(v));
    }
    void finish(YamlValue &&v) {
        if (open_.empty()) {
            root = std::move(v);
            return;
        }
        if (next_is_key() && !v.is_scalar()) throw YamlError(v.line, v.column, "a key is a single value");
        // An empty value is marked where the next token starts; it belongs right after its key.
        if (v.is_null() && open_.back().is_map()) {
            // For a plain key "wait" at column 3 the value is placed at 3 + 4 + 1 = 8, just past
            // the colon.
            const YamlValue &key = open_.back().items.back();
            v.line = key.line;
            v.column = key.column + static_cast<int>(key.text.size()) + 1;
        }
        // Two open containers are the root and the streamed sequence, so v is a whole item. Values
        // deeper inside an item see a larger stack and join their own parent.
        if (streaming_ && open_.size() == 2) {
            on_item_(std::move(v));
            return;
        }
        open_.back().items.push_back(std::move(v));
    }

    std::string_view stream_key_;
    const std::function<void(YamlValue &&)> &on_item_;
    std::vector<YamlValue> open_;  // the containers being read, outermost first
    bool streaming_ = false;
};

int read_from(void *data, unsigned char *buffer, size_t size, size_t *read) {
    auto &in = *static_cast<std::istream *>(data);
    in.read(reinterpret_cast<char *>(buffer), static_cast<std::streamsize>(size));
    *read = static_cast<size_t>(in.gcount());
    // A short last read sets failbit as well as eofbit, so only bad() counts as an error; libyaml
    // takes zero bytes with success as the end of input.
    return !in.bad();
}

struct Parser {
    yaml_parser_t parser;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser() { yaml_parser_delete(&parser); }
};

struct Event {
    yaml_event_t event;
    ~Event() { yaml_event_delete(&event); }
};

}  // namespace

YamlValue read_yaml_streaming(std::istream &in, std::string_view stream_key,
                              const std::function<void(YamlValue &&)> &on_item) {
    TreeBuilder builder(stream_key, on_item);
    Parser p;
    yaml_parser_set_input(&p.parser, read_from, &in);
    for (;;) {
        // A fresh event each turn: its destructor frees the text libyaml allocated, which take()
        // has copied by then.
        Event e;
        if (!yaml_parser_parse(&p.parser, &e.event)) {
            const yaml_mark_t &m = p.parser.problem_mark;
            std::string what = p.parser.problem ? p.parser.problem : "not YAML";
            if (p.parser.context) what = std::string(p.parser.context) + ": " + what;
            throw YamlError(static_cast<int>(m.line) + 1, static_cast<int>(m.column) + 1, what);
        }
        if (!builder.take(e.event)) break;
    }
    return std::move(builder.root);
}

}  // namespace steerwell::sim
