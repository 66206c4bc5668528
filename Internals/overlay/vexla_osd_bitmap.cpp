// The overlay's BMP decoder: 1, 2 and 4 bits per pixel, drawn into the draw page with a
// see-through colour, clipping, and the text mode that overlay text draws its glyphs in.
//
// NOTES
// - Every field is read byte by byte (little-endian), so a file needs no alignment: pack entries
//   and glyphs lie anywhere.
// - One decoder serves the unbounded entry point (the caller vouches for the file) and the
//   bounded one (pack entries, glyphs): with a bound, the whole file (headers, palette, every row)
//   must lie inside it or nothing is drawn. The check comes before anything is drawn.
// - Rows are read straight from the file, one stride at a time; rows and columns that fall off the
//   canvas are skipped without being read.
// - Sums of coordinates and sizes are formed as the 32-bit words they are (wrapping), or in 64
//   bits where a wrap would change which pixels are drawn.
#include <stddef.h>

#include "vexla.h"

static_assert(sizeof(BITMAPFILEHEADER) == 14 && sizeof(BITMAPINFOHEADER) == 40, "the headers as they lie in a file");

namespace {

constexpr uint64_t kUnbounded = ~(uint64_t)0;

uint32_t rd16(const uint8 *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t rd32(const uint8 *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

constexpr uint32_t kInfo = sizeof(BITMAPFILEHEADER);
constexpr uint32_t kBfType = offsetof(BITMAPFILEHEADER, bfType);
constexpr uint32_t kBiWidth = kInfo + offsetof(BITMAPINFOHEADER, biWidth);
constexpr uint32_t kBiHeight = kInfo + offsetof(BITMAPINFOHEADER, biHeight);
constexpr uint32_t kBiBitCount = kInfo + offsetof(BITMAPINFOHEADER, biBitCount);
static_assert(kBiWidth == 18 && kBiHeight == 22 && kBiBitCount == 28, "field offsets in the file");

int draw_bmp(const uint8 *file, uint64_t avail, int x, int y, const TAG_COLOR *cTransparent) {
    if (avail < OSD_BMP_HEADERS_SIZE) return -1;
    if (rd16(file + kBfType) != 0x4D42) return -1;
    const uint32_t bits = rd16(file + kBiBitCount);
    if (bits != 1 && bits != 2 && bits != 4) return -1;
    const int32_t width = (int32_t)rd32(file + kBiWidth);
    const int32_t height = (int32_t)rd32(file + kBiHeight);
    if (width < 0) return -1;
    const uint64_t stride = (((uint64_t)width * bits + 7) / 8 + 3) & ~(uint64_t)3;
    if (stride > OSD_BMP_ROW_MAX) return -1;

    const uint32_t colours = 1u << bits;
    const uint64_t rows_at = OSD_BMP_HEADERS_SIZE + 4u * colours;
    const uint64_t rows = height > 0 ? (uint64_t)height : 0;
    // At most 2^31 rows of at most 80 bytes: the product cannot wrap in 64 bits.
    if (avail < rows_at || avail - rows_at < rows * stride) return -1;

    uint16_t table[16];
    const uint8 *palette = file + OSD_BMP_HEADERS_SIZE;
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8 *e = palette + 4 * i; // blue, green, red, reserved
        if (e[2] == cTransparent->R && e[1] == cTransparent->G && e[0] == cTransparent->B) {
            table[i] = OSD_PIXEL_TRANSPARENT;
        } else {
            const TAG_COLOR c = {e[2], e[1], e[0], 0};
            table[i] = (uint16_t)PXR_Osd_Color_To_Pixel(&c);
        }
    }

    if (Osd_Flag & OSD_FLAG_TEXT) {
        table[0] = (uint16_t)PXR_Osd_Color_To_Pixel(&tColor);
        table[1] = OSD_PIXEL_TRANSPARENT;
        const uint32_t right_edge = (uint32_t)x + (uint32_t)width;
        if ((int32_t)right_edge >= (int32_t)tRightBoundary) {
            Osd_Flag = Osd_Flag | OSD_FLAG_WRAP;
            return height;
        }
        if (right_edge <= tLeftBoundary || (uint32_t)x > tRightBoundary ||
            (int32_t)((uint32_t)y + (uint32_t)height) <= 0 || y > OSD_HEIGHT)
            return 0;
    }

    // Stored row i lands on canvas row y + height - 1 - i: the first stored row is the bottom.
    uint16_t *page = PXR_Osd_Draw_Page();
    const int64_t bottom = (int64_t)y + height - 1;
    const int64_t i0 = bottom - (OSD_HEIGHT - 1) > 0 ? bottom - (OSD_HEIGHT - 1) : 0;
    const int64_t i1 = bottom < (int64_t)rows - 1 ? bottom : (int64_t)rows - 1;
    const int64_t j0 = x < 0 ? -(int64_t)x : 0;
    const int64_t j1 = (int64_t)(OSD_WIDTH - 1) - x < (int64_t)width - 1 ? (int64_t)(OSD_WIDTH - 1) - x
                                                                         : (int64_t)width - 1;
    for (int64_t i = i0; i <= i1; ++i) {
        const uint8 *row = file + rows_at + (uint64_t)i * stride;
        const int64_t line = (bottom - i) * OSD_WIDTH + x;
        for (int64_t j = j0; j <= j1; ++j) {
            const uint16_t pixel = table[Get_Bmp_Index(row, (int)j, (uint8)bits)];
            if (pixel != OSD_PIXEL_TRANSPARENT) page[line + j] = pixel;
        }
    }
    return width;
}

}  // namespace

extern "C" {

int PXR_Osd_Draw_Bitmap_To_Buffer(const char *pBmpBuffer, int x, int y, const TAG_COLOR *cTransparent) {
    return draw_bmp((const uint8 *)pBmpBuffer, kUnbounded, x, y, cTransparent);
}

int PXR_Osd_Draw_Bitmap_Bounded(const char *pBmpBuffer, uint32 size, int x, int y,
                                const TAG_COLOR *cTransparent) {
    return draw_bmp((const uint8 *)pBmpBuffer, size, x, y, cTransparent);
}

uint8 Get_Bmp_Index(const uint8 *ucBuf, int index, uint8 BitCount) {
    switch (BitCount) {
    case 1: return (uint8)((ucBuf[index / 8] >> (7 - index % 8)) & 1);
    case 2: return (uint8)((ucBuf[index / 4] >> (6 - 2 * (index % 4))) & 3);
    case 4: return (uint8)(index % 2 == 0 ? ucBuf[index / 2] >> 4 : ucBuf[index / 2] & 15);
    default: return 0;
    }
}

int Compare_ID(const char *uc1, const char *uc2) {
    for (; *uc2 != 0; ++uc1, ++uc2) {
        if (*uc1 != *uc2) return 0;
    }
    return 1;
}

}  // extern "C"
