/*
 * Each function takes one png_image through libpng's simplified interface in a fixed order:
 * version, header fields, then pixels. Reading checks the size between the begin and finish calls,
 * when only the header is known.
 */
#include "png_file.h"

#include <png.h>

namespace steerwell::sim {
namespace {

png_uint_32 format_of(PixelLayout layout) { return layout == PixelLayout::Rgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA; }

}  // namespace

std::optional<PngPixels> read_png_pixels(const std::filesystem::path &file, PixelLayout layout, unsigned max_side,
                                         std::string &why) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        why = image.message;
        return std::nullopt;
    }
    // Must precede PNG_IMAGE_SIZE, which takes the bytes per pixel from the format: 10 x 10 needs
    // 300 bytes as RGB, 400 as RGBA.
    image.format = format_of(layout);
    if (image.width == 0 || image.height == 0 || image.width > max_side || image.height > max_side) {
        why = "picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
              " pixels is outside 1.." + std::to_string(max_side) + " a side";
        // The begin call left the file open and memory allocated; leaving before the finish call
        // has to release them.
        png_image_free(&image);
        return std::nullopt;
    }
    PngPixels out{image.width, image.height, layout, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    const png_color black = {0, 0, 0};
    if (!png_image_finish_read(&image, &black, out.bytes.data(), 0, nullptr)) {
        why = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

bool write_png_pixels(const std::filesystem::path &file, const PngPixels &pixels, std::string &why) {
    // The enum's value is the bytes per pixel: 2 x 3 Rgb pixels make 2 x 3 x 3 = 18. The first
    // cast keeps the product in size_t.
    const size_t expected = size_t(pixels.width) * pixels.height * static_cast<size_t>(pixels.layout);
    if (pixels.width == 0 || pixels.height == 0 || pixels.bytes.size() != expected) {
        why = "no picture to write";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    image.format = format_of(pixels.layout);
    // A run writes a picture per shown frame: speed over size (files about a third larger).
    image.flags = PNG_IMAGE_FLAG_FAST;
    if (!png_image_write_to_file(&image, file.c_str(), 0, pixels.bytes.data(), 0, nullptr)) {
        why = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace steerwell::sim
