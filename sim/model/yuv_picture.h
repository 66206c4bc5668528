// Pictures of camera frames: 160 x 120 packed YUV 4:2:2 (YUYV) to and from 8-bit RGB, and RGB to
// and from PNG files.
//
// NOTES
// - Both directions use the 8-bit fixed-point ITU-R BT.601 studio-range formulas that the overlay
//   composites with (luma 16..235, chroma 16..240, 128 = no colour; >> is a flooring shift):
//     Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//     U = ((-38 R - 74 G + 112 B + 128) >> 8) + 128     V = ((112 R - 94 G - 18 B + 128) >> 8) + 128
//   A pair's U and V are the floor of the mean of its two pixels' U and V. Back to RGB, with
//   dy = Y - 16, du = U - 128, dv = V - 128, each result clamped to 0..255:
//     R = (298 dy + 409 dv + 128) >> 8
//     G = (298 dy - 100 du - 208 dv + 128) >> 8
//     B = (298 dy + 516 du + 128) >> 8
//   So a frame saved as PNG shows exactly the colours the overlay's own decoder derives.
// - PNG files are read through libpng's simplified interface: any bit depth, grey, palette or
//   RGB, with or without alpha, becomes 8-bit sRGB; a transparent part is laid over black.
// - Errors (unreadable file, not a PNG, wrong size, unwritable output) throw PictureError with
//   the file's name and the reason.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace steerwell::sim {

constexpr unsigned kFrameWidth = 160;
constexpr unsigned kFrameHeight = 120;
constexpr unsigned kFrameBytes = kFrameWidth * kFrameHeight * 2;  // 38400: 9600 pairs of 4 bytes
using Frame = std::array<uint8_t, kFrameBytes>;

struct PictureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// 8-bit RGB, three bytes per pixel, rows top first.
struct RgbImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;
};

struct Yuv {
    uint8_t y, u, v;
};
struct Rgb {
    uint8_t r, g, b;
};

Yuv rgb_to_yuv(Rgb c);
Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v);

// A whole frame from a 160 x 120 RGB image (PictureError for any other size), and back.
Frame rgb_to_frame(const RgbImage &image);
RgbImage frame_to_rgb(const uint8_t *frame);

RgbImage read_png(const std::filesystem::path &file);
void write_png(const std::filesystem::path &file, const RgbImage &image);

// The frame as it stands (for the camera picture: as the frame callback left it) saved as PNG.
inline void save_frame_png(const std::filesystem::path &file, const uint8_t *frame) {
    write_png(file, frame_to_rgb(frame));
}

}  // namespace steerwell::sim
