#include "yaml_stream.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace steerwell::sim {

const YamlValue *YamlValue::find(std::string_view key) const {
    if (type != Type::Map) return nullptr;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].text == key) return &items[i + 1];
    }
    return nullptr;
}

namespace {

class TreeBuilder : public YAML::EventHandler {
public:
    TreeBuilder(std::string_view stream_key, const std::function<void(YamlValue &&)> &on_item)
        : stream_key_(stream_key), on_item_(on_item) {}

    YamlValue root;
    bool have_root = false;

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &mark, YAML::anchor_t) override { finish(leaf(YamlValue::Type::Null, mark)); }
    void OnAlias(const YAML::Mark &mark, YAML::anchor_t) override {
        throw YamlError(mark.line + 1, mark.column + 1, "aliases (*name) are not taken in a scenario");
    }
    void OnScalar(const YAML::Mark &mark, const std::string &, YAML::anchor_t, const std::string &value) override {
        YamlValue v = leaf(YamlValue::Type::Scalar, mark);
        v.text = value;
        finish(std::move(v));
    }
    void OnSequenceStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {
        open(leaf(YamlValue::Type::Sequence, mark));
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {
        open(leaf(YamlValue::Type::Map, mark));
    }
    void OnMapEnd() override { close(); }

private:
    static YamlValue leaf(YamlValue::Type type, const YAML::Mark &mark) {
        YamlValue v;
        v.type = type;
        v.line = mark.line + 1;
        v.column = mark.column + 1;
        return v;
    }
    bool next_is_key() const { return !open_.empty() && open_.back().is_map() && open_.back().items.size() % 2 == 0; }

    void open(YamlValue v) {
        if (next_is_key()) throw YamlError(v.line, v.column, "a key is a single value");
        // The streamed sequence: the value of stream_key in the root map.
        if (open_.size() == 1 && open_[0].is_map() && v.is_sequence() && open_[0].items.back().text == stream_key_ &&
            open_[0].find(stream_key_) == nullptr) {
            streaming_ = true;
        }
        open_.push_back(std::move(v));
    }
    void close() {
        YamlValue v = std::move(open_.back());
        open_.pop_back();
        if (open_.size() == 1 && streaming_) streaming_ = false;
        finish(std::move(v));
    }
    void finish(YamlValue &&v) {
        if (open_.empty()) {
            if (!have_root) root = std::move(v);
            have_root = true;
            return;
        }
        if (next_is_key() && !v.is_scalar()) throw YamlError(v.line, v.column, "a key is a single value");
        // An empty value is marked where the next token starts; it belongs right after its key.
        if (v.is_null() && open_.back().is_map()) {
            const YamlValue &key = open_.back().items.back();
            v.line = key.line;
            v.column = key.column + static_cast<int>(key.text.size()) + 1;
        }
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

}  // namespace

YamlValue read_yaml_streaming(std::istream &in, std::string_view stream_key,
                              const std::function<void(YamlValue &&)> &on_item) {
    TreeBuilder builder(stream_key, on_item);
    try {
        YAML::Parser parser(in);
        parser.HandleNextDocument(builder);
    } catch (const YAML::Exception &e) {
        throw YamlError(e.mark.line + 1, e.mark.column + 1, e.msg);
    }
    return std::move(builder.root);
}

}  // namespace steerwell::sim
