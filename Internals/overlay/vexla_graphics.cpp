// The frame counter: a second user of the frame hook that only counts the frames it is given, and
// three drawing calls that do nothing.
#include "vexla.h"

namespace {

// Frames seen since PXR_Graphics_Open; written by the frame callback, read by the application.
volatile int Graphics_FrameCount = 0;

}  // namespace

extern "C" {

void PXR_Graphics_Open(void) {
    Graphics_FrameCount = 0;
    OSAPI_AttachVideoProc(&Graphics_Frame);
}

void Graphics_Frame(OSAPI_Word YUV, OSAPI_Word ulWidth, OSAPI_Word ulHeight) {
    (void)YUV;
    (void)ulWidth;
    (void)ulHeight;
    // Wraps like any 32-bit counter; formed unsigned so that the wrap is defined.
    Graphics_FrameCount = (int)((uint32)Graphics_FrameCount + 1u);
}

int PXR_Graphics_GetFrameCount(void) { return Graphics_FrameCount; }

void PXR_Graphics_Close(void) { OSAPI_FreeVideoProc(); }

void PXR_Graphics_Clear(void) {}

void PXR_Graphics_DrawBitmap(uint8 index, uint8 x, uint8 y) {
    (void)index;
    (void)x;
    (void)y;
}

void PXR_Graphics_Show(void) {}

}  // extern "C"
