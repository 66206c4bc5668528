// Overlay text: formatted into the shared buffer, then drawn glyph by glyph from the character
// library through the BMP decoder's text mode, wrapping at the text boundaries.
//
// NOTES
// - The library is trusted for nothing: the glyph count, every table entry and every glyph file
//   are checked against Osd_Text_Char_Lib_Len before they are read, through the bounded decoder.
// - Progress is guaranteed. A character is offered again only after a line break; if it asks for
//   a break again at the start of that fresh line it can never fit and is skipped. A character
//   with no glyph to draw (no '?' in a library of fewer than 32 glyphs, or a table entry outside
//   the library) is skipped as well: nothing drawn, the pen stays.
// - The pen is kept as 32-bit words that wrap, as the coordinates they are; a pen far off the
//   canvas simply draws nothing.
#include "vexla.h"

namespace {

constexpr uint8 kReplacement = '?';
constexpr uint32_t kReplacementGlyph = kReplacement - 0x20;

uint32_t rd32(const uint8 *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void draw_text(char *text) {
    const uint8 *lib = (const uint8 *)Osd_Text_Char_Lib_Addr;
    const uint32_t len = Osd_Text_Char_Lib_Len;
    if (lib == nullptr || len < 4) return;
    const uint32_t glyphs = rd32(lib);

    uint32_t px = (uint32_t)osd_text_x + tLeftBoundary;
    uint32_t py = (uint32_t)osd_text_y;
    bool on_fresh_line = false; // the current character was moved to a new line once already
    for (char *p = text; *p != 0;) {
        uint8 ch = (uint8)*p;
        if (ch < 0x20 || ch >= 0x80) {
            *p = (char)kReplacement;
            ch = kReplacement;
        }
        uint32_t k = ch - 0x20u;
        if (k >= glyphs) k = kReplacementGlyph;
        if (k >= glyphs || 4 + 4 * (uint64_t)k + 4 > len) {
            ++p;
            on_fresh_line = false;
            continue;
        }
        const uint32_t offset = rd32(lib + 4 + 4 * k);

        Osd_Flag = Osd_Flag | OSD_FLAG_TEXT;
        int advance = OSD_TEXT_SPACE_ADVANCE;
        if (k != 0) {
            advance = PXR_Osd_Draw_Bitmap_Bounded((const char *)lib + (offset <= len ? offset : 0),
                                                  offset <= len ? len - offset : 0, (int)px,
                                                  (int)py, &tColor);
        }
        if (Osd_Flag & OSD_FLAG_WRAP) {
            Osd_Flag = Osd_Flag & ~OSD_FLAG_WRAP;
            if (on_fresh_line) {
                ++p; // too wide for any line: a further break would not help
                on_fresh_line = false;
                continue;
            }
            px = tLeftBoundary;
            py += OSD_TEXT_LINE_HEIGHT + tLineInterval;
            on_fresh_line = true;
            continue;
        }
        px += (uint32_t)advance + tCharInterval;
        ++p;
        on_fresh_line = false;
    }
}

}  // namespace

extern "C" {

const char *Osd_Text_Char_Lib_Addr = nullptr;
unsigned int Osd_Text_Char_Lib_Len = 0;
int osd_text_x = 0;
int osd_text_y = 0;

void PXR_Osd_Set_Text_Font(const char *pcb, unsigned int clen) {
    Osd_Text_Char_Lib_Addr = pcb;
    Osd_Text_Char_Lib_Len = clen;
}

int PXR_Osd_Draw_Text(int x, int y, const char *fmt, ...) {
    osd_text_x = x;
    osd_text_y = y;
    va_list args;
    va_start(args, fmt);
    const int count = kprintf_bounded(PXR_STDOUT, PXR_STDOUT_SIZE, fmt, args);
    va_end(args);
    Osd_Flag = Osd_Flag & ~OSD_FLAG_WRAP;
    draw_text(PXR_STDOUT);
    Osd_Flag = Osd_Flag & ~(OSD_FLAG_TEXT | OSD_FLAG_WRAP);
    return count;
}

}  // extern "C"
