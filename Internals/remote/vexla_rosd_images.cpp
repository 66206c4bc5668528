// The remote image registry: images registered by address and size, packed into one bitmap pack
// and transferred to the remote control, which draws them by index (the image command).
//
// NOTES
// - The pack is built by the same builder as the overlay's (vexla_osd_pack.cpp), into this
//   registry's own buffer; the two registries share nothing else.
// - A pack that does not fit is never transferred: the result is PXR_PACK_FULL and the firmware
//   is not called.
// - The transfer is tried up to ROSD_TRANSFER_TRIES times back to back, without a pause, and
//   stops at the first non-zero result.
#include "vexla.h"

extern "C" {

TAG_OSD_PACKED_FILES ROsd_Files[OSD_PACK_MAX_FILES];
unsigned int ROsd_Count = 0;
volatile uint8 ROsd_Bmp_Buffer[OSD_PACK_SIZE];

void PXR_ROsd_Pack_Bmps_Open(void) { ROsd_Count = 0; }

int PXR_ROsd_Pack_Bmps(const char *pFile_Addr, unsigned int File_Size) {
    if (ROsd_Count > OSD_PACK_MAX_FILES - 1) return PXR_PACK_FULL;
    ROsd_Files[ROsd_Count].pFile_Addr = (unsigned char *)pFile_Addr;
    ROsd_Files[ROsd_Count].File_Size = File_Size;
    return (int)ROsd_Count++;
}

int PXR_ROsd_Pack_Bmps_Send(void) {
    if (ROsd_Count == 0) return PXR_PACK_EMPTY;
    // The buffer is only ever written through PXR_Memory_Copy and read by the firmware.
    uint8 *pack = (uint8 *)ROsd_Bmp_Buffer;
    const int built = PXR_Pack_Build(pack, ROsd_Files, ROsd_Count);
    if (built != PXR_PACK_DONE) return built;
    // Built: 12 + 4N bytes of header and table, the images, and the 4-byte trailer.
    uint32 length = 12 + 4 * ROsd_Count + 4;
    for (unsigned int k = 0; k < ROsd_Count; ++k) length += ROsd_Files[k].File_Size;
    for (int tries = 0; tries < ROSD_TRANSFER_TRIES; ++tries) {
        if (OSAPI_TransFile(pack, length) != 0) return PXR_PACK_DONE;
    }
    return PXR_PACK_SEND_FAILED;
}

void PXR_ROsd_Pack_Bmps_Close(void) { ROsd_Count = 0; }

}  // extern "C"
