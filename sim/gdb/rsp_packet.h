// The remote serial protocol's framing: bytes from the debugger cut into packets, and packets and
// replies framed for it. No socket and no target here, so the parser is fuzzed on its own.
//
// NOTES
// - A packet is "$payload#cc", cc the modulo-256 sum of the payload's bytes in two hex digits.
//   Outside a packet the debugger sends acks ('+', '-') and the interrupt byte 0x03; anything else
//   there is noise and skipped, as a debugger resynchronising on '$' expects.
// - A payload longer than kMaxPacket is dropped whole (Event::Overlong) and answered like a bad
//   checksum: the debugger was told the size in qSupported, so only a broken client sends one.
// - Binary data (the X packet's) escapes '#', '$', '}' and '*' as '}' followed by the byte xor
//   0x20; unescape() undoes that for the part that is binary, escape() does it for replies.
// - Run-length encoding is never sent by the debugger and never used in our replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace steerwell::sim::gdb {

constexpr size_t kMaxPacket = 4096;  // payload bytes, as qSupported's PacketSize says
constexpr char kInterruptByte = 0x03;

class PacketParser {
public:
    enum class Event { None, Packet, BadChecksum, Overlong, Ack, Nack, Interrupt };

    // Feeds one byte; returns what it completed. After Event::Packet, payload() holds it.
    Event feed(char byte);
    const std::string &payload() const { return payload_; }
    // A packet has begun and not ended (a client that goes away now leaves it unfinished).
    bool inside_packet() const { return state_ != State::Idle; }

private:
    enum class State { Idle, Payload, Checksum1, Checksum2 };
    State state_ = State::Idle;
    std::string payload_;
    uint8_t sum_ = 0;
    uint8_t sent_sum_ = 0;
    bool overlong_ = false;
};

// "$payload#cc".
std::string frame_packet(std::string_view payload);
// Escapes the bytes binary data may not carry as they are.
std::string escape(std::string_view data);
// Undoes escape(); a trailing lone '}' is refused.
std::optional<std::string> unescape(std::string_view data);

// Hex helpers of the protocol: two lower-case digits per byte; little-endian register words.
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
std::string hex_word_le(uint32_t value);
std::optional<uint32_t> parse_word_le(std::string_view hex);  // exactly eight digits
// A big-endian hex number of up to eight digits, as addresses and lengths are written.
std::optional<uint32_t> parse_hex_number(std::string_view hex);

}  // namespace steerwell::sim::gdb
