// Numbers as the simulator writes and reads them in reports, messages and command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace steerwell::sim {

// "0x0020A1F4": eight upper-case hex digits, as addresses and words appear in every report.
std::string hex32(uint32_t value);

// "1,234,567": commas between groups of three digits, for tables of counts.
std::string thousands(uint64_t value);

// Decimal, or hexadecimal with 0x or 0X; the whole text, nothing else (a leading 0 is not octal,
// no sign, no blanks). nullopt when it is not such a number or does not fit in 64 bits.
std::optional<uint64_t> parse_number(std::string_view text);

}  // namespace steerwell::sim
