// Preparing and tearing down a run: the two core-library steps around the application.
#include "vexla.h"

extern "C" {

void PXR_PrepareApp(void) { Log_Handle = -1; }

void PXR_UnprepareApp(void) {
    PXR_Log_Close();
    PXR_Osd_Close();
    OSAPI_Exit();
}

}  // extern "C"
