/*
 * Converts pictures between RGB and the camera's packed YUV, two pixels at a time, and moves RGB
 * images in and out of PNG files. The per-pixel formulas work on plain integers; the frame
 * functions walk both buffers pair by pair, 6 RGB bytes against 4 YUV bytes. Failures reported by
 * the PNG helpers as text become PictureError here.
 */
#include "yuv_picture.h"

#include <string>

#include "png_file.h"

namespace steerwell::sim {

namespace {

uint8_t clamp_byte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

std::string name_of(const std::filesystem::path &file) { return file.string(); }

// Pictures of a few thousand pixels a side at most: a bigger one is refused before any buffer is
// sized from its header.
constexpr unsigned kLargestPicture = 4096;

}  // namespace

Yuv rgb_to_yuv(Rgb c) {
    // White (255, 255, 255) gives (56100 + 128) >> 8 = 219, so Y = 235; its U and V sums cancel to
    // 128 >> 8 = 0, so both are 128.
    const int r = c.r, g = c.g, b = c.b;
    // Arithmetic right shifts floor negative sums, as the overlay's encoder does.
    return {uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
            uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
            uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

Rgb yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v) {
    const int dy = y - 16, du = u - 128, dv = v - 128;
    return {clamp_byte((298 * dy + 409 * dv + 128) >> 8), clamp_byte((298 * dy - 100 * du - 208 * dv + 128) >> 8),
            clamp_byte((298 * dy + 516 * du + 128) >> 8)};
}

Frame rgb_to_frame(const RgbImage &image) {
    // The byte count is checked as well as the sides, since the loop below indexes rgb for 9600
    // pairs without further checks: 38400 / 2 * 3 = 57600 bytes.
    if (image.width != kFrameWidth || image.height != kFrameHeight || image.rgb.size() != size_t(kFrameBytes) / 2 * 3)
        throw PictureError("picture is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                           ", a camera frame is 160 x 120");
    Frame f{};
    for (unsigned k = 0; k < kFrameBytes / 4; ++k) {
        const uint8_t *p = &image.rgb[size_t(k) * 6];
        const Yuv l = rgb_to_yuv({p[0], p[1], p[2]});
        const Yuv r = rgb_to_yuv({p[3], p[4], p[5]});
        uint8_t *q = &f[size_t(k) * 4];
        q[0] = l.y;
        // The sum is formed as int, so 240 + 240 does not wrap before the shift halves it.
        q[1] = uint8_t((l.u + r.u) >> 1);
        q[2] = r.y;
        q[3] = uint8_t((l.v + r.v) >> 1);
    }
    return f;
}

RgbImage frame_to_rgb(const uint8_t *frame) {
    RgbImage img{kFrameWidth, kFrameHeight, std::vector<uint8_t>(size_t(kFrameWidth) * kFrameHeight * 3)};
    for (unsigned k = 0; k < kFrameBytes / 4; ++k) {
        const uint8_t *q = frame + size_t(k) * 4;
        // Both pixels of a pair take the same U and V; only their Y differs.
        const Rgb l = yuv_to_rgb(q[0], q[1], q[3]);
        const Rgb r = yuv_to_rgb(q[2], q[1], q[3]);
        uint8_t *p = &img.rgb[size_t(k) * 6];
        p[0] = l.r, p[1] = l.g, p[2] = l.b, p[3] = r.r, p[4] = r.g, p[5] = r.b;
    }
    return img;
}

RgbImage read_png(const std::filesystem::path &file) {
    std::string why;
    auto pixels = read_png_pixels(file, PixelLayout::Rgb, kLargestPicture, why);
    if (!pixels) throw PictureError(name_of(file) + ": " + why);
    return {pixels->width, pixels->height, std::move(pixels->bytes)};
}

void write_png(const std::filesystem::path &file, const RgbImage &image) {
    std::string why;
    if (!write_png_pixels(file, {image.width, image.height, PixelLayout::Rgb, image.rgb}, why))
        throw PictureError(name_of(file) + ": " + why);
}

}  // namespace steerwell::sim
