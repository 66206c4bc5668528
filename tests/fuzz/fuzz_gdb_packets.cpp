// The debugger's remote protocol on arbitrary bytes: the framing parser cuts the input into
// packets (acks, interrupts, bad checksums and over-long packets among them) and the server
// answers each against a fake target. Nothing may read or write outside what it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fake_target.h"
#include "gdb_server.h"
#include "rsp_packet.h"

using namespace steerwell::sim::gdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FakeTarget target;
    GdbServer server(-1, target, [](const std::string &command) { return command; });
    PacketParser parser;
    std::string reply;
    for (size_t i = 0; i < size; ++i) {
        if (parser.feed(static_cast<char>(data[i])) == PacketParser::Event::Packet) {
            (void)server.handle(parser.payload(), reply);
        }
    }
    // The same bytes as one packet's payload, framed correctly.
    const std::string whole(reinterpret_cast<const char *>(data), size);
    PacketParser again;
    for (const char c : frame_packet(whole.substr(0, kMaxPacket))) {
        if (again.feed(c) == PacketParser::Event::Packet) (void)server.handle(again.payload(), reply);
    }
    return 0;
}
