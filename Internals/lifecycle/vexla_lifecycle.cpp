// Preparing and tearing down a run: the log handle and the overlay flag word.
#include "vexla.h"

extern "C" {

PXR_FileHandle Log_Handle = -1;
volatile uint32 Osd_Flag = 0;

void PXR_PrepareApp(void) { Log_Handle = -1; }

void PXR_UnprepareApp(void) {
    PXR_Log_Close();
    PXR_Osd_Close();
    OSAPI_Exit();
}

void PXR_Log_Close(void) {
    if (Log_Handle == -1) return;
    OSAPI_FS_FileClose(Log_Handle);
    Log_Handle = -1;
}

// The store of 0 comes first: a frame still delivered before the callback is detached finds the
// shown bit clear and is left untouched.
void PXR_Osd_Close(void) {
    Osd_Flag = 0;
    OSAPI_FreeVideoProc();
}

}  // extern "C"
