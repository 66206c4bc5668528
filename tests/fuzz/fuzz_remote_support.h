// Shared by the remote control's fuzz targets: the remote's own sources (this build has only the
// runtime, so they are compiled in here; the file half with zlib and libpng is left out), a small
// built-in PSF font so that no file is read, and fuzzed input taken apart field by field.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "../../sim/remote/psf_font.cpp"
#include "../../sim/remote/remote_control.cpp"
#include "../../sim/remote/remote_draw.cpp"
#include "osd_fuzz_support.h"

// A PSF 1 font of 256 glyphs, 8 x 16, each glyph's rows its own code: enough ink to draw.
inline std::vector<uint8_t> remote_fuzz_font() {
    std::vector<uint8_t> f = {0x36, 0x04, 0x00, 16};
    for (int g = 0; g < 256; ++g)
        for (int row = 0; row < 16; ++row) f.push_back(uint8_t(g ^ row));
    return f;
}

inline void remote_fuzz_check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "remote fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Makes the header of a fuzzed frame consistent (magic, length, checksum) when asked, so that
// the command parser and the drawing are reached and not only the first checks.
inline void remote_fuzz_frame_header(std::vector<uint8_t> &f, uint8_t mode) {
    if (f.size() < 10) return;
    if (mode & 1) std::memcpy(f.data(), "CMDS", 4);
    if (mode & 2) {
        f[8] = uint8_t(f.size());
        f[9] = uint8_t(f.size() >> 8);
    }
    if ((mode & 4) && f.size() >= 15) std::memcpy(&f[f.size() - 4], "ENDS", 4);
    if ((mode & 8) && f.size() >= 15) f[f.size() - 5] = uint8_t(3 + (mode >> 7));
    if (mode & 16) {
        uint32_t sum = 0;
        for (size_t i = 8; i < f.size(); ++i) sum += f[i];
        f[4] = uint8_t(sum);
        f[5] = uint8_t(sum >> 8);
        f[6] = uint8_t(sum >> 16);
    }
}
