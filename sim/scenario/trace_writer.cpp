#include "trace_writer.h"

#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

namespace steerwell::sim {
namespace {

// Longest service name written directly; the table's are far shorter.
constexpr size_t kMaxDirectName = 96;

// A name that JSON writes as it stands: printable ASCII without '"' or '\'.
bool plain_name(const char *name, size_t &length) {
    length = 0;
    for (const char *p = name; *p; ++p, ++length) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (length >= kMaxDirectName || c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
}

class Line {
public:
    void text(const char *s, size_t n) {
        std::memcpy(at_, s, n);
        at_ += n;
    }
    template <size_t N>
    void text(const char (&s)[N]) { text(s, N - 1); }
    template <typename T>
    void number(T v) { at_ = std::to_chars(at_, end(), v).ptr; }
    const char *data() const { return buf_; }
    size_t size() const { return static_cast<size_t>(at_ - buf_); }

private:
    char *end() { return buf_ + sizeof buf_; }
    // Fixed text about 90 bytes, 11 numbers of at most 20 characters, the name.
    char buf_[512];
    char *at_ = buf_;
};

}  // namespace

JsonLinesTrace::JsonLinesTrace(const std::filesystem::path &path) : buffer_(new char[kBufferBytes]) {
    out_.rdbuf()->pubsetbuf(buffer_.get(), kBufferBytes);  // before open, or libstdc++ ignores it
    out_.open(path, std::ios::binary | std::ios::trunc);
}

void JsonLinesTrace::record(const TraceEvent &event) {
    // ordered_json keeps "t_ns" and "kind" first and the fields in the order the model gave them.
    nlohmann::ordered_json line;
    line["t_ns"] = event.time_ns;
    line["kind"] = event.kind;
    for (const auto &[key, value] : event.fields) {
        std::visit([&, &key = key](const auto &v) { line[key] = v; }, value);
    }
    out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void JsonLinesTrace::record_service(const ServiceCall &call, const char *name) {
    size_t name_length = 0;
    if (!plain_name(name, name_length)) {
        record(service_event(call, name));
        return;
    }
    // The field order and integer types of service_event, as record() would write them.
    Line line;
    line.text(R"({"t_ns":)");
    line.number(call.time_ns);
    line.text(R"(,"kind":"service","gate":)");
    line.number(int64_t{call.gate});
    line.text(R"(,"number":)");
    line.number(int64_t{call.number});
    line.text(R"(,"name":")");
    line.text(name, name_length);
    line.text(R"(","args":[)");
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (i) line.text(",");
        line.number(int64_t{call.args[i]});
    }
    line.text(R"(],"guard":)");
    line.number(int64_t{call.guard});
    line.text(R"(,"instructions":)");
    line.number(static_cast<int64_t>(call.instructions));
    line.text(R"(,"result":)");
    line.number(int64_t{call.result});
    line.text("}\n");
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace steerwell::sim
