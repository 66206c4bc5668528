// The drawing state shared by the overlay and the remote display: line width, text settings and
// the colour-to-pixel rule, and the flag word Osd_Flag.
#include "vexla.h"

static_assert(sizeof(TAG_COLOR) == 4, "a colour is four bytes: R, G, B, Transparent");

extern "C" {

volatile uint32 Osd_Flag = 0;
unsigned int Linewidth = 0;

// Initialised data: the values hold from image start, before any PXR_Osd_Open.
unsigned int tLeftBoundary = 2;
unsigned int tRightBoundary = 158;
unsigned int tCharInterval = 2;
unsigned int tLineInterval = 2;
TAG_COLOR tColor = {255, 255, 255, 0};

uint16 PXR_Osd_Color_To_Pixel(const TAG_COLOR *c) {
    if (c->Transparent != 0) return OSD_PIXEL_TRANSPARENT;
    return (uint16)((c->R >> 3) << 10 | (c->G >> 3) << 5 | (c->B >> 3));
}

void PXR_Osd_Set_Linewidth(unsigned int w) {
    if (w == 0) w = 1;
    if (w >= 10) w = 10;
    Linewidth = w;
}

unsigned char PXR_Osd_Get_Linewidth(void) { return (unsigned char)Linewidth; }

void PXR_Osd_Set_Text_Boundary(unsigned int lx, unsigned int rx) {
    tLeftBoundary = lx;
    tRightBoundary = 160u - rx;
}

void PXR_Osd_Set_Text_Interval(unsigned int ci, unsigned int li) {
    tCharInterval = ci;
    tLineInterval = li;
}

void PXR_Osd_Set_Text_Color(const TAG_COLOR *c) {
    tColor.R = c->R;
    tColor.G = c->G;
    tColor.B = c->B;
    tColor.Transparent = 0;
}

}  // extern "C"
