// The overlay job image: runs one per-frame routine on the job the host placed in memory, between
// two marker service calls (OSAPI_GetTimer2), then ends the run.
#include "../overlay_job.h"
#include "vexla.h"

extern "C" {
// SubroutineAsm_frame_portable.cpp, compiled for the robot under these names.
void Portable_Draw_2_Rgb_Pixel_On_Yuv(uint8 *yuv, const uint16_t *page);
// The three numbered routines each handle a single pair, 4 frame bytes and 2 pixels, so every_pair
// below has to walk them over the frame.
void Portable_Draw_2_Rgb_Pixel_On_Yuv_0(uint8 *pair, const uint16_t *pixels);
void Portable_Draw_2_Rgb_Pixel_On_Yuv_1(uint8 *pair, const uint16_t *pixels);
void Portable_Draw_2_Rgb_Pixel_On_Yuv_2(uint8 *pair, const uint16_t *pixels);
void Portable_PXR_Mask_YUV(uint8 *yuv, unsigned int cb, unsigned int cr);
}

namespace {

using Routine = void (*)(uint32, uint32, uint32);
using PairRoutine = void (*)(uint8 *, const uint16_t *);

OverlayJob &job() { return *reinterpret_cast<OverlayJob *>(OVERLAY_JOB_ADDRESS); }

// The noinline attribute and the volatile asm keep the compiler from dropping the call, which
// would leave the baseline without the cost it is there to measure.
__attribute__((noinline)) void empty(uint32, uint32, uint32) { __asm__ volatile(""); }

// Fits a routine with two pointers to the common three-word signature. The routine is a template
// argument, so it is called directly and not through a second pointer.
template <typename Fn, Fn fn>
void two(uint32 a, uint32 b, uint32) {
    fn(reinterpret_cast<uint8 *>(a), reinterpret_cast<const uint16_t *>(b));
}

template <typename Fn, Fn fn>
void three(uint32 a, uint32 b, uint32 c) {
    fn(reinterpret_cast<uint8 *>(a), b, c);
}

template <PairRoutine fn>
void every_pair(uint32 a, uint32 b, uint32) {
    uint8 *frame = reinterpret_cast<uint8 *>(a);
    const uint16_t *page = reinterpret_cast<const uint16_t *>(b);
    // 38400 / 4 = 9600 pairs. The last, k = 9599, covers bytes 38396 to 38399 and pixels 19198 and
    // 19199, the exact ends of both arrays. The loop runs between the markers, so its own
    // instructions are counted too.
    for (uint32 k = 0; k < OVERLAY_FRAME_BYTES / 4; ++k) fn(frame + 4 * k, page + 2 * k);
}

void callback(uint32 a, uint32 b, uint32 c) { PXR_Osd_Draw_Buffer_To_Yuv(a, b, c); }

// The frame callback's own logic around the portable routines.
void portable_callback(uint32 a, uint32, uint32) {
    const uint32 flags = Osd_Flag;
    if (!(flags & OSD_FLAG_SHOWN)) return;
    uint8 *frame = reinterpret_cast<uint8 *>(a);
    // The mask comes before the blend, so it changes the camera's colours but not the overlay
    // pixels drawn after it.
    if (flags & OSD_FLAG_MASK) Portable_PXR_Mask_YUV(frame, Osd_Yuv_Mask_Cb, Osd_Yuv_Mask_Cr);
    // A set page bit shows page 0 and a clear one page 1; Start fills the page by the same rule.
    Portable_Draw_2_Rgb_Pixel_On_Yuv(frame, Rgb_Buf[(flags & OSD_FLAG_PAGE) ? 0 : 1]);
}

// A portable kind is 16 plus the base kind, so 17 is the portable blend. Any value without a case,
// 16 itself included, runs the empty routine.
Routine routine_for(uint32 kind) {
    switch (kind) {
    case OVERLAY_JOB_BLEND: return two<decltype(&Draw_2_Rgb_Pixel_On_Yuv), &Draw_2_Rgb_Pixel_On_Yuv>;
    case OVERLAY_JOB_MASK: return three<decltype(&PXR_Mask_YUV), &PXR_Mask_YUV>;
    case OVERLAY_JOB_PAIR0: return every_pair<&Draw_2_Rgb_Pixel_On_Yuv_0>;
    case OVERLAY_JOB_PAIR1: return every_pair<&Draw_2_Rgb_Pixel_On_Yuv_1>;
    case OVERLAY_JOB_PAIR2: return every_pair<&Draw_2_Rgb_Pixel_On_Yuv_2>;
    case OVERLAY_JOB_CALLBACK: return callback;
    case OVERLAY_JOB_PORTABLE + OVERLAY_JOB_BLEND:
        return two<decltype(&Portable_Draw_2_Rgb_Pixel_On_Yuv), &Portable_Draw_2_Rgb_Pixel_On_Yuv>;
    case OVERLAY_JOB_PORTABLE + OVERLAY_JOB_MASK:
        return three<decltype(&Portable_PXR_Mask_YUV), &Portable_PXR_Mask_YUV>;
    case OVERLAY_JOB_PORTABLE + OVERLAY_JOB_PAIR0: return every_pair<&Portable_Draw_2_Rgb_Pixel_On_Yuv_0>;
    case OVERLAY_JOB_PORTABLE + OVERLAY_JOB_PAIR1: return every_pair<&Portable_Draw_2_Rgb_Pixel_On_Yuv_1>;
    case OVERLAY_JOB_PORTABLE + OVERLAY_JOB_PAIR2: return every_pair<&Portable_Draw_2_Rgb_Pixel_On_Yuv_2>;
    case OVERLAY_JOB_PORTABLE + OVERLAY_JOB_CALLBACK: return portable_callback;
    default: return empty;
    }
}

}  // namespace

extern "C" {

void Start(void) {
    OverlayJob &j = job();
    // Without the magic, done stays 0 and no marker is made, which the host takes as a failed run.
    if (j.magic != OVERLAY_JOB_MAGIC) return;
    // The offset is cut to 0..3, and frame_area has 4 spare bytes, so the shifted frame still
    // fits.
    uint8 *frame = j.frame_area + (j.frame_offset & 3);
    uint32 a = reinterpret_cast<uintptr_t>(frame), b = 0, c = 0;
    // Masking with 15 strips the portable flag, so 17 and 1 get the same arguments.
    const uint32 base = j.kind & (OVERLAY_JOB_PORTABLE - 1);
    if (base == OVERLAY_JOB_MASK) {
        b = j.cb, c = j.cr;
    } else if (base == OVERLAY_JOB_CALLBACK) {
        // The page is shown: copied to the page the flag word names as shown.
        Osd_Flag = j.osd_flag;
        Osd_Yuv_Mask_Cb = j.cb;
        Osd_Yuv_Mask_Cr = j.cr;
        PXR_Memory_Copy(Rgb_Buf[(j.osd_flag & OSD_FLAG_PAGE) ? 0 : 1], j.page, sizeof j.page);
        b = 160, c = 120;
    } else {
        b = reinterpret_cast<uintptr_t>(j.page);
    }
    // Looked up before the first marker, so the switch is not part of the count.
    const Routine routine = routine_for(j.kind);
    OSAPI_GetTimer2();
    routine(a, b, c);
    OSAPI_GetTimer2();
    // Set after the second marker, so the store is not counted and a set done means that the
    // routine returned.
    j.done = 1;
}

bool Run(void) { return false; }

void End(void) {}

}  // extern "C"
