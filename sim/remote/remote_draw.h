// Pixel work of the remote's screen and the bitmap packs it draws from. Free functions over a
// RemoteScreen, so the frame parser, the tests and the fuzzers share them.
//
// NOTES
// - Geometry matches the robot's own overlay: corners are inclusive and sorted (except for a
//   scroll), an outline of width W is the one-pixel outline stamped with a W x W square at its
//   top-left (left and top lines grow inward, right and bottom outward), a scroll leaves
//   transparent pixels where nothing lands. All clipping is to the screen.
// - A pack and a BMP are checked whole against their bytes before a pixel is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "remote_control.h"

namespace steerwell::sim {

void fill_rectangle(RemoteScreen &s, int lx, int ty, int rx, int by, RemoteRgba c);
void outline_rectangle(RemoteScreen &s, int lx, int ty, int rx, int by, int width, RemoteRgba c);
void scroll_rectangle(RemoteScreen &s, int lx, int ty, int rx, int by, int mx, int my);

struct Rgb {
    uint8_t r, g, b;
};

// Draws a 1, 2 or 4 bit BMP (the palette right after the 40-byte info header, rows bottom first)
// with its top-left corner at (x, y); palette entries equal to see_through in R, G and B leave the
// screen as it was. False and why when the bytes are not such a BMP, whole.
bool draw_bmp(RemoteScreen &s, std::span<const uint8_t> bmp, int x, int y, Rgb see_through, std::string &why);

inline constexpr size_t kPackLimit = 49152;

// True when the bytes are one whole bitmap pack: "BMPS", a count 1..256, an offset table that
// starts after itself, never goes back and ends on "ENDS", which ends the bytes.
bool check_pack(std::span<const uint8_t> pack, std::string &why);
// Entry k of a pack that passed check_pack; nothing when k is beyond its count.
std::optional<std::span<const uint8_t>> pack_entry(std::span<const uint8_t> pack, unsigned k);

}  // namespace steerwell::sim
