// Overlay text with an arbitrary character library and arbitrary text settings: the drawer must
// stay inside the library (Osd_Text_Char_Lib_Len), inside the draw page, always come to an end,
// and leave the text and wrap bits clear.
#include "osd_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const int x = int16_t(in.u16()), y = int16_t(in.u16());
    const uint8_t flags = in.byte();
    PXR_Osd_Set_Text_Boundary(flags & 1 ? in.u32() : 2, flags & 2 ? in.u32() : 2);
    PXR_Osd_Set_Text_Interval(flags & 4 ? in.u32() : 2, flags & 8 ? in.u32() : 2);
    const TAG_COLOR colour = {in.byte(), in.byte(), in.byte(), 0};
    PXR_Osd_Set_Text_Color(&colour);
    Osd_Flag = flags & 16 ? OSD_FLAG_PAGE : 0;

    char text[80];
    const size_t text_len = in.byte() % sizeof text;
    for (size_t i = 0; i < text_len; ++i) text[i] = char(in.byte() | 1); // no terminator inside
    text[text_len] = 0;

    // The library: sometimes a glyph table over fuzzed glyph files, sometimes raw bytes.
    std::vector<uint8_t> lib;
    if (flags & 32) {
        const uint32_t glyphs = in.byte();
        lib.resize(4 + 4 * size_t(glyphs));
        std::memcpy(lib.data(), &glyphs, 4);
        std::vector<uint32_t> offsets;
        for (int n = 0; n < 6 && in.left() > 0; ++n) {
            offsets.push_back(uint32_t(lib.size()));
            const std::vector<uint8_t> g = fuzzed_bmp(in);
            lib.insert(lib.end(), g.begin(), g.end());
        }
        for (uint32_t k = 0; k < glyphs; ++k) {
            const uint32_t at = offsets.empty() ? k * 7 : offsets[k % offsets.size()];
            std::memcpy(lib.data() + 4 + 4 * k, &at, 4);
        }
    } else {
        lib.assign(in.rest(), in.rest() + in.left());
    }
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(lib.size() + 1));
    if (!lib.empty()) std::memcpy(copy, lib.data(), lib.size());
    PXR_Osd_Set_Text_Font(reinterpret_cast<const char *>(copy), uint32_t(lib.size()));

    const int count = PXR_Osd_Draw_Text(x, y, "%s", text);
    osd_fuzz_check(count == int(text_len), "the count is the formatted length");
    osd_fuzz_check((Osd_Flag & (OSD_FLAG_TEXT | OSD_FLAG_WRAP)) == 0, "text and wrap bits clear afterwards");
    PXR_Osd_Set_Text_Font(nullptr, 0);
    std::free(copy);
    Osd_Flag = 0;
    return 0;
}
