// The App API's graphics: plain verbs over the remote display's command stream and the shared
// drawing state. Colours arrive by value and go on by address.
#include "pxr.h"
#include "vexla.h"

namespace {

constexpr uint32 kDrawTextSize = 256;  // 255 characters and the terminator
char DTBuffer[kDrawTextSize];

constexpr unsigned kShowAttempts = 20;

}  // namespace

extern "C" {

void OpenGraphics(void) { PXR_ROsd_Open(); }

// The closing frame stays sealed and waiting; nothing sends it (see pxr.h).
void CloseGraphics(void) { PXR_ROsd_Close(); }

void ScrollRectangle(int lx, int ty, int rx, int by, int mx, int my) {
    PXR_ROsd_ScrollRectangle(lx, ty, rx, by, mx, my);
}

void DrawRectangle(int lx, int ty, int rx, int by, Color rgba) {
    PXR_ROsd_Draw_Rectangle(lx, ty, rx, by, &rgba);
}

// The same outline as DrawRectangle: the App API offers filling only as ClearRectangle.
void SetRectangle(int lx, int ty, int rx, int by, Color rgba) {
    PXR_ROsd_Draw_Rectangle(lx, ty, rx, by, &rgba);
}

void SetLineWidth(int w) { PXR_Osd_Set_Linewidth((unsigned int)w); }

void ClearRectangle(int lx, int ty, int rx, int by) { PXR_ROsd_Clear_Rectangle(lx, ty, rx, by); }

int DrawText(int x, int y, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    kprintf_bounded(DTBuffer, kDrawTextSize, fmt, args);
    va_end(args);
    // Passed as an argument, never as the format: a '%' the first pass produced is drawn as is.
    return PXR_ROsd_Draw_Text(x, y, "%s", DTBuffer);
}

void SetTextColor(Color rgba) { PXR_Osd_Set_Text_Color(&rgba); }

void SetScreen(Color rgba) { PXR_ROsd_Set_Screen(&rgba); }

void ClearScreen(void) { PXR_ROsd_Clear_Screen(); }

void Show(void) {
    PXR_ROsd_Show();
    if (PXR_ROsd_Is_Cmd_Sent()) return;
    if (PXR_ROsd_Send_Cmd_Times(kShowAttempts)) return;
    // The line names 10 attempts although 20 are made: it is the text app authors know.
    PXR_Log("  Frame send error - not successful in 10 attempts");
    PXR_ROsd_Open();
}

}  // extern "C"
