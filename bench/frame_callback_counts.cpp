// The overlay's frame callback in a whole application: the instructions one camera frame costs
// with the pages examples/overlay_audio shows, with an all-transparent and an all-opaque page put
// in their place, and the virtual robot's speed on that example at 15 and 30 frames per second.
//   frame_callback_counts [IMAGE [CARD [OUT]]]
// IMAGE defaults to the ARM build's examples/overlay_audio.elf, CARD to the example's card folder.
// A measurement, not a test: it prints two tables and asserts nothing (exit status 2 when the
// image does not run as expected).
//
// The transparent and opaque pages are written straight into the image's two pages (Rgb_Buf,
// found in the ELF's symbol table) while the example plays its chime and draws nothing, so the
// counts are those of the image's own callback; its next picture replaces them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "arm_engine.h"
#include "scenario.h"
#include "sim_run.h"
#include "text_format.h"

using namespace steerwell::sim;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint32_t kPagePixels = 160 * 120;      // one overlay page (the runtime's OSD_PAGE_PIXELS)
constexpr uint16_t kTransparent = 0x8000;         // OSD_PIXEL_TRANSPARENT
constexpr uint16_t kOpaque = 0x1234;              // any pixel without the transparency bit

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A symbol's address from a 32-bit little-endian ELF's symbol table.
std::optional<uint32_t> elf_symbol(const fs::path &path, const std::string &name) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0 || b[4] != 1 || b[5] != 1) return std::nullopt;
    const uint32_t shoff = le32(b, 0x20);
    const uint16_t shentsize = le16(b, 0x2E), shnum = le16(b, 0x30);
    auto section = [&](uint32_t i) { return size_t(shoff) + size_t(i) * shentsize; };
    if (shentsize < 40 || section(shnum) > b.size()) return std::nullopt;
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t s = section(i);
        if (le32(b, s + 4) != 2) continue;  // SHT_SYMTAB
        const uint32_t off = le32(b, s + 16), size = le32(b, s + 20), link = le32(b, s + 24);
        if (link >= shnum || size_t(off) + size > b.size()) return std::nullopt;
        const uint32_t str_off = le32(b, section(link) + 16), str_size = le32(b, section(link) + 20);
        if (size_t(str_off) + str_size > b.size()) return std::nullopt;
        for (uint32_t at = off; at + 16 <= off + size; at += 16) {
            const uint32_t n = le32(b, at);
            if (n >= str_size) continue;
            const char *sym = reinterpret_cast<const char *>(b.data() + str_off + n);
            if (strnlen(sym, str_size - n) == name.size() && name == sym) return le32(b, at + 4);
        }
    }
    return std::nullopt;
}

struct Window {
    uint64_t frames = 0;
    uint64_t mean = 0;
    uint64_t last = 0;
};

// Frames delivered between now and until_ns, and their mean count.
std::optional<Window> frames_until(SimulationRun &run, uint64_t until_ns) {
    const FrameStats before = run.engine().frame_stats();
    if (!run.advance_to(until_ns)) return std::nullopt;
    const FrameStats &after = run.engine().frame_stats();
    Window w;
    w.frames = after.delivered - before.delivered;
    w.mean = w.frames ? (after.instructions_total - before.instructions_total) / w.frames : 0;
    w.last = after.instructions_last;
    return w;
}

bool fill_pages(SimulationRun &run, uint32_t pages, uint16_t pixel) {
    auto *engine = dynamic_cast<ArmEngine *>(&run.engine());
    if (!engine) return false;  // not an ARM engine: no guest RAM to write
    const std::vector<uint16_t> both(2 * kPagePixels, pixel);  // the host is little-endian, like the robot
    return engine->memory().write(pages, both.data(), uint32_t(both.size() * sizeof(uint16_t)));
}

RunOptions options_for(const fs::path &image, const fs::path &card, const fs::path &out) {
    RunOptions o;
    o.image = image;
    o.out = out / "run";
    o.card = card;  // the run works on a copy in OUT/card
    o.remote_pictures = false;
    o.arm_engine = ArmEngineKind::Unicorn;  // the figures in bench/README.md are the reference's
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    const fs::path image = argc > 1 ? argv[1] : STEERWELL_OVERLAY_AUDIO_IMAGE;
    const fs::path card = argc > 2 ? argv[2] : STEERWELL_OVERLAY_AUDIO_CARD;
    const fs::path out = argc > 3 ? argv[3] : "/tmp/steerwell-frame-callback-counts";
    const auto pages = elf_symbol(image, "Rgb_Buf");
    if (!pages) {
        std::fprintf(stderr, "%s: no symbol Rgb_Buf (an ELF image of examples/overlay_audio is needed)\n",
                     image.c_str());
        return 2;
    }

    // Instructions per frame. The example shows "PLAY" within 5 ms and draws nothing more until the
    // chime has ended (0.66 s); then "REC" until 1.68 s, then "DONE" until it ends at 2.2 s.
    {
        SimulationRun run(options_for(image, card, out / "counts"));
        run.model().camera().set_rate(30, run.now_ns());
        struct Row {
            const char *page;
            uint64_t from_ms, to_ms;
            std::optional<uint16_t> fill;  // written into both pages at from_ms
        } rows[] = {
            {"the example's \"PLAY\" page (frame, text, bar, one icon)", 50, 250, std::nullopt},
            {"all transparent", 250, 400, kTransparent},
            {"all opaque", 400, 600, kOpaque},
            {"the example's \"REC\" page", 800, 1600, std::nullopt},
            {"the example's \"DONE\" page (both icons)", 1750, 2100, std::nullopt},
        };
        std::printf("| page shown (one 160 x 120 frame, 30 frames/s) | frames | instructions per frame |\n");
        std::printf("|---|---:|---:|\n");
        for (const Row &r : rows) {
            if (!run.advance_to(r.from_ms * kMs) || (r.fill && !fill_pages(run, *pages, *r.fill))) {
                std::fprintf(stderr, "the run ended early: %s\n", run.result().message.c_str());
                return 2;
            }
            const auto w = frames_until(run, r.to_ms * kMs);
            if (!w || w->frames == 0) {
                std::fprintf(stderr, "%s: no frame delivered\n", r.page);
                return 2;
            }
            std::printf("| %s | %llu | %s |\n", r.page, static_cast<unsigned long long>(w->frames),
                        thousands(w->mean).c_str());
        }
    }

    // Speed: the whole example at each rate.
    std::printf("\n| camera rate | virtual s | wall s | virtual/wall | M instructions/s | frames |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (unsigned rate : {15u, 30u}) {
        RunOptions o = options_for(image, card, out / ("speed-" + std::to_string(rate)));
        o.scenario = parse_scenario_text("name: speed\nsteps:\n  - camera_rate: " + std::to_string(rate) +
                                         "\n  - wait: 3s\n");
        SimulationRun run(o);
        run.run();
        const RunResult &r = run.result();
        if (r.reason != StopReason::Exit) {
            std::fprintf(stderr, "rate %u: the example did not run to its end: %s\n", rate, r.message.c_str());
            return 2;
        }
        const double wall = run.wall_seconds(), virt = r.time_ns / 1e9;
        std::printf("| %u | %.3f | %.3f | %.1fx | %.2f | %llu |\n", rate, virt, wall, wall > 0 ? virt / wall : 0.0,
                    wall > 0 ? r.instructions / wall / 1e6 : 0.0,
                    static_cast<unsigned long long>(run.engine().frame_stats().delivered));
    }
    return 0;
}
