// The four frames the shipped app's Start sends, worked out by hand from the frame layout: each
// title word as a text command at (5, 0) with the initial text settings, after a clear-screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace start_frames {

using Bytes = std::vector<uint8_t>;

inline Bytes title_text(const std::string &word) {
    const uint8_t len = static_cast<uint8_t>(word.size() + 1);
    Bytes b = {0x07, len, 0x00, 0x02, 0x00, 0x9E, 0x00, 0x02, 0x00, 0x02, 0x00,
               0xFF, 0xFF, 0xFF, 0x00, 0x05, 0x00, 0x00, 0x00};
    b.insert(b.end(), word.begin(), word.end());
    b.push_back(0);
    return b;
}

inline Bytes frame(Bytes header, std::initializer_list<Bytes> commands) {
    for (const auto &c : commands) header.insert(header.end(), c.begin(), c.end());
    header.insert(header.end(), {0x03, 'E', 'N', 'D', 'S'});
    return header;
}

inline std::vector<Bytes> expected() {
    const Bytes clear = {0x09, 0x00, 0x00, 0x00, 0x01};
    return {
        frame({'C', 'M', 'D', 'S', 0x1A, 0x07, 0x00, 0x01, 0x30, 0x00}, {{0x02}, clear, title_text("DEXOR'S")}),
        frame({'C', 'M', 'D', 'S', 0x6B, 0x07, 0x00, 0x02, 0x30, 0x00}, {clear, title_text("REMAPPED")}),
        frame({'C', 'M', 'D', 'S', 0x91, 0x07, 0x00, 0x03, 0x30, 0x00}, {clear, title_text("CONTROLS")}),
        frame({'C', 'M', 'D', 'S', 0x2F, 0x05, 0x00, 0x04, 0x29, 0x00}, {clear, title_text(" ")}),
    };
}

}  // namespace start_frames
