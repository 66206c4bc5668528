/*
 * Checks the 12-byte RIFF header, then steps from chunk to chunk, handing out views into the
 * caller's bytes, which must outlive them.
 */
#include "riff.h"

#include <cstring>

namespace steerwell::sim {

bool is_riff(std::span<const uint8_t> file, std::string_view form) {
    return form.size() == 4 && file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 &&
           std::memcmp(file.data() + 8, form.data(), 4) == 0;
}

std::vector<RiffChunk> riff_chunks(std::span<const uint8_t> file, std::string_view form) {
    std::vector<RiffChunk> chunks;
    if (!is_riff(file, form)) return chunks;
    size_t at = 12;
    // The subtraction cannot wrap: at starts within the file and the check at the loop's end keeps
    // it there.
    while (file.size() - at >= 8) {
        const uint8_t *header = file.data() + at;
        RiffChunk c;
        c.id = std::string_view(reinterpret_cast<const char *>(header), 4);
        c.size = riff_u32(header + 4);
        const size_t available = file.size() - at - 8;
        c.whole = c.size <= available;
        c.body = file.subspan(at + 8, c.whole ? c.size : available);
        chunks.push_back(c);
        if (!c.whole) break;
        // Odd bodies carry a pad byte: size 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + size_t(c.size) + (c.size & 1);
        if (at > file.size()) break;  // the pad byte of the last chunk is missing
    }
    return chunks;
}

}  // namespace steerwell::sim
