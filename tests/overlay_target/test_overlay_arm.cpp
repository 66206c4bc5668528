// The hand-written ARM per-frame routines against the portable C++ reference: the same bytes for
// random canvases (every mix of transparent and opaque pixels, extreme colours) over random
// frames, with and without the chroma mask, run as real ARM code in the emulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "overlay_runner.h"
#include "vexla.h"

using steerwell::overlay_target::JobResult;
using steerwell::overlay_target::OverlayRunner;

namespace {

// The image built beside these tests; OVERLAY_JOB_IMAGE names another (a modified build).
OverlayRunner &runner() {
    // Built on first use and then shared, so the image is loaded from disk and the empty job
    // measured once for all tests.
    static OverlayRunner r(std::getenv("OVERLAY_JOB_IMAGE") ? std::getenv("OVERLAY_JOB_IMAGE") : STEERWELL_OVERLAY_JOB_IMAGE);
    return r;
}

enum class PageKind { Random, Extremes, AllTransparent, AllOpaque, Alternating };
enum class FrameKind { Random, Extremes };

// One generator fills the page first and then the frame, so the seed with the same kinds rebuilds
// the exact job of a failure. The mask factors, flag word and frame offset stay 0 for the caller
// to set.
std::unique_ptr<OverlayJob> make_job(uint32_t kind, PageKind page, FrameKind frame, uint32_t seed) {
    auto job = std::make_unique<OverlayJob>();
    std::memset(job.get(), 0, sizeof *job);
    job->kind = kind;
    std::mt19937 rng(seed);
    const uint16_t extremes[] = {0x0000, 0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x8000, 0xFFFF, 0x801F, 0x7FE0};
    for (uint32_t i = 0; i < OVERLAY_PAGE_PIXELS; ++i) {
        switch (page) {
        case PageKind::Random: job->page[i] = uint16_t(rng()); break;
        case PageKind::Extremes: job->page[i] = extremes[rng() % 9]; break;
        case PageKind::AllTransparent: job->page[i] = OSD_PIXEL_TRANSPARENT; break;
        // Bit 15 marks a transparent pixel, so clearing it makes any random colour opaque.
        case PageKind::AllOpaque: job->page[i] = uint16_t(rng() & 0x7FFF); break;
        // Even pixels are transparent and odd ones opaque, so each pair, pixels 2k and 2k + 1,
        // mixes the two.
        case PageKind::Alternating: job->page[i] = uint16_t(i % 2 ? rng() & 0x7FFF : 0x8000 | rng()); break;
        }
    }
    const uint8_t byte_extremes[] = {0, 255, 16, 235, 240, 128, 1, 254};
    // This fills the 4 spare bytes as well, so a frame shifted by up to 3 bytes still ends in
    // generated data.
    for (auto &b : job->frame_area) b = frame == FrameKind::Random ? uint8_t(rng()) : byte_extremes[rng() % 8];
    return job;
}

// Applies the same 0..3 shift as the image. It returns a copy, so the job keeps its input frame
// for the failure message.
std::vector<uint8_t> frame_of(const OverlayJob &job) {
    const uint8_t *f = job.frame_area + (job.frame_offset & 3);
    return std::vector<uint8_t>(f, f + OVERLAY_FRAME_BYTES);
}

// The reference: the portable routines of the host build on the same inputs.
std::vector<uint8_t> reference(const OverlayJob &job) {
    std::vector<uint8_t> f = frame_of(job);
    // The portable flag is dropped, so the ARM routine and the portable one built for the robot
    // are both held to the same host result.
    const uint32_t base = job.kind & (OVERLAY_JOB_PORTABLE - 1);
    switch (base) {
    case OVERLAY_JOB_BLEND: Draw_2_Rgb_Pixel_On_Yuv(f.data(), job.page); break;
    case OVERLAY_JOB_MASK: PXR_Mask_YUV(f.data(), job.cb, job.cr); break;
    case OVERLAY_JOB_PAIR0:
    case OVERLAY_JOB_PAIR1:
    case OVERLAY_JOB_PAIR2: {
        auto fn = base == OVERLAY_JOB_PAIR0 ? Draw_2_Rgb_Pixel_On_Yuv_0
                  : base == OVERLAY_JOB_PAIR1 ? Draw_2_Rgb_Pixel_On_Yuv_1 : Draw_2_Rgb_Pixel_On_Yuv_2;
        for (uint32_t k = 0; k < OVERLAY_FRAME_BYTES / 4; ++k) fn(f.data() + 4 * k, job.page + 2 * k);
        break;
    }
    case OVERLAY_JOB_CALLBACK:
        // The callback takes its state from globals, so they are set here just as the image's
        // Start sets them, including the copy of the page to the one the flag word shows.
        Osd_Flag = job.osd_flag;
        Osd_Yuv_Mask_Cb = job.cb;
        Osd_Yuv_Mask_Cr = job.cr;
        std::memcpy(Rgb_Buf[(job.osd_flag & OSD_FLAG_PAGE) ? 0 : 1], job.page, sizeof job.page);
        PXR_Osd_Draw_Buffer_To_Yuv(reinterpret_cast<OSAPI_Word>(f.data()), 160, 120);
        // Cleared so that the overlay does not stay shown for whatever runs next in this process.
        Osd_Flag = 0;
        break;
    }
    return f;
}

// Where two frames first differ, as pair and bytes, for a readable failure.
std::string first_difference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, const OverlayJob &job) {
    // Byte i belongs to pair i / 4: a difference at byte 10 is reported as pair 2, with frame
    // bytes 8 to 11 and pixels 4 and 5. Both frames must have the same length.
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] == want[i]) continue;
        const size_t k = i / 4;
        char text[200];
        std::snprintf(text, sizeof text, "pair %zu: pixels %04X %04X, frame in %u %u %u %u, ARM %u %u %u %u, reference %u %u %u %u", k,
                      job.page[2 * k], job.page[2 * k + 1], frame_of(job)[4 * k], frame_of(job)[4 * k + 1],
                      frame_of(job)[4 * k + 2], frame_of(job)[4 * k + 3], got[4 * k], got[4 * k + 1], got[4 * k + 2],
                      got[4 * k + 3], want[4 * k], want[4 * k + 1], want[4 * k + 2], want[4 * k + 3]);
        return text;
    }
    return "";
}

void expect_same_as_reference(const OverlayJob &job, const std::string &what) {
    const JobResult r = runner().run(job);
    // A failed ASSERT leaves only this helper, so the loops in the tests go on with their next
    // job.
    ASSERT_TRUE(r.ok) << what << ": " << r.report;
    const std::vector<uint8_t> want = reference(job);
    EXPECT_TRUE(r.frame == want) << what << ": " << first_difference(r.frame, want, job);
}

struct Scenario {
    PageKind page;
    FrameKind frame;
};

// The pair test takes only the first two entries, so their order matters.
const Scenario kScenarios[] = {
    {PageKind::Random, FrameKind::Random},      {PageKind::Extremes, FrameKind::Extremes},
    {PageKind::Extremes, FrameKind::Random},    {PageKind::Random, FrameKind::Extremes},
    {PageKind::Alternating, FrameKind::Random}, {PageKind::AllOpaque, FrameKind::Extremes},
};

TEST(OverlayArm, BlendMatchesTheReferenceOnRandomCanvasesAndFrames) {
    uint32_t seed = 1;
    for (const auto &s : kScenarios) {
        for (uint32_t kind : {uint32_t(OVERLAY_JOB_BLEND), uint32_t(OVERLAY_JOB_PORTABLE + OVERLAY_JOB_BLEND)}) {
            auto job = make_job(kind, s.page, s.frame, seed++);
            // The seed was already advanced when the job was made, so seed - 1 is the one that
            // rebuilds it.
            expect_same_as_reference(*job, "kind " + std::to_string(kind) + " seed " + std::to_string(seed - 1));
        }
    }
}

TEST(OverlayArm, EachPairRoutineMatchesTheReferenceOnEveryPair) {
    uint32_t seed = 100;
    for (uint32_t kind : {OVERLAY_JOB_PAIR0, OVERLAY_JOB_PAIR1, OVERLAY_JOB_PAIR2}) {
        for (const auto &s : {kScenarios[0], kScenarios[1]}) {
            auto job = make_job(kind, s.page, s.frame, seed++);
            expect_same_as_reference(*job, "pair kind " + std::to_string(kind) + " seed " + std::to_string(seed - 1));
        }
    }
}

TEST(OverlayArm, MaskMatchesTheReferenceForEveryKindOfFactor) {
    // The factors run from 0 to 0xFFFFFFFF. The largest overflow 32 bits when multiplied by a
    // frame byte, and the results must still agree byte for byte.
    const uint32_t factors[][2] = {{64, 64},    {0, 0},          {128, 128},          {1, 255 * 64},
                                   {65, 63},    {200, 7},        {0xFFFFFFFF, 0x80000000}, {0x7FFFFFFF, 0x10000},
                                   {16384, 3},  {0x12345678, 0x9ABCDEF0}};
    uint32_t seed = 200;
    for (const auto &f : factors) {
        for (uint32_t kind : {uint32_t(OVERLAY_JOB_MASK), uint32_t(OVERLAY_JOB_PORTABLE + OVERLAY_JOB_MASK)}) {
            auto job = make_job(kind, PageKind::Random, seed % 2 ? FrameKind::Random : FrameKind::Extremes, seed);
            ++seed;
            job->cb = f[0], job->cr = f[1];
            expect_same_as_reference(*job, "mask " + std::to_string(f[0]) + "," + std::to_string(f[1]));
        }
    }
}

TEST(OverlayArm, FramesNeedNoAlignment) {
    uint32_t seed = 300;
    // Offset 0 is what the other tests use, so only the three unaligned starts are tried here.
    for (uint32_t offset : {1u, 2u, 3u}) {
        for (uint32_t kind : {OVERLAY_JOB_BLEND, OVERLAY_JOB_MASK, OVERLAY_JOB_PAIR1}) {
            auto job = make_job(kind, PageKind::Extremes, FrameKind::Random, seed++);
            job->frame_offset = offset;
            // Only the mask job reads these factors; the blend and pair jobs ignore them.
            job->cb = 100, job->cr = 30;
            expect_same_as_reference(*job, "offset " + std::to_string(offset) + " kind " + std::to_string(kind));
        }
    }
}

TEST(OverlayArm, TheFrameCallbackMatchesTheReferenceInEveryState) {
    // The mask flag appears without the shown flag too, since a mask alone must not change the
    // frame.
    const uint32_t flags[] = {0, OSD_FLAG_MASK, OSD_FLAG_SHOWN, OSD_FLAG_SHOWN | OSD_FLAG_MASK,
                              OSD_FLAG_SHOWN | OSD_FLAG_PAGE, OSD_FLAG_SHOWN | OSD_FLAG_MASK | OSD_FLAG_PAGE};
    uint32_t seed = 400;
    for (uint32_t f : flags) {
        auto job = make_job(OVERLAY_JOB_CALLBACK, PageKind::Extremes, FrameKind::Random, seed++);
        job->osd_flag = f, job->cb = 90, job->cr = 20;
        expect_same_as_reference(*job, "flags " + std::to_string(f));
        // For flags 0 and the mask alone, the result is also compared with the input itself, so
        // this check does not rest on the reference being right.
        if (!(f & OSD_FLAG_SHOWN)) {
            const JobResult r = runner().run(*job);
            EXPECT_TRUE(r.frame == frame_of(*job)) << "an overlay not yet shown leaves the frame alone";
        }
    }
}

}  // namespace
