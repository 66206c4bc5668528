/* The squares of overlay_frames_app, shared with the test that checks its frames. Square i is
   8 x 8 at column (i % 20) * 8, row (i / 20) * 8; 300 of them would tile the canvas. The loop
   stops at 100 so that the callback over the fullest page (about 137,000 instructions) stays well
   inside the test's frame period of 200,000: a fully opaque page costs more than a period at that
   rate, and then every frame overruns and the application never runs again. */
#ifndef OVERLAY_FRAMES_APP_H
#define OVERLAY_FRAMES_APP_H

static const unsigned kShows = 100;
static const int kSquare = 8;
static const unsigned kStepSleepUs = 20000;
static const unsigned char kSquareColors[3][3] = {{255, 0, 0}, {0, 0, 255}, {255, 255, 0}};

static inline int square_x(unsigned i) { return (int)(i % 20) * kSquare; }
static inline int square_y(unsigned i) { return (int)(i / 20) * kSquare; }


#endif
