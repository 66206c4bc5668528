/* The squares of overlay_frames_app, shared with the test that checks its frames. Square i is
   8 x 8 at column (i % 20) * 8, row (i / 20) * 8; 300 of them tile the canvas. */
#ifndef OVERLAY_FRAMES_APP_H
#define OVERLAY_FRAMES_APP_H

static const unsigned kShows = 300;
static const int kSquare = 8;
static const unsigned kStepSleepUs = 20000;
static const unsigned char kSquareColors[3][3] = {{255, 0, 0}, {0, 0, 255}, {255, 255, 0}};

static inline int square_x(unsigned i) { return (int)(i % 20) * kSquare; }
static inline int square_y(unsigned i) { return (int)(i / 20) * kSquare; }


#endif
