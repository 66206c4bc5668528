// Drawing a pack entry from an arbitrary pack: the buffer holds whatever the input says (or a
// pack built from fuzzed files, some of them cut short), then entries are drawn by index. The
// drawer must stay inside the pack buffer and inside the draw page.
#include "osd_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const int x = int16_t(in.u16()), y = int16_t(in.u16());
    const TAG_COLOR see_through = {in.byte(), in.byte(), in.byte(), 0};
    Osd_Flag = mode & 1 ? OSD_FLAG_PAGE : 0;

    std::vector<std::vector<uint8_t>> files;
    if (mode & 2) {
        // Registered files, each its own BMP; a registered size may claim more or less than it has.
        PXR_Osd_Pack_Bmps_Open();
        for (int n = 0; n < 8 && in.left() > 0; ++n) {
            files.push_back(fuzzed_bmp(in));
            const uint32_t claim = (in.byte() & 3) == 0 ? uint32_t(files.back().size()) / 2 : uint32_t(files.back().size());
            PXR_Osd_Pack_Bmps(reinterpret_cast<const char *>(files.back().data()), claim);
        }
        const int built = PXR_Osd_Pack_Bmps_Send();
        osd_fuzz_check(built == PXR_PACK_DONE || built == PXR_PACK_EMPTY || built == PXR_PACK_FULL, "a build result");
    } else {
        std::memset(Osd_Bmp_Buffer, 0, sizeof Osd_Bmp_Buffer);
        const size_t n = in.left() < sizeof Osd_Bmp_Buffer ? in.left() : sizeof Osd_Bmp_Buffer;
        std::memcpy(Osd_Bmp_Buffer, in.rest(), n);
        // Often a real signature and a small count, so that the offsets are what gets fuzzed.
        if (mode & 4) std::memcpy(Osd_Bmp_Buffer, "BMPS", 4);
        if (mode & 8) Osd_Bmp_Buffer[5] = Osd_Bmp_Buffer[6] = Osd_Bmp_Buffer[7] = 0;
    }
    for (unsigned index = 0; index < 10; ++index) PXR_Osd_Draw_Bitmap(uint8_t(index * 29 % 256), x, y, &see_through);
    PXR_Osd_Draw_Bitmap(uint8_t(mode), x, y, &see_through);
    Osd_Flag = 0;
    return 0;
}
