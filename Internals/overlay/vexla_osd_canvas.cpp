// The overlay canvas: two pages of 160 x 120 pixels and the primitives that draw into the draw
// page (filled and cleared rectangles, outlines, screen fills, scrolling).
//
// NOTES
// - Every primitive clips to the canvas before it writes, so no pixel outside the draw page is
//   ever touched whatever the coordinates. Coordinate sums that could pass the int range (an
//   outline band far off the canvas, a scroll offset near INT_MAX) are formed in 64 bits.
// - Bulk work goes through PXR_Memory_Set_HW and PXR_Memory_Copy, always with a count of at least
//   one.
#include "vexla.h"

extern "C" {

alignas(4) uint16_t Rgb_Buf[2][OSD_PAGE_PIXELS];
uint16_t Scroll_Buf[OSD_WIDTH];

uint16_t *PXR_Osd_Draw_Page(void) { return Rgb_Buf[(Osd_Flag & OSD_FLAG_PAGE) ? 1 : 0]; }
uint16_t *PXR_Osd_Shown_Page(void) { return Rgb_Buf[(Osd_Flag & OSD_FLAG_PAGE) ? 0 : 1]; }

}  // extern "C"

namespace {

constexpr int kRight = OSD_WIDTH - 1;
constexpr int kBottom = OSD_HEIGHT - 1;

const TAG_COLOR kClear = {0, 0, 0, 1};

int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

void swap_if_greater(int &a, int &b) {
    if (a > b) {
        const int t = a;
        a = b;
        b = t;
    }
}

// Columns x0..x1 of row y, each already inside the canvas and x0 <= x1.
void fill_span(uint16_t *page, int y, int x0, int x1, uint16_t pixel) {
    PXR_Memory_Set_HW(page + y * OSD_WIDTH + x0, pixel, (uint32)(x1 - x0 + 1));
}

// The part of a rectangle that lies on the canvas, filled; nothing when it misses the canvas.
void fill_clipped(uint16_t *page, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint16_t pixel) {
    x0 = max64(x0, 0);
    y0 = max64(y0, 0);
    x1 = min64(x1, kRight);
    y1 = min64(y1, kBottom);
    if (x0 > x1 || y0 > y1) return;
    for (int64_t y = y0; y <= y1; ++y) fill_span(page, (int)y, (int)x0, (int)x1, pixel);
}

}  // namespace

extern "C" {

void PXR_Osd_Set_Rectangle(int lx, int ty, int rx, int by, const TAG_COLOR *rgba) {
    const uint16_t pixel = (uint16_t)PXR_Osd_Color_To_Pixel(rgba);
    swap_if_greater(lx, rx);
    swap_if_greater(ty, by);
    if (rx < 0 || by < 0) return;
    fill_clipped(PXR_Osd_Draw_Page(), lx, ty, rx, by, pixel);
}

void PXR_Osd_Clear_Rectangle(int lx, int ty, int rx, int by) {
    PXR_Osd_Set_Rectangle(lx, ty, rx, by, &kClear);
}

// The one-pixel outline stamped with a W x W square whose top-left corner runs along it. Band k
// of a side is one row or column; the W bands of a side together are one rectangle, so the
// outline is four clipped fills (bottom and right bands stop at the canvas edge). This keeps the
// work bounded whatever Linewidth holds.
void PXR_Osd_Draw_Rectangle(int lx, int ty, int rx, int by, const TAG_COLOR *rgba) {
    const int64_t w = Linewidth;
    const uint16_t pixel = (uint16_t)PXR_Osd_Color_To_Pixel(rgba);
    swap_if_greater(lx, rx);
    swap_if_greater(ty, by);
    if (rx < 0 || by < 0 || w == 0) return;
    uint16_t *page = PXR_Osd_Draw_Page();
    const int64_t c0 = max64(lx, 0), c1 = min64((int64_t)rx + w, OSD_WIDTH) - 1;
    const int64_t r0 = max64(ty, 0), r1 = min64((int64_t)by + w, OSD_HEIGHT) - 1;
    fill_clipped(page, c0, ty, c1, (int64_t)ty + w - 1, pixel);                    // top
    fill_clipped(page, c0, by, c1, min64((int64_t)by + w - 1, kBottom), pixel);   // bottom
    fill_clipped(page, lx, r0, (int64_t)lx + w - 1, r1, pixel);                    // left
    fill_clipped(page, rx, r0, min64((int64_t)rx + w - 1, kRight), r1, pixel);    // right
}

void PXR_Osd_Set_Screen(const TAG_COLOR *rgba) {
    PXR_Memory_Set_HW(PXR_Osd_Draw_Page(), PXR_Osd_Color_To_Pixel(rgba), OSD_PAGE_PIXELS);
}

void PXR_Osd_Clear_Screen(void) { PXR_Osd_Set_Screen(&kClear); }

void PXR_Osd_ScrollRectangle(int lx, int ty, int rx, int by, int mx, int my) {
    if (mx == 0 && my == 0) return;
    if (lx > OSD_WIDTH || ty > OSD_HEIGHT || rx < 0 || by < 0) return;
    if (lx < 0) lx = 0;
    if (rx > kRight) rx = kRight;
    if (ty < 0) ty = 0;
    if (by > kBottom) by = kBottom;
    if (lx == rx || ty == by) return;
    if (lx > rx || ty > by) return;

    // Destination span of each row; n <= 0 when the whole span leaves the canvas sideways.
    const int64_t dl = max64((int64_t)lx + mx, 0);
    const int64_t dr = min64((int64_t)rx + mx, kRight);
    const int64_t n = dr - dl + 1;
    const int64_t src = dl - mx; // first source column, inside lx..rx whenever n > 0

    uint16_t *page = PXR_Osd_Draw_Page();
    // Moving down (or sideways) goes bottom-up, moving up goes top-down: no source row is
    // overwritten before it has been read.
    const int step = my < 0 ? 1 : -1;
    const int first = my < 0 ? ty : by;
    const int last = my < 0 ? by : ty;
    for (int r = first;; r += step) {
        const int64_t d = (int64_t)r + my;
        const bool lands = d >= 0 && d <= kBottom && n > 0;
        if (lands) PXR_Memory_Copy(Scroll_Buf, page + r * OSD_WIDTH + src, (uint32)(n * 2));
        fill_span(page, r, lx, rx, OSD_PIXEL_TRANSPARENT);
        if (lands) PXR_Memory_Copy(page + d * OSD_WIDTH + dl, Scroll_Buf, (uint32)(n * 2));
        if (r == last) break;
    }
}

}  // extern "C"
