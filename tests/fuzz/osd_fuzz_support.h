// Shared by the overlay's fuzz targets: input taken apart field by field, a BMP built from
// fuzzed fields (so that the decoder's paths are reached without a seed corpus), and the checks
// every target makes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexla.h"

// Undefined behaviour stops the run like a memory error does.
extern "C" const char *__ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint32_t u16() { return byte() | uint32_t(byte()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    const uint8_t *rest() const { return p_; }
    size_t left() const { return size_t(end_ - p_); }
    void skip(size_t n) { p_ += n < left() ? n : left(); }

private:
    const uint8_t *p_, *end_;
};

inline void osd_fuzz_check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "overlay fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A BMP file from fuzzed fields: a plausible header whose depth, size and length the input
// chooses, followed by the input's bytes as palette and rows. Sometimes the input is the file.
inline std::vector<uint8_t> fuzzed_bmp(FuzzInput &in) {
    const uint8_t mode = in.byte();
    if (mode & 0x80) {
        const size_t n = in.left() < 4096 ? in.left() : 4096;
        std::vector<uint8_t> raw(in.rest(), in.rest() + n);
        in.skip(n);
        return raw;
    }
    static const uint16_t depths[] = {1, 2, 4, 1, 2, 4, 8, 0};
    const uint16_t bits = depths[mode & 7];
    const int32_t width = int16_t(in.u16()), height = int16_t(in.u16());
    const uint32_t cut = in.u16(); // how much of the file survives
    std::vector<uint8_t> f(54, 0);
    f[0] = 'B', f[1] = (mode & 0x40) ? 'A' : 'M';
    std::memcpy(&f[18], &width, 4);
    std::memcpy(&f[22], &height, 4);
    std::memcpy(&f[28], &bits, 2);
    const size_t body = in.left() < 8192 ? in.left() : 8192;
    f.insert(f.end(), in.rest(), in.rest() + body);
    in.skip(body);
    if (cut < f.size()) f.resize(cut);
    return f;
}
