// Putting the overlay into the video: open, close, the page flip, the chroma mask switches and the
// frame callback.
//
// NOTES
// - The callback runs in the firmware's frame context, beside the application thread. It reads
//   Osd_Flag once and takes the shown bit, the mask bit and the page bit from that one word, so a
//   flip during the frame gives either the old page or the new one, never a mix of flags.
// - The application thread changes Osd_Flag only by whole-word stores, and writes the mask
//   factors before it sets the mask bit.
// - The pixel work itself is in SubroutineAsm (ARM) and SubroutineAsm_frame_portable.cpp (host).
#include "vexla.h"

extern "C" {

unsigned int Osd_Yuv_Mask_Cb = 0;
unsigned int Osd_Yuv_Mask_Cr = 0;

}  // extern "C"

extern "C" {

void PXR_Osd_Open(void) {
    Osd_Flag = 0;
    Linewidth = 1;
    PXR_Memory_Set_HW(Rgb_Buf[0], OSD_PIXEL_TRANSPARENT, OSD_PAGE_PIXELS);
    PXR_Memory_Set_HW(Rgb_Buf[1], OSD_PIXEL_TRANSPARENT, OSD_PAGE_PIXELS);
    PXR_Osd_Set_Text_Boundary(2, 2);
    PXR_Osd_Set_Text_Interval(2, 2);
    const TAG_COLOR white = {255, 255, 255, 0};
    PXR_Osd_Set_Text_Color(&white);
    OSAPI_AttachVideoProc(&PXR_Osd_Draw_Buffer_To_Yuv);
    Osd_Yuv_Mask_Cb = OSD_MASK_UNITY;
    Osd_Yuv_Mask_Cr = OSD_MASK_UNITY;
}

// The store of 0 comes first: a frame still delivered before the callback is detached finds the
// shown bit clear and is left untouched.
void PXR_Osd_Close(void) {
    Osd_Flag = 0;
    OSAPI_FreeVideoProc();
}

// The flip is the one store of Osd_Flag; the copy then writes only the new draw page.
void PXR_Osd_Show(void) {
    const uint32 flags = Osd_Flag;
    if (flags & OSD_FLAG_PAGE) {
        Osd_Flag = flags & ~OSD_FLAG_PAGE;
        PXR_Memory_Copy(Rgb_Buf[0], Rgb_Buf[1], OSD_PAGE_BYTES);
    } else {
        Osd_Flag = flags | OSD_FLAG_PAGE;
        PXR_Memory_Copy(Rgb_Buf[1], Rgb_Buf[0], OSD_PAGE_BYTES);
    }
    Osd_Flag = Osd_Flag | OSD_FLAG_SHOWN;
}

void PXR_Osd_Yuv_Mask_Open(unsigned int Cb, unsigned int Cr) {
    Osd_Yuv_Mask_Cb = Cb;
    Osd_Yuv_Mask_Cr = Cr;
    Osd_Flag = Osd_Flag | OSD_FLAG_MASK;
}

void PXR_Osd_Yuv_Mask_Close(void) { Osd_Flag = Osd_Flag & ~OSD_FLAG_MASK; }

void PXR_Osd_Draw_Buffer_To_Yuv(OSAPI_Word YUV, OSAPI_Word w, OSAPI_Word h) {
    (void)w;
    (void)h;
    const uint32 flags = Osd_Flag;
    if (!(flags & OSD_FLAG_SHOWN)) return;
    uint8 *frame = (uint8 *)YUV;
    if (flags & OSD_FLAG_MASK) PXR_Mask_YUV(frame, Osd_Yuv_Mask_Cb, Osd_Yuv_Mask_Cr);
    Draw_2_Rgb_Pixel_On_Yuv(frame, Rgb_Buf[(flags & OSD_FLAG_PAGE) ? 0 : 1]);
}

}  // extern "C"
