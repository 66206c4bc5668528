/*
 * Converts between RgbaImage and the PngPixels of png_file.h, and compares two images pixel by
 * pixel. Reading and writing drop the reason for a failure and report only that there was one.
 */
#include "png_io.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "png_file.h"

namespace steerwell::sim {

std::optional<RgbaImage> read_rgba_png(const std::filesystem::path &path) {
    std::string why;
    // A golden picture is small; anything absurd is refused before a buffer is sized for it.
    auto png = read_png_pixels(path, PixelLayout::Rgba, 8192, why);
    if (!png) return std::nullopt;
    return RgbaImage{static_cast<int>(png->width), static_cast<int>(png->height), std::move(png->bytes)};
}

bool write_png(const std::filesystem::path &path, const RgbaImage &image) {
    std::string why;
    const PngPixels pixels{static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), PixelLayout::Rgba,
                           image.pixels};
    return write_png_pixels(path, pixels, why);
}

uint64_t compare_images(const RgbaImage &a, const RgbaImage &b, RgbaImage *diff) {
    // The larger picture sets the count: 4 x 1 against 2 x 3 gives 6.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        if (diff) *diff = RgbaImage{};
        return static_cast<uint64_t>(std::max(a.width * a.height, b.width * b.height));
    }
    if (diff) *diff = RgbaImage{a.width, a.height, std::vector<uint8_t>(a.pixels.size())};
    uint64_t differ = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4) {
        // All four bytes count, so a difference in alpha alone marks the pixel.
        const bool same = std::memcmp(&a.pixels[i], &b.pixels[i], 4) == 0;
        differ += !same;
        if (diff) {
            // Half the mean brightness plus 32 keeps grey between 32 (black) and 159 (white), so
            // the red pixels stand out.
            const uint8_t grey = static_cast<uint8_t>((a.pixels[i] + a.pixels[i + 1] + a.pixels[i + 2]) / 6 + 32);
            uint8_t *p = &diff->pixels[i];
            if (same) {
                p[0] = p[1] = p[2] = grey;
            } else {
                p[0] = 255;
                p[1] = p[2] = 0;
            }
            // The difference picture is opaque even where the inputs are transparent.
            p[3] = 255;
        }
    }
    return differ;
}

}  // namespace steerwell::sim
