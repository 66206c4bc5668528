// The overlay's BMP decoder on arbitrary files: drawn through the bounded decoder (what packs
// and glyphs use) at arbitrary places, in and out of text mode. It must never read outside the
// file, never write outside the draw page, and leave the canvas alone whenever it refuses.
#include "osd_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const int x = int16_t(in.u16()), y = int16_t(in.u16());
    const TAG_COLOR see_through = {in.byte(), in.byte(), in.byte(), in.byte()};
    const uint8_t flags = in.byte();
    Osd_Flag = (flags & 1 ? OSD_FLAG_PAGE : 0) | (flags & 2 ? OSD_FLAG_TEXT : 0);
    tLeftBoundary = flags & 4 ? in.byte() : 2;
    tRightBoundary = flags & 8 ? in.u32() : 158;
    tColor = TAG_COLOR{in.byte(), in.byte(), in.byte(), 0};
    // An exact-size heap copy, so that any read past the file's end is caught.
    const std::vector<uint8_t> file = fuzzed_bmp(in);
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(file.size() + 1));
    if (!file.empty()) std::memcpy(copy, file.data(), file.size());

    static uint16_t before[OSD_PAGE_PIXELS];
    std::memcpy(before, PXR_Osd_Draw_Page(), sizeof before);
    const int result = PXR_Osd_Draw_Bitmap_Bounded(reinterpret_cast<const char *>(copy), uint32_t(file.size()), x, y, &see_through);
    const bool text = Osd_Flag & OSD_FLAG_TEXT;
    const bool nothing_drawn = result == -1 || (text && (result == 0 || (Osd_Flag & OSD_FLAG_WRAP)));
    if (nothing_drawn) osd_fuzz_check(std::memcmp(before, PXR_Osd_Draw_Page(), sizeof before) == 0, "the canvas changed though nothing was drawn");
    osd_fuzz_check(result >= -1 || text, "a result below -1 outside text mode");
    std::free(copy);
    Osd_Flag = 0;
    return 0;
}
