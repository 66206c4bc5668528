/*
 * Cuts an incoming byte stream into checked packets and converts between raw bytes and the
 * protocol's text forms. feed() is a state machine that takes one byte at a time and holds
 * everything between calls, so input may be split anywhere. The checksum covers the payload as
 * sent, before unescape() or from_hex() is applied to its parts. The decoders return nullopt on
 * malformed input rather than a partial result.
 */
#include "rsp_packet.h"

namespace steerwell::sim::gdb {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

// Acks and the interrupt byte count only between packets; inside a payload the same values are
// data. A finished payload stays readable until the next '$' clears it.
PacketParser::Event PacketParser::feed(char byte) {
    switch (state_) {
    case State::Idle:
        if (byte == '$') {
            state_ = State::Payload;
            payload_.clear();
            sum_ = 0;
            overlong_ = false;
        }
        if (byte == '+') return Event::Ack;
        if (byte == '-') return Event::Nack;
        if (byte == kInterruptByte) return Event::Interrupt;
        return Event::None;
    case State::Payload:
        if (byte == '#') {
            state_ = State::Checksum1;
        } else if (byte == '$') {
            // A new start inside a packet: the old one was cut off; resynchronise on this one.
            payload_.clear();
            sum_ = 0;
            overlong_ = false;
        } else {
            // Bytes beyond the limit are summed but not stored: the 4097th sets overlong_, and the
            // parser still follows the packet to its end.
            sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(byte));
            if (payload_.size() < kMaxPacket) {
                payload_.push_back(byte);
            } else {
                overlong_ = true;
            }
        }
        return Event::None;
    case State::Checksum1: {
        const int d = hex_digit(byte);
        if (d < 0) {
            state_ = State::Idle;
            return Event::BadChecksum;
        }
        sent_sum_ = static_cast<uint8_t>(d << 4);
        state_ = State::Checksum2;
        return Event::None;
    }
    case State::Checksum2: {
        state_ = State::Idle;
        const int d = hex_digit(byte);
        // Tested before the checksum, because a shortened payload must not be accepted even when
        // its sum is right.
        if (overlong_) {
            payload_.clear();
            return Event::Overlong;
        }
        if (d < 0 || static_cast<uint8_t>(sent_sum_ | d) != sum_) return Event::BadChecksum;
        return Event::Packet;
    }
    }
    return Event::None;
}

// "OK" sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a". The payload is not escaped here, so a raw
// '#' in it would end the packet early for the receiver.
std::string frame_packet(std::string_view payload) {
    uint8_t sum = 0;
    for (const char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    std::string out;
    out.reserve(payload.size() + 4);
    out.push_back('$');
    out.append(payload);
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 15]);
    return out;
}

std::string escape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (const char c : data) {
        // '*' is included because in a reply it would be read as a run-length marker. '#' (0x23)
        // becomes '}' and 0x03.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out.push_back('}');
            out.push_back(static_cast<char>(c ^ 0x20));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '}') {
            out.push_back(data[i]);
            continue;
        }
        // Steps onto the escaped byte; if there is none, the data was cut off and is refused.
        if (++i == data.size()) return std::nullopt;
        out.push_back(static_cast<char>(data[i] ^ 0x20));
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Made unsigned first: a negative char would shift to a negative index into kDigits.
        const auto b = static_cast<uint8_t>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    // Odd lengths are refused, but empty input is valid and gives an empty string.
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

// Low byte first: 0x12345678 becomes "78563412".
std::string hex_word_le(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return to_hex(bytes);
}

std::optional<uint32_t> parse_word_le(std::string_view hex) {
    if (hex.size() != 8) return std::nullopt;
    const auto bytes = from_hex(hex);
    if (!bytes) return std::nullopt;
    uint32_t value = 0;
    // The uint8_t cast prevents sign extension, which would let a byte such as 0x80 fill all the
    // higher bits.
    for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>((*bytes)[static_cast<size_t>(i)])} << (8 * i);
    return value;
}

std::optional<uint32_t> parse_hex_number(std::string_view hex) {
    // Eight digits fill 32 bits exactly, so the shift below never loses any. "1f4" goes 1, 0x1f,
    // 0x1f4, which is 500.
    if (hex.empty() || hex.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (const char c : hex) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return value;
}

}  // namespace steerwell::sim::gdb
