/* One job for the overlay job image: what the host writes into guest memory before a run and
   reads back after it. The image runs the job's routine once between two marker service calls,
   so the instructions between the markers are the routine's (see overlay_runner.h).

   The job lies at a fixed address above the image and below the stack, so the host needs no
   symbol table. Compiles as C++ on the host and in the image. */
#pragma once

#include <stdint.h>

#define OVERLAY_JOB_ADDRESS 0x500000u
#define OVERLAY_JOB_MAGIC 0x4A4C564Fu /* "OVLJ" */
#define OVERLAY_FRAME_BYTES 38400u
#define OVERLAY_PAGE_PIXELS 19200u

/* What runs between the markers. Each takes the same three words, so every kind goes through the
   same call site and the empty kind measures exactly the call's own cost. */
enum OverlayJobKind {
    OVERLAY_JOB_EMPTY = 0,        /* a routine that only returns: the baseline */
    OVERLAY_JOB_BLEND = 1,        /* Draw_2_Rgb_Pixel_On_Yuv(frame, page) */
    OVERLAY_JOB_MASK = 2,         /* PXR_Mask_YUV(frame, cb, cr) */
    OVERLAY_JOB_PAIR0 = 3,        /* Draw_2_Rgb_Pixel_On_Yuv_0 on every pair, in a loop */
    OVERLAY_JOB_PAIR1 = 4,
    OVERLAY_JOB_PAIR2 = 5,
    OVERLAY_JOB_CALLBACK = 6,     /* PXR_Osd_Draw_Buffer_To_Yuv(frame, 160, 120), page shown */
    OVERLAY_JOB_PORTABLE = 16,    /* added to a kind: the portable C++ built for the robot */
};

struct OverlayJob {
    uint32_t magic;
    uint32_t kind;
    uint32_t cb, cr;          /* mask factors (MASK, CALLBACK) */
    uint32_t osd_flag;        /* Osd_Flag during CALLBACK */
    uint32_t frame_offset;    /* 0..3: the frame starts this many bytes into frame_area */
    uint32_t done;            /* set by the image after the job */
    uint32_t reserved;
    uint8_t frame_area[OVERLAY_FRAME_BYTES + 4];
    uint16_t page[OVERLAY_PAGE_PIXELS]; /* 4-byte aligned */
};
