// Bitmap packs: the builder shared by the overlay and the remote image registry, the overlay's own
// registry and pack, and drawing a pack entry by index.
//
// NOTES
// - The builder writes everything with PXR_Memory_Copy, byte by byte: neither the buffer nor the
//   registered files need alignment.
// - The fit test is formed in 64 bits, so a registered size near 2^32 counts as not fitting
//   instead of wrapping around to a small offset.
// - A build that runs out of room stores, as the pack's count, the number of entries really
//   copied: the offset table up to that count is valid, so a later draw can never reach an entry
//   whose bytes were not written. The trailer is written only by a build that completes.
// - Drawing trusts nothing in the buffer: the count, both offsets of the entry and the whole BMP
//   file inside the entry are checked before anything is drawn.
#include "vexla.h"

namespace {

const char kSignature[4] = {'B', 'M', 'P', 'S'};
const char kTrailer[4] = {'E', 'N', 'D', 'S'};

void put32(uint8 *at, uint32_t v) {
    const uint8 bytes[4] = {(uint8)v, (uint8)(v >> 8), (uint8)(v >> 16), (uint8)(v >> 24)};
    PXR_Memory_Copy(at, bytes, 4);
}

uint32_t get32(const uint8 *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

extern "C" {

TAG_OSD_PACKED_FILES Osd_Files[OSD_PACK_MAX_FILES];
unsigned int Osd_Count = 0;
uint8 Osd_Bmp_Buffer[OSD_PACK_SIZE];

int PXR_Pack_Build(uint8 *buffer, const TAG_OSD_PACKED_FILES *files, uint32 count) {
    if (count == 0) return PXR_PACK_EMPTY;
    if (count > OSD_PACK_MAX_FILES) return PXR_PACK_FULL;
    PXR_Memory_Copy(buffer, kSignature, 4);
    put32(buffer + 4, count);
    uint32_t offset = 12 + 4 * count;
    put32(buffer + 8, offset);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t size = files[k].File_Size;
        if ((uint64_t)offset + size + 4 > OSD_PACK_SIZE) {
            put32(buffer + 4, k);
            return PXR_PACK_FULL;
        }
        PXR_Memory_Copy(buffer + offset, files[k].pFile_Addr, size);
        offset += size;
        put32(buffer + 12 + 4 * k, offset);
    }
    PXR_Memory_Copy(buffer + offset, kTrailer, 4);
    return PXR_PACK_DONE;
}

void PXR_Osd_Pack_Bmps_Open(void) { Osd_Count = 0; }

int PXR_Osd_Pack_Bmps(const char *pFile_Addr, unsigned int File_Size) {
    if (Osd_Count > OSD_PACK_MAX_FILES - 1) return PXR_PACK_FULL;
    Osd_Files[Osd_Count].pFile_Addr = (unsigned char *)pFile_Addr;
    Osd_Files[Osd_Count].File_Size = File_Size;
    return (int)++Osd_Count;
}

int PXR_Osd_Pack_Bmps_Send(void) { return PXR_Pack_Build(Osd_Bmp_Buffer, Osd_Files, Osd_Count); }

void PXR_Osd_Pack_Bmps_Close(void) { Osd_Count = 0; }

void PXR_Osd_Draw_Bitmap(uint8 BmpIndex, int x, int y, const TAG_COLOR *cTransparent) {
    const uint8 *pack = Osd_Bmp_Buffer;
    if (!Compare_ID((const char *)pack, "BMPS")) return;
    if (BmpIndex >= get32(pack + 4)) return;
    const uint32_t start = get32(pack + 8 + 4 * BmpIndex);
    const uint32_t end = get32(pack + 12 + 4 * BmpIndex);
    if (start > end || end > OSD_PACK_SIZE) return;
    PXR_Osd_Draw_Bitmap_Bounded((const char *)pack + start, end - start, x, y, cTransparent);
}

}  // extern "C"
