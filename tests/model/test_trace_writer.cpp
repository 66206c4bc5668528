// trace.jsonl's service lines: the direct writer must give the very bytes the general JSON path
// gives for the same event, whatever the values, and keep its lines in order with the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "model_files.h"
#include "trace_writer.h"

using namespace steerwell::sim;

namespace {

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ServiceCall make_call(uint64_t t, uint32_t gate, uint32_t number, std::array<uint32_t, 4> args, uint32_t guard,
                      uint64_t instructions, uint32_t result) {
    ServiceCall c;
    c.time_ns = t;
    c.gate = gate;
    c.number = number;
    c.args = args;
    c.guard = guard;
    c.instructions = instructions;
    c.result = result;
    return c;
}

struct Case {
    ServiceCall call;
    const char *name;
};

// Both writers get the same events: services (direct on one side, general on the other) between
// general events.
void write_both(const std::filesystem::path &direct, const std::filesystem::path &general, const Case *cases,
                size_t n) {
    JsonLinesTrace a(direct), b(general);
    ASSERT_TRUE(a.ok() && b.ok());
    for (size_t i = 0; i < n; ++i) {
        TraceEvent other;
        other.time_ns = i;
        other.kind = "led";
        other.add("on", i % 2 == 0).add("port", int64_t{1024});
        a.record(other);
        b.record(other);
        a.record_service(cases[i].call, cases[i].name);
        b.record(service_event(cases[i].call, cases[i].name));
    }
}

TEST(TraceWriter, ServiceLinesAreTheGeneralPathsBytes) {
    const Case cases[] = {
        {make_call(0, 0xF0, 0, {0, 0, 0, 0}, 0, 0, 0), "OSAPI_Exit"},
        {make_call(180, 0xF0, 35, {0, 0, 0xFFFFFFFF, 2120256}, 0x53574C31, 18, 0), "OSAPI_MotorOpen"},
        {make_call(UINT64_MAX, 0xF1, 127, {0xFFFFFFFF, 0x80000000, 1, 0x7FFFFFFF}, 0xFFFFFFFF, UINT64_MAX,
                   0xFFFFFFFF),
         "OSAPI_WAV_GetCurrentPos"},
        {make_call(1, 0xF0, 1, {1, 2, 3, 4}, 5, uint64_t{1} << 63, 0x80000000), "OSAPI_X"},
        // Names that need escaping take the general path: still the same bytes.
        {make_call(2, 0xF0, 2, {}, 0, 2, 0), "quote\"and\\backslash"},
        {make_call(3, 0xF0, 3, {}, 0, 3, 0), "tab\tand\x7f"},
        {make_call(4, 0xF0, 4, {}, 0, 4, 0), "not utf-8 \xff"},
        {make_call(5, 0xF0, 5, {}, 0, 5, 0), ""},
    };
    const auto dir = model_files::scratch();
    write_both(dir / "direct.jsonl", dir / "general.jsonl", cases, std::size(cases));
    const std::string direct = slurp(dir / "direct.jsonl"), general = slurp(dir / "general.jsonl");
    EXPECT_EQ(direct, general);
    EXPECT_NE(direct.find(R"({"t_ns":180,"kind":"service","gate":240,"number":35,"name":"OSAPI_MotorOpen",)"
                          R"("args":[0,0,4294967295,2120256],"guard":1398230065,"instructions":18,"result":0})"
                          "\n"),
              std::string::npos);
}

// More lines than the stream's buffer holds: nothing lost or reordered at the buffer's edges.
TEST(TraceWriter, LongTraceKeepsEveryLineInOrder) {
    std::vector<Case> cases;
    for (uint32_t i = 0; i < 3 * JsonLinesTrace::kBufferBytes / 100; ++i) {
        cases.push_back({make_call(i * 1000003ull, 0xF0, i % 128, {i, ~i, i * 7, 0}, 0x53574C31, i * 31ull, i),
                         "OSAPI_Sleep"});
    }
    const auto dir = model_files::scratch();
    write_both(dir / "direct.jsonl", dir / "general.jsonl", cases.data(), cases.size());
    EXPECT_EQ(slurp(dir / "direct.jsonl"), slurp(dir / "general.jsonl"));
}

}  // namespace
