// The protocol's framing: what a stream of bytes from the debugger yields, and the encodings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rsp_packet.h"

using namespace steerwell::sim::gdb;
using Event = PacketParser::Event;

namespace {

// Checks the byte level of the GDB remote protocol: cutting a stream into events, framing,
// escaping and the hex helpers. feed_all() pushes a string through a fresh parser one character at
// a time and gathers the events in order, with the payloads of good packets in a list of their
// own. The decoding helpers report bad input as an empty optional, which the tests compare with
// nullopt.
struct Fed {
    std::vector<Event> events;
    std::vector<std::string> packets;
};

Fed feed_all(const std::string &bytes) {
    PacketParser parser;
    Fed fed;
    for (const char c : bytes) {
        const Event e = parser.feed(c);
        if (e == Event::None) continue;
        fed.events.push_back(e);
        // The payload is fetched right at its event, before a further byte can start the next
        // packet in the same parser.
        if (e == Event::Packet) fed.packets.push_back(parser.payload());
    }
    return fed;
}

}  // namespace

TEST(RspPacket, StreamsCutIntoEvents) {
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<Event> events;
        std::vector<std::string> packets;
    };
    // The checksum is the sum of the payload bytes modulo 256: q and C give 0x71 + 0x43 = 0xb4. A
    // $ inside a packet drops what came before without an event, and an over-long packet yields
    // one event, with nothing more for its tail.
    const std::vector<Case> cases = {
        {"one packet", "$g#67", {Event::Packet}, {"g"}},
        {"acks and the interrupt", "+-\x03", {Event::Ack, Event::Nack, Event::Interrupt}, {}},
        {"wrong checksum", "$g#68", {Event::BadChecksum}, {}},
        {"checksum not hex", "$g#6z", {Event::BadChecksum}, {}},
        {"noise before a packet is skipped", "xyz\xff$?#3f", {Event::Packet}, {"?"}},
        {"a new start resynchronises", "$m12$?#3f", {Event::Packet}, {"?"}},
        {"empty payload", "$#00", {Event::Packet}, {""}},
        {"upper-case checksum digits", "$qC#B4", {Event::Packet}, {"qC"}},
        {"over-long", "$" + std::string(kMaxPacket + 1, 'a') + "#00", {Event::Overlong}, {}},
    };
    for (const Case &c : cases) {
        const Fed fed = feed_all(c.bytes);
        EXPECT_EQ(fed.events, c.events) << c.name;
        EXPECT_EQ(fed.packets, c.packets) << c.name;
    }
}

TEST(RspPacket, LongestPacketIsAccepted) {
    // The limit counts the payload alone, without $, # and checksum. The table above covers one
    // byte more.
    const std::string payload(kMaxPacket, 'a');
    const Fed fed = feed_all(frame_packet(payload));
    ASSERT_EQ(fed.packets.size(), 1u);
    EXPECT_EQ(fed.packets[0], payload);
}

TEST(RspPacket, FramedPacketsParseBack) {
    for (const std::string payload : {"OK", "T05thread:1;", "m200000,4", ""}) {
        const Fed fed = feed_all(frame_packet(payload));
        ASSERT_EQ(fed.packets.size(), 1u) << payload;
        EXPECT_EQ(fed.packets[0], payload);
    }
    // 0x4f + 0x4b = 0x9a.
    EXPECT_EQ(frame_packet("OK"), "$OK#9a");
}

TEST(RspPacket, EscapingRoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string escaped = escape(all);
    // A bare # or $ would be taken for framing, and * marks run-length encoding in replies.
    for (const char c : {'#', '$', '*'}) EXPECT_EQ(escaped.find(c), std::string::npos);
    EXPECT_EQ(unescape(escaped), all);
    EXPECT_EQ(unescape("ab}"), std::nullopt);  // a lone escape at the end
    // 0x7d XOR 0x20 is 0x5d, the character ].
    EXPECT_EQ(escape("}"), "}]");
}

TEST(RspPacket, HexFields) {
    // The explicit length is needed because the leading zero byte would end a plain C string.
    EXPECT_EQ(to_hex(std::string("\x00\x7f\xff", 3)), "007fff");
    EXPECT_EQ(from_hex("007fFF"), std::string("\x00\x7f\xff", 3));
    EXPECT_EQ(from_hex("0"), std::nullopt);
    EXPECT_EQ(from_hex("zz"), std::nullopt);
    // The lowest byte comes first, unlike in the plain numbers parsed below.
    EXPECT_EQ(hex_word_le(0x12345678), "78563412");
    EXPECT_EQ(parse_word_le("78563412"), 0x12345678u);
    EXPECT_EQ(parse_word_le("7856341"), std::nullopt);
    EXPECT_EQ(parse_hex_number("200000"), 0x200000u);
    EXPECT_EQ(parse_hex_number("ffffffff"), 0xFFFFFFFFu);
    // Nine digits exceed 32 bits and are refused, not truncated. A sign is refused as well.
    EXPECT_EQ(parse_hex_number("100000000"), std::nullopt);
    EXPECT_EQ(parse_hex_number(""), std::nullopt);
    EXPECT_EQ(parse_hex_number("-1"), std::nullopt);
}
