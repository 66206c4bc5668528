// The per-frame routines of SubroutineAsm.S in portable C++: what the host build runs, and the
// reference that the ARM routines must match byte for byte.
//
// NOTES
// - Written as the arithmetic is defined, one pixel pair at a time: signed integers, arithmetic
//   (flooring) right shifts, BT.601 studio range in 8-bit fixed point. Every result fits a byte.
// - A canvas pixel is transparent when its bit 15 is set, whatever its other bits hold. The two
//   pixels of a pair are read as one little-endian word, p0 in the low half.
#include "vexla.h"

namespace {

struct Rgb {
    int r, g, b;
};

int clamp_byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Arithmetic right shift: it floors, as C++20 defines >> on negative values.
constexpr int asr(int v, int n) { return v >> n; }
static_assert(asr(-1, 8) == -1 && asr(-257, 8) == -2, "right shifts must floor");

Rgb canvas_colour(uint32_t p) {
    return {(int)((p >> 10) & 31) << 3, (int)((p >> 5) & 31) << 3, (int)(p & 31) << 3};
}

Rgb frame_colour(int y, int u, int v) {
    const int dy = y - 16, du = u - 128, dv = v - 128;
    return {clamp_byte(asr(298 * dy + 409 * dv + 128, 8)),
            clamp_byte(asr(298 * dy - 100 * du - 208 * dv + 128, 8)),
            clamp_byte(asr(298 * dy + 516 * du + 128, 8))};
}

int luma(Rgb c) { return asr(66 * c.r + 129 * c.g + 25 * c.b + 128, 8) + 16; }
int chroma_u(Rgb c) { return asr(-38 * c.r - 74 * c.g + 112 * c.b + 128, 8) + 128; }
int chroma_v(Rgb c) { return asr(112 * c.r - 94 * c.g - 18 * c.b + 128, 8) + 128; }

void encode_pair(uint8 *pair, Rgb left, Rgb right) {
    pair[YUV_Y0] = (uint8)luma(left);
    pair[YUV_Y1] = (uint8)luma(right);
    pair[YUV_U] = (uint8)((chroma_u(left) + chroma_u(right)) >> 1);
    pair[YUV_V] = (uint8)((chroma_v(left) + chroma_v(right)) >> 1);
}

uint32_t pixel_pair(const uint16_t *pixels) { return (uint32_t)pixels[0] | (uint32_t)pixels[1] << 16; }

uint8 mask_chroma(uint8 c, unsigned int factor) {
    const int32_t p = (int32_t)((uint32_t)c * factor);
    return p <= 255 * 64 ? (uint8)asr(p, 6) : 255;
}

}  // namespace

extern "C" {

void Draw_2_Rgb_Pixel_On_Yuv_0(uint8 *pair, const uint16_t *pixels) {
    const uint32_t w = pixel_pair(pixels);
    encode_pair(pair, canvas_colour(w & 0xFFFF), canvas_colour(w >> 16));
}

void Draw_2_Rgb_Pixel_On_Yuv_1(uint8 *pair, const uint16_t *pixels) {
    const uint32_t w = pixel_pair(pixels);
    encode_pair(pair, canvas_colour(w & 0xFFFF), frame_colour(pair[YUV_Y1], pair[YUV_U], pair[YUV_V]));
}

void Draw_2_Rgb_Pixel_On_Yuv_2(uint8 *pair, const uint16_t *pixels) {
    const uint32_t w = pixel_pair(pixels);
    encode_pair(pair, frame_colour(pair[YUV_Y0], pair[YUV_U], pair[YUV_V]), canvas_colour(w >> 16));
}

void Draw_2_Rgb_Pixel_On_Yuv(uint8 *yuv, const uint16_t *page) {
    for (int k = 0; k < OSD_FRAME_PAIRS; ++k, yuv += 4, page += 2) {
        const uint32_t w = pixel_pair(page);
        if (w & 0x80000000u) {
            if (!(w & 0x8000u)) Draw_2_Rgb_Pixel_On_Yuv_1(yuv, page);
        } else if (w & 0x8000u) {
            Draw_2_Rgb_Pixel_On_Yuv_2(yuv, page);
        } else {
            Draw_2_Rgb_Pixel_On_Yuv_0(yuv, page);
        }
    }
}

void PXR_Mask_YUV(uint8 *yuv, unsigned int cb, unsigned int cr) {
    for (int k = 0; k < OSD_FRAME_PAIRS; ++k, yuv += 4) {
        yuv[YUV_U] = mask_chroma(yuv[YUV_U], cb);
        yuv[YUV_V] = mask_chroma(yuv[YUV_V], cr);
    }
}

}  // extern "C"
