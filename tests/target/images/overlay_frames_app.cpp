// The overlay's frame callback on the real image, for tests/camera (test_overlay_frames.cpp).
// Each step ends with a marker (OSAPI_SetRCIcon(step, a, b, 0)) at which the test looks at the
// frames the callback left:
//   1 before PXR_Osd_Open            no callback yet
//   2 after open, before any show    frames pass through
//   3 after one show                 an 8 x 8 square composited at (0, 0)
//   4 after PXR_Osd_Close            the callback attached again by hand: frames pass through
//   5 the show loop: kShows rounds of "one more 8 x 8 square, then PXR_Osd_Show", no sleep, so
//     the page copy of Show is most of the time and frame callbacks land inside it. After each
//     show both pages must hold squares 0..i exactly; a = 1 when every round found them so,
//     b = the rounds done.
#include "../../../Internals/pxr.h"
#include "../../../Internals/vexla.h"

#include "overlay_frames_app.h"

namespace {

void marker(uint32 step, uint32 a = 0, uint32 b = 0) { OSAPI_SetRCIcon(step, a, b, 0); }

uint16_t square_pixel(unsigned i) {
    const TAG_COLOR c = {kSquareColors[i % 3][0], kSquareColors[i % 3][1], kSquareColors[i % 3][2], 0};
    return (uint16_t)PXR_Osd_Color_To_Pixel(&c);
}

void draw_square(unsigned i) {
    const TAG_COLOR c = {kSquareColors[i % 3][0], kSquareColors[i % 3][1], kSquareColors[i % 3][2], 0};
    const int x = square_x(i), y = square_y(i);
    PXR_Osd_Set_Rectangle(x, y, x + kSquare - 1, y + kSquare - 1, &c);
}

// Squares 0..last drawn on an otherwise transparent page; compared a square row (four words) at
// a time, since the page is checked after every show.
bool page_holds(const uint16_t *page, unsigned last) {
    uint32 want[3];
    for (unsigned c = 0; c < 3; ++c) want[c] = square_pixel(c) * 0x10001u;
    const uint32 clear = OSD_PIXEL_TRANSPARENT * 0x10001u;
    for (unsigned i = 0; i < kShows; ++i) {
        const uint32 w = i <= last ? want[i % 3] : clear;
        const uint32 *row = (const uint32 *)(page + square_y(i) * OSD_WIDTH + square_x(i));
        for (int y = 0; y < kSquare; ++y, row += OSD_WIDTH / 2) {
            if ((row[0] ^ w) | (row[1] ^ w) | (row[2] ^ w) | (row[3] ^ w)) return false;
        }
    }
    return true;
}

// Sleeps in short steps: frames due during one long sleep would come as one.
void pause_for_frames() {
    for (int i = 0; i < 10; ++i) PXR_Sleep(kStepSleepUs / 10);
}

}  // namespace

void Start(void) {
    marker(1);
    PXR_Osd_Open();
    pause_for_frames();
    marker(2);
    draw_square(0);
    PXR_Osd_Show();
    pause_for_frames();
    marker(3);
    PXR_Osd_Close();
    // A callback that still comes after the close (here attached by hand) must pass frames on.
    OSAPI_AttachVideoProc(&PXR_Osd_Draw_Buffer_To_Yuv);
    pause_for_frames();
    marker(4);
    OSAPI_FreeVideoProc();

    PXR_Osd_Open();
    bool intact = true;
    unsigned done = 0;
    for (unsigned i = 0; i < kShows; ++i) {
        draw_square(i);
        PXR_Osd_Show();
        intact = intact && page_holds(PXR_Osd_Draw_Page(), i) && page_holds(PXR_Osd_Shown_Page(), i);
        ++done;
    }
    marker(5, intact ? 1 : 0, done);
}

bool Run(void) { return false; }

void End(void) {}
