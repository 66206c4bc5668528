/*
 * Feeds page messages as JSON text to the parser and checks what comes back: either a filled-in
 * input or a refusal carrying its reason. One table covers accepted messages, another the refused
 * ones, and both pass 2 as the highest camera source. The last two tests check the key names
 * against their bits and the conversion of JSON to text when a string holds bytes that are not
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "page_input.h"

namespace steerwell::sim {
namespace {

using K = PageInput::Kind;

// One accepted message and the input it must produce. The defaults are the values expected in
// fields the message does not mention, so a pause row needs only its text and kind.
struct Good {
    const char *text;
    K kind;
    uint32_t key_bit = 0;
    bool down = false;
    double speed = 1;
    unsigned source = 0;
};

TEST(PageInput, AcceptsEachMessageKind) {
    const Good cases[] = {
        {R"({"type":"key","key":"up","down":true})", K::Key, 32, true},
        {R"({"down":false,"key":"lamp","type":"key"})", K::Key, 4, false},
        {R"({"type":"key","key":"left","down":true})", K::Key, 128, true},
        {R"({"type":"key","key":"right","down":true})", K::Key, 64, true},
        {R"({"type":"key","key":"down","down":true})", K::Key, 16, true},
        {R"({"type":"button","down":true})", K::Button, 0, true},
        {R"({"type":"pause"})", K::Pause},
        {R"({"type":"resume"})", K::Resume},
        {R"({"type":"step"})", K::Step},
        {R"({"type":"restart"})", K::Restart},
        {R"({"type":"speed","value":2.5})", K::Speed, 0, false, 2.5},
        {R"({"type":"speed","value":100})", K::Speed, 0, false, 100},
        {R"({"type":"camera","source":0})", K::Camera},
        {R"({"type":"camera","source":2})", K::Camera, 0, false, 1, 2},
    };
    for (const Good &c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_page_input(c.text, 2);
        // The refusal is read only when the assertion fails, because the streamed message is
        // evaluated only then; on an accepted result that get would throw.
        ASSERT_TRUE(std::holds_alternative<PageInput>(r)) << std::get<RefusedInput>(r).why;
        const PageInput &in = std::get<PageInput>(r);
        // All five fields are compared for every kind, so a value leaking into a field that the
        // message does not carry fails too.
        EXPECT_EQ(in.kind, c.kind);
        EXPECT_EQ(in.key_bit, c.key_bit);
        EXPECT_EQ(in.down, c.down);
        EXPECT_EQ(in.speed, c.speed);
        EXPECT_EQ(in.source, c.source);
    }
}

TEST(PageInput, RefusesWithTheReason) {
    // Each reason is a fragment of the full message. The last row is a valid pause followed by
    // kMaxMessageBytes spaces: JSON allows trailing blanks, so the length alone makes it fail.
    const std::pair<std::string, const char *> cases[] = {
        {"", "not JSON"},
        {"{\"type\":\"key\"", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {"\"pause\"", "not a JSON object"},
        {R"({"key":"up","down":true})", "no \"type\""},
        {R"({"type":7})", "no \"type\""},
        {R"({"type":"launch"})", "unknown type"},
        {R"({"type":"key","key":"up"})", "no member \"down\""},
        {R"({"type":"key","key":"fire","down":true})", "no key named \"fire\""},
        {R"({"type":"key","key":32,"down":true})", "\"key\" is not a string"},
        {R"({"type":"key","key":"up","down":1})", "\"down\" is not true or false"},
        {R"({"type":"key","key":"up","down":true,"x":0})", "unknown member \"x\""},
        {R"({"type":"pause","now":true})", "unknown member \"now\""},
        {R"({"type":"button","down":"yes"})", "\"down\" is not true or false"},
        {R"({"type":"speed","value":"fast"})", "not a number"},
        {R"({"type":"speed","value":0})", "speed outside"},
        {R"({"type":"speed","value":1e9})", "speed outside"},
        {R"({"type":"speed","value":-1})", "speed outside"},
        {R"({"type":"camera","source":3})", "no camera source 3"},
        {R"({"type":"camera","source":-1})", "not a whole number"},
        {R"({"type":"camera","source":1.5})", "not a whole number"},
        {R"({"type":"pause"})" + std::string(kMaxMessageBytes, ' '), "longer than"},
    };
    for (const auto &[text, why] : cases) {
        SCOPED_TRACE(text);
        const auto r = parse_page_input(text, 2);
        ASSERT_TRUE(std::holds_alternative<RefusedInput>(r));
        // Searching for the fragment leaves the rest of the wording free to change without
        // touching the table.
        EXPECT_NE(std::get<RefusedInput>(r).why.find(why), std::string::npos) << std::get<RefusedInput>(r).why;
    }
}

TEST(PageInput, KeyNamesAreTheShippedAppsBits) {
    uint32_t all = 0;
    for (const RemoteKeyName &k : remote_key_names()) {
        EXPECT_EQ(remote_key_bit(k.name), k.bit);
        all |= k.bit;
    }
    // The union is 244, so a missing name or an extra bit shows up here even though each name
    // agreed with its own bit above.
    EXPECT_EQ(all, 4u | 16u | 32u | 64u | 128u);
    // Names are case-sensitive: the page must send "up".
    EXPECT_FALSE(remote_key_bit("UP"));
}

TEST(PageInput, TextOfAnyLogLine) {
    // The library's default dump throws on invalid UTF-8. Here 0xE9 and 0xFF each become the three
    // bytes EF BF BD, the replacement character, while the valid text around them stays.
    EXPECT_EQ(to_text(nlohmann::json{{"line", std::string("caf\xe9 \xff")}}), "{\"line\":\"caf\xef\xbf\xbd \xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace steerwell::sim
