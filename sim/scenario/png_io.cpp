#include "png_io.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace steerwell::sim {

std::optional<RgbaImage> read_rgba_png(const std::filesystem::path &path) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    // A golden picture is small; refuse anything absurd before allocating.
    if (img.width == 0 || img.height == 0 || img.width > 8192 || img.height > 8192) {
        png_image_free(&img);
        return std::nullopt;
    }
    RgbaImage out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    return out;
}

bool write_png(const std::filesystem::path &path, const RgbaImage &image) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(image.width);
    img.height = static_cast<png_uint_32>(image.height);
    img.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

uint64_t compare_images(const RgbaImage &a, const RgbaImage &b, RgbaImage *diff) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        if (diff) *diff = RgbaImage{};
        return static_cast<uint64_t>(std::max(a.width * a.height, b.width * b.height));
    }
    if (diff) *diff = RgbaImage{a.width, a.height, std::vector<uint8_t>(a.pixels.size())};
    uint64_t differ = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4) {
        const bool same = std::memcmp(&a.pixels[i], &b.pixels[i], 4) == 0;
        differ += !same;
        if (diff) {
            const uint8_t grey = static_cast<uint8_t>((a.pixels[i] + a.pixels[i + 1] + a.pixels[i + 2]) / 6 + 32);
            uint8_t *p = &diff->pixels[i];
            if (same) {
                p[0] = p[1] = p[2] = grey;
            } else {
                p[0] = 255;
                p[1] = p[2] = 0;
            }
            p[3] = 255;
        }
    }
    return differ;
}

}  // namespace steerwell::sim
