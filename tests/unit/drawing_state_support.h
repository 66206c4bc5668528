// The drawing state that the overlay and the remote display share, as the image starts with it.
#pragma once

#include "vexla.h"

inline void reset_drawing_state() {
    Osd_Flag = 0;
    Linewidth = 0;
    tLeftBoundary = 2;
    tRightBoundary = 158;
    tCharInterval = 2;
    tLineInterval = 2;
    tColor = TAG_COLOR{255, 255, 255, 0};
}
