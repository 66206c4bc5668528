// PNG files in and out as plain 8-bit pixels, through libpng's simplified interface: the one
// place the simulator reads or writes PNG (camera pictures, golden screens, the remote's screen).
//
// NOTES
// - Any PNG libpng reads (any bit depth, grey, palette, RGB, with or without alpha) comes out in
//   the layout asked for. Read as RGB, a transparent part is laid over black; read as RGBA, alpha
//   is kept.
// - A picture larger than max_side on either side (or empty) is refused from its header, before
//   any buffer is sized from it.
// - Failures give false or nullopt with the reason in why (libpng's words, or the size rule);
//   the caller adds the file's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace steerwell::sim {

enum class PixelLayout : uint8_t { Rgb = 3, Rgba = 4 };

struct PngPixels {
    unsigned width = 0, height = 0;
    PixelLayout layout = PixelLayout::Rgba;
    std::vector<uint8_t> bytes;  // width x height x (3 or 4), rows top first
};

std::optional<PngPixels> read_png_pixels(const std::filesystem::path &file, PixelLayout layout, unsigned max_side,
                                         std::string &why);
// Refuses (false) pixels whose byte count does not match their size, and an empty picture.
bool write_png_pixels(const std::filesystem::path &file, const PngPixels &pixels, std::string &why);

}  // namespace steerwell::sim
