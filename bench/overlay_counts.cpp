// Instructions of one call of the overlay's frame callback, counted on the real ARM code in the
// emulator: the hand-written routines of SubroutineAsm.S and, for comparison, the portable C++
// routines compiled with the image's flags. Counts are exact and repeatable.
//
//   overlay_counts [IMAGE]      prints a Markdown table; exit status 1 when a goal is missed
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "overlay_runner.h"
#include "text_format.h"
#include "vexla.h"

using steerwell::overlay_target::JobResult;
using steerwell::overlay_target::OverlayRunner;
using steerwell::sim::thousands;

namespace {

struct Case {
    const char *name;
    uint32_t kind;  // CALLBACK: the whole frame callback; MASK: the mask pass alone
    uint16_t (*pixel)(int x, int y);
    uint64_t goal;
};

uint16_t transparent(int, int) { return OSD_PIXEL_TRANSPARENT; }
uint16_t opaque(int x, int y) { return uint16_t((x * 203 + y * 97) & 0x7FFF); }
// Transparent, opaque, transparent, ...: every pair mixed, and the costlier of the two mixes
// (the left pixel taken from the frame).
uint16_t alternating(int x, int y) { return x % 2 == 0 ? OSD_PIXEL_TRANSPARENT : opaque(x, y); }
uint16_t box(int x, int y) { return x >= 48 && x < 112 && y >= 44 && y < 76 ? opaque(x, y) : OSD_PIXEL_TRANSPARENT; }

const Case kCases[] = {
    {"all transparent", OVERLAY_JOB_CALLBACK, transparent, 41000},
    {"all opaque", OVERLAY_JOB_CALLBACK, opaque, 375000},
    {"every pair mixed", OVERLAY_JOB_CALLBACK, alternating, 750000},
    {"64 x 32 opaque box", OVERLAY_JOB_CALLBACK, box, 95000},
    {"mask pass", OVERLAY_JOB_MASK, transparent, 120000},
};

uint64_t count(OverlayRunner &runner, const Case &c, bool portable, bool &ok) {
    auto job = std::make_unique<OverlayJob>();
    std::memset(job.get(), 0, sizeof *job);
    job->kind = c.kind + (portable ? OVERLAY_JOB_PORTABLE : 0);
    job->osd_flag = OSD_FLAG_SHOWN;
    job->cb = 80, job->cr = 50;
    for (int y = 0; y < OSD_HEIGHT; ++y)
        for (int x = 0; x < OSD_WIDTH; ++x) job->page[y * OSD_WIDTH + x] = c.pixel(x, y);
    for (uint32_t i = 0; i < sizeof job->frame_area; ++i) job->frame_area[i] = uint8_t(i * 37 + i / 320);
    const JobResult r = runner.run(*job);
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", c.name, r.report.c_str());
        ok = false;
    }
    return r.instructions;
}

}  // namespace

int main(int argc, char **argv) {
    const char *image = argc > 1 ? argv[1] : STEERWELL_OVERLAY_JOB_IMAGE;
    if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))) {
        std::printf("usage: overlay_counts [IMAGE]\n  IMAGE: the overlay job image (default %s)\n", STEERWELL_OVERLAY_JOB_IMAGE);
        return argc > 2 ? 2 : 0;
    }
    try {
        OverlayRunner runner(image);
        bool ok = true, met = true;
        std::printf("| case (one 160 x 120 frame) | ARM assembly | goal | portable C++, image flags |\n");
        std::printf("|---|---:|---:|---:|\n");
        for (const auto &c : kCases) {
            const uint64_t arm = count(runner, c, false, ok);
            const uint64_t portable = count(runner, c, true, ok);
            met = met && arm <= c.goal;
            std::printf("| %s | %s | %s%s | %s |\n", c.name, thousands(arm).c_str(), arm <= c.goal ? "at most " : "MISSED ",
                        thousands(c.goal).c_str(), thousands(portable).c_str());
        }
        std::printf("\nInstructions executed by one call, return included (the mask pass: PXR_Mask_YUV alone; the\n"
                    "others: PXR_Osd_Draw_Buffer_To_Yuv with the page shown and the mask off).\n");
        if (!ok) return 2;
        return met ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "overlay_counts: %s\n", e.what());
        return 2;
    }
}
