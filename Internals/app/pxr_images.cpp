// The App API's images: registering BMP images with the remote control, drawing them there by
// index, and the four built-in images with the function that registers them.
//
// NOTES
// - The built-in images are whole 1-bit BMP files in initialised data, one after the other, each
//   reached through its start, its end and its recorded size (132 bytes): a black 13 x 13 square
//   on a white 17 x 17 field.
// - CloseImageRegister drops the send's result, so an application cannot learn whether the
//   images reached the remote control.
#include "pxr.h"
#include "vexla.h"

namespace {

constexpr unsigned int kDefaultImageSize = 132;

// File header, info header (17 x 17, 1 bit, 70 bytes of pixels, 2834 pixels per metre), a
// palette of white and black, then 17 rows of 4 bytes bottom row first and two bytes of padding.
#define STEERWELL_BLANK_ROW 0x00, 0x00, 0x00, 0x00
#define STEERWELL_SQUARE_ROW 0x3F, 0xFE, 0x00, 0x00
#define STEERWELL_DEFAULT_IMAGE                                                                    \
    {'B', 'M', 132, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,                                              \
     40, 0, 0, 0, 17, 0, 0, 0, 17, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 70, 0, 0, 0,                   \
     0x12, 0x0B, 0, 0, 0x12, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                   \
     0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00,                                               \
     STEERWELL_BLANK_ROW, STEERWELL_BLANK_ROW, STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW,         \
     STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW,       \
     STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW,       \
     STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW, STEERWELL_SQUARE_ROW, STEERWELL_BLANK_ROW,        \
     STEERWELL_BLANK_ROW, 0x00, 0x00}

uint8 Default_Images[4][kDefaultImageSize] = {STEERWELL_DEFAULT_IMAGE, STEERWELL_DEFAULT_IMAGE,
                                              STEERWELL_DEFAULT_IMAGE, STEERWELL_DEFAULT_IMAGE};

#undef STEERWELL_DEFAULT_IMAGE
#undef STEERWELL_SQUARE_ROW
#undef STEERWELL_BLANK_ROW

struct DefaultImage {
    uint8 *start;
    uint8 *end;
    unsigned int size;
};

const DefaultImage kDefaults[4] = {
    {Default_Images[0], Default_Images[0] + kDefaultImageSize, kDefaultImageSize},
    {Default_Images[1], Default_Images[1] + kDefaultImageSize, kDefaultImageSize},
    {Default_Images[2], Default_Images[2] + kDefaultImageSize, kDefaultImageSize},
    {Default_Images[3], Default_Images[3] + kDefaultImageSize, kDefaultImageSize},
};

}  // namespace

extern "C" {

int Image0 = -1;
int Image1 = -1;
int Image2 = -1;
int Image3 = -1;

void OpenImageRegister(void) { PXR_ROsd_Pack_Bmps_Open(); }

int RegisterImage(void *image, int size) { return PXR_ROsd_Pack_Bmps((const char *)image, (unsigned int)size); }

void CloseImageRegister(void) {
    (void)PXR_ROsd_Pack_Bmps_Send();
    PXR_ROsd_Pack_Bmps_Close();
}

void RegisterDefaultImages(void) {
    OpenImageRegister();
    Log("RDI: s-e %d size %d", (int)(kDefaults[0].end - kDefaults[0].start), (int)kDefaults[0].size);
    int *const slots[4] = {&Image0, &Image1, &Image2, &Image3};
    for (int i = 0; i < 4; ++i) *slots[i] = RegisterImage(kDefaults[i].start, (int)(kDefaults[i].end - kDefaults[i].start));
    CloseImageRegister();
}

void DrawImage(int imageIndex, int x, int y, Color transparent) {
    PXR_ROsd_Draw_Bitmap((uint8)(imageIndex & 0xFF), x, y, &transparent);
}

}  // extern "C"
