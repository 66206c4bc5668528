// The remote's two file jobs: reading its console font (gzip or plain, through zlib) and writing
// pictures of its screen (PNG, png_file.h).
#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "png_file.h"
#include "psf_font.h"
#include "remote_control.h"

namespace steerwell::sim {

namespace {

// Console fonts are a few kilobytes; anything past this is not one.
constexpr size_t kFontLimit = 1 << 22;

std::vector<uint8_t> read_font_file(const std::filesystem::path &path) {
    gzFile in = gzopen(path.c_str(), "rb");  // reads plain files unchanged as well
    if (!in) throw std::runtime_error("remote control font: cannot open " + path.string());
    std::vector<uint8_t> bytes;
    uint8_t chunk[8192];
    int got;
    while ((got = gzread(in, chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > kFontLimit) break;
    }
    gzclose(in);
    if (got < 0 || bytes.size() > kFontLimit)
        throw std::runtime_error("remote control font: cannot read " + path.string());
    return bytes;
}

// The font a remote with these settings draws with: the file named, or the built-in one.
std::vector<uint8_t> font_bytes(const RemoteSettings &settings) {
    if (settings.font.empty()) return {builtin_remote_font().begin(), builtin_remote_font().end()};
    return read_font_file(settings.font);
}

}  // namespace

RemoteControl::RemoteControl(RemoteSettings settings) : RemoteControl(settings, font_bytes(settings)) {
    font_path_ = settings_.font;
}

bool RemoteControl::write_png(const std::filesystem::path &path, int scale, const RemoteScreen *background) const {
    if (scale < 1 || scale > 16) return false;
    const RemoteScreen picture = compose(background);
    const int w = RemoteScreen::kWidth * scale, h = RemoteScreen::kHeight * scale;
    PngPixels rgba{unsigned(w), unsigned(h), PixelLayout::Rgba, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RemoteRgba p = picture.at(x / scale, y / scale);
            uint8_t *o = &rgba.bytes[(size_t(y) * w + x) * 4];
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
            o[3] = p.a;
        }
    std::string why;
    return write_png_pixels(path, rgba, why);
}

}  // namespace steerwell::sim
