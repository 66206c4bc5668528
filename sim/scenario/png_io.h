// PNG pictures for golden comparisons: read RGBA, write RGBA (png_file.h underneath), compare and
// draw the difference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace steerwell::sim {

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4, rows top first
};

// nullopt when the file is missing or not a PNG; any PNG colour type is read as 8-bit RGBA.
std::optional<RgbaImage> read_rgba_png(const std::filesystem::path &path);
bool write_png(const std::filesystem::path &path, const RgbaImage &image);

// The number of pixels that differ; diff (same size): grey where equal, red where not. Sizes that
// differ count as every pixel differing and leave diff empty.
uint64_t compare_images(const RgbaImage &a, const RgbaImage &b, RgbaImage *diff);

}  // namespace steerwell::sim
