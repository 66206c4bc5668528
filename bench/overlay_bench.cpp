// The overlay on the host: compositing a frame with the portable routines, and the drawing calls
// an application makes per picture. Wall-clock figures of the host build; the robot's figures are
// the instruction counts of overlay_counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "vexla.h"

namespace {

std::vector<uint8_t> frame(OSD_FRAME_PAIRS * 4, 100);

void fill_page(uint16_t *page, int kind) {
    for (int i = 0; i < OSD_PAGE_PIXELS; ++i) {
        const uint16_t opaque = uint16_t((i * 203) & 0x7FFF);
        page[i] = kind == 0 ? OSD_PIXEL_TRANSPARENT : kind == 1 ? opaque : (i % 2 ? opaque : OSD_PIXEL_TRANSPARENT);
    }
}

void BM_Blend(benchmark::State &state) {
    fill_page(Rgb_Buf[1], int(state.range(0)));
    for (auto _ : state) {
        Draw_2_Rgb_Pixel_On_Yuv(frame.data(), Rgb_Buf[1]);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_Blend)->ArgName("page")->Arg(0)->Arg(1)->Arg(2); // transparent, opaque, mixed

void BM_Mask(benchmark::State &state) {
    for (auto _ : state) {
        PXR_Mask_YUV(frame.data(), 64, 64);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_Mask);

void BM_RectanglesAndScroll(benchmark::State &state) {
    const TAG_COLOR c = {200, 100, 50, 0};
    Linewidth = 2;
    for (auto _ : state) {
        PXR_Osd_Clear_Screen();
        PXR_Osd_Set_Rectangle(10, 10, 100, 60, &c);
        PXR_Osd_Draw_Rectangle(5, 5, 150, 110, &c);
        PXR_Osd_ScrollRectangle(0, 0, 159, 119, 3, -2);
    }
}
BENCHMARK(BM_RectanglesAndScroll);

void BM_Text(benchmark::State &state) {
    std::ifstream in(STEERWELL_BENCH_FONT, std::ios::binary);
    const std::vector<char> font((std::istreambuf_iterator<char>(in)), {});
    if (font.empty()) {
        state.SkipWithError("font " STEERWELL_BENCH_FONT " not found");
        return;
    }
    PXR_Osd_Set_Text_Font(font.data(), unsigned(font.size()));
    for (auto _ : state) benchmark::DoNotOptimize(PXR_Osd_Draw_Text(0, 0, "Speed %d km/h, battery %d%%", 12, 87));
    PXR_Osd_Set_Text_Font(nullptr, 0);
}
BENCHMARK(BM_Text);

}  // namespace

BENCHMARK_MAIN();
