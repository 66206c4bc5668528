/*
 * Turns numbers into report text and command-line text into numbers.
 */
#include "text_format.h"

#include <charconv>
#include <cstdio>

namespace steerwell::sim {

std::string hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
    return buf;
}

std::string thousands(uint64_t value) {
    std::string s = std::to_string(value);
    // Working from the right keeps earlier positions valid: "1234567" gets commas at 4, then 1.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
    return s;
}

std::optional<uint64_t> parse_number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first foreign character, so "12k" is caught by end falling short.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace steerwell::sim
