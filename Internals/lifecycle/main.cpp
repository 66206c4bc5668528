// The fixed lifecycle: Initialize, Start, Run for as long as it returns true, End, Uninitialize.
#include "main.h"

#include "pxr.h"
#include "vexla.h"

extern "C" {

void Initialize(void) { PXR_PrepareApp(); }

void Uninitialize(void) { PXR_UnprepareApp(); }

int main(void) {
    Initialize();
    Start();
    while (Run()) {
    }
    End();
    Uninitialize();
    return 0;
}

}  // extern "C"
