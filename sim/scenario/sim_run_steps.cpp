/*
 * Carries out a single scenario step against a running SimulationRun. run_step uses the step's
 * kind as an index into kRunners, and the runner found there acts on the model, the radio or the
 * engine through the run. Each runner returns an empty string when the step went well and
 * otherwise the text of what failed, so exceptions from picture and sound files are turned into
 * such text. st.value carries a step's number, while st.index picks its entry in one of the
 * scenario's lists, which one depending on the runner. The waits and the button press move virtual
 * time through advance_to; most other steps act at the current instant.
 */
#include "sim_run_steps.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "png_io.h"
#include "remote_picture.h"
#include "riff.h"
#include "sim_run.h"

namespace fs = std::filesystem;

namespace steerwell::sim {
namespace {

// In virtual time: 0.1 ms, so a wait of 1 ms that is never met polls ten times after its first
// check.
constexpr uint64_t kPollSlice_ns = 100'000;  // wait_for checks its condition this often
// The value of a release step that lets go of every key at once.
constexpr uint64_t kReleaseAll = 0xFFFFFFFF;

const std::string &text_of(SimulationRun &run, const ScenarioStep &st) { return run.scenario().texts[st.index]; }

// ---- Keys and the push button --------------------------------------------------------------------

std::string run_wait(SimulationRun &run, const ScenarioStep &st) {
    // The result is ignored on purpose: a run that ends during the wait does not make the wait
    // itself fail.
    run.advance_to(run.now_ns() + st.value);
    return {};
}
std::string run_hold(SimulationRun &run, const ScenarioStep &st) {
    // Adds to the keys already held: with 0b001 down, holding 0b100 gives 0b101.
    run.model().set_key_bits(run.model().config().key_bits | static_cast<uint32_t>(st.value));
    return {};
}
std::string run_release(SimulationRun &run, const ScenarioStep &st) {
    const uint32_t keys = st.value == kReleaseAll ? 0xFFFFFFFFu : static_cast<uint32_t>(st.value);
    // Clears only the named bits: with 0b111 down, releasing 0b010 leaves 0b101.
    run.model().set_key_bits(run.model().config().key_bits & ~keys);
    return {};
}
std::string run_button(SimulationRun &run, const ScenarioStep &st) {
    run.model().set_push_button(st.value != 0);
    return {};
}
std::string run_press(SimulationRun &run, const ScenarioStep &st) {
    run.model().set_push_button(true);
    run.advance_to(run.now_ns() + st.value);
    // Reached also when the run ended during the press, so the model is never left with the button
    // down.
    run.model().set_push_button(false);
    return {};
}

// ---- Expectations --------------------------------------------------------------------------------

std::string run_wait_for(SimulationRun &run, const ScenarioStep &st) {
    const Expectation &e = run.scenario().expectations[st.index];
    const uint64_t until = run.now_ns() + st.value;
    // Checked before time moves, so a condition that already holds costs no virtual time and a
    // timeout of 0 still gets one check.
    std::string why = run.check(e, st.line);
    // The last poll is cut to fall exactly on the deadline: a timeout of 250'000 ns is polled at
    // +100'000, +200'000 and +250'000. When advance_to returns false the loop ends without
    // checking again, which is why the ended case is handled below.
    while (!why.empty() && run.now_ns() < until && run.advance_to(std::min(until, run.now_ns() + kPollSlice_ns))) {
        why = run.check(e, st.line);
    }
    if (why.empty()) return {};
    // The app ended while waiting: what it left may meet the condition after the last poll.
    if (run.ended() && run.outcome() != Outcome::Interrupted) {
        why = run.check(e, st.line);
        if (why.empty()) return {};
        return "not met when the run ended: " + why;
    }
    return "not within the timeout: " + why;
}
std::string run_expect(SimulationRun &run, const ScenarioStep &st) {
    return run.check(run.scenario().expectations[st.index], st.line);
}

// Writes the remote's picture (remote true) or the camera frame last shown to the app into
// OUT/pictures. A second step with the same file name targets the same path.
std::string write_picture(SimulationRun &run, const std::string &file, bool remote) {
    std::error_code ec;
    fs::create_directories(run.out() / "pictures", ec);
    const fs::path p = run.out() / "pictures" / file;
    if (remote) {
        if (!write_remote_picture(run.remote(), run.model(), p)) return "cannot write " + p.string();
    } else {
        const Frame *frame = run.model().shown_frame();
        if (!frame) return "no camera frame has reached a frame callback yet";
        try {
            save_frame_png(p, frame->data());
        } catch (const std::exception &x) {
            return x.what();
        }
    }
    // Only reached once the file is written, so a failed picture is not listed in the summary.
    run.add_picture(p);
    return {};
}
std::string run_picture(SimulationRun &run, const ScenarioStep &st) {
    return write_picture(run, text_of(run, st) + ".png", true);
}

// ---- The radio and the card ----------------------------------------------------------------------

std::string run_fault(SimulationRun &run, const ScenarioStep &st) {
    const FaultStep &f = run.scenario().fault_steps[st.index];
    run.radio().set_faults(f.radio);
    TraceEvent ev = run.model().event("fault");
    // The trace holds whole thousandths, cut toward zero: 0.25 is written as 250, 0.0004 as 0.
    ev.add("frame_loss", static_cast<int64_t>(f.radio.frame_loss * 1000))
        .add("ack_loss", static_cast<int64_t>(f.radio.ack_loss * 1000))
        .add("corrupt", static_cast<int64_t>(f.radio.corrupt * 1000))
        .add("corrupt_kind", std::string(to_string(f.radio.corrupt_kind)))
        .add("transfer_failure", static_cast<int64_t>(f.radio.transfer_failure * 1000));
    // A step without a card part leaves the card, and any card fault already in force, as it was.
    if (f.card) {
        Card &card = run.model().card();
        switch (*f.card) {
        case CardFault::Missing: card.set_removed(true); break;
        case CardFault::Full:
            // An earlier step may have removed the card; it has to be back for a full card to be
            // what the app meets.
            card.set_removed(false);
            card.fill_up();
            break;
        case CardFault::Ok:
            // Undoes both other cases, whichever came before. The capacity goes to the default,
            // not to an earlier value.
            card.set_removed(false);
            card.set_capacity(Card::kDefaultCapacity);
            break;
        }
        // Ok has to be reported too: it ends the period in which lost log lines are excused.
        run.set_card_fault(*f.card != CardFault::Ok);
        ev.add("card", std::string(to_string(*f.card)));
    }
    run.model().emit(std::move(ev));
    return {};
}

// ---- The camera ----------------------------------------------------------------------------------

std::string run_camera_rate(SimulationRun &run, const ScenarioStep &st) {
    run.model().camera().set_rate(static_cast<unsigned>(st.value), run.now_ns());
    return {};
}
std::string run_camera_pictures(SimulationRun &run, const ScenarioStep &st) {
    try {
        run.model().camera().use_pictures(text_of(run, st));
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}
std::string run_camera_picture(SimulationRun &run, const ScenarioStep &st) {
    // The prefix keeps this file apart from a remote picture step with the same text.
    return write_picture(run, "camera-" + text_of(run, st) + ".png", false);
}
std::string run_expect_camera(SimulationRun &run, const ScenarioStep &st) {
    const CameraCheck &c = run.scenario().camera_checks[st.index];
    const Frame *frame = run.model().shown_frame();
    if (!frame) return "no camera frame has reached a frame callback yet";
    const auto [x0, y0, w, h] = c.region;
    const RgbImage seen = frame_to_rgb(frame->data());
    // Rewrites the golden picture with the whole frame, not just the region, and passes without
    // comparing.
    if (run.options().rebaseline) {
        std::error_code e;
        fs::create_directories(c.golden.parent_path(), e);
        try {
            write_png(c.golden, seen);
        } catch (const std::exception &x) {
            return x.what();
        }
        return {};
    }
    RgbImage want;
    try {
        want = read_png(c.golden);
    } catch (const std::exception &x) {
        return std::string(x.what()) + " (run with --rebaseline to make it)";
    }
    // Must come before the loop, which uses one index for both pictures and relies on equal row
    // lengths.
    if (want.width != kFrameWidth || want.height != kFrameHeight) return c.golden.string() + " is not 160 x 120";
    uint64_t differ = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            // Three bytes per pixel, row by row: x = 2, y = 1 gives (160 + 2) * 3 = 486. A pixel
            // counts once however many of its channels differ.
            const size_t i = static_cast<size_t>(y * int(kFrameWidth) + x) * 3;
            if (std::memcmp(&seen.rgb[i], &want.rgb[i], 3)) ++differ;
        }
    }
    if (!differ) return {};
    std::error_code e;
    fs::create_directories(run.out() / "screens", e);
    const fs::path p = run.out() / "screens" / ("camera-line-" + std::to_string(st.line) + ".png");
    // Failing to write the seen picture must not hide the mismatch, which is what the step
    // reports.
    try {
        write_png(p, seen);
    } catch (const std::exception &) {
    }
    return "camera frame " + std::to_string(run.model().shown_frame_number()) + " differs from " + c.golden.string() +
           " in " + std::to_string(differ) + " pixels (seen " + p.string() + ")";
}
std::string run_expect_frames(SimulationRun &run, const ScenarioStep &st) {
    // Both bounds are inclusive. UINT64_MAX as the upper one means open-ended, and the message
    // then stops after the dots, as in "3 frame callbacks, expected 5..".
    const auto [lo, hi] = run.scenario().frame_ranges[st.index];
    const uint64_t n = run.engine().frame_stats().delivered;
    if (n >= lo && n <= hi) return {};
    return std::to_string(n) + " frame callbacks, expected " + std::to_string(lo) + ".." +
           (hi == UINT64_MAX ? std::string("") : std::to_string(hi));
}

// ---- Sound ---------------------------------------------------------------------------------------

// The data chunk of a RIFF WAVE file; false when there is none.
bool wav_data(const fs::path &file, std::vector<uint8_t> &out) {
    // A file that cannot be opened simply reads as no bytes.
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first data chunk wins; out is left untouched when there is none.
    for (const RiffChunk &c : riff_chunks(b, "WAVE")) {
        if (c.id == "data") {
            out.assign(c.body.begin(), c.body.end());
            return true;
        }
    }
    return false;
}

std::string run_record_from(SimulationRun &run, const ScenarioStep &st) {
    const std::string &file = text_of(run, st);
    try {
        // An empty text selects silence instead of a file.
        if (file.empty()) run.model().audio().record_silence();
        else run.model().audio().record_from(fs::absolute(file));
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}
std::string run_expect_audio(SimulationRun &run, const ScenarioStep &st) {
    const AudioCheck &a = run.scenario().audio_checks[st.index];
    // Has to come before the played bytes are measured, so that they include what the devices put
    // out in this advance.
    run.model().advance_devices();
    const std::vector<uint8_t> &played = run.played();
    const ApuModel &unit = run.model().audio().apu();
    // Two bytes per sample: 16'000 Hz on one channel makes 32'000 bytes per second. A tail of 50
    // ms is then 1'600 bytes.
    const double bytes_per_s = unit.sample_rate_hz() * 2.0 * unit.channels();
    if (a.file) {
        std::vector<uint8_t> want;
        if (!wav_data(*a.file, want)) return a.file->string() + " is not a WAV file with a data chunk";
        // The unit goes on playing its buffer until the runtime stops it: tail allows that.
        const double tail_bytes = bytes_per_s * double(a.tail_ns) / 1e9;
        // The size test comes first, as std::equal would otherwise read past the end of played.
        // The file must match byte for byte from the very start of the sound.
        if (played.size() >= want.size() && std::equal(want.begin(), want.end(), played.begin()) &&
            double(played.size() - want.size()) <= tail_bytes) {
            return {};
        }
        // Where one side is a prefix of the other, this ends at the shorter length, so a too long
        // tail reports the file's own size.
        size_t first = 0;
        while (first < played.size() && first < want.size() && played[first] == want[first]) ++first;
        return "played " + std::to_string(played.size()) + " bytes, " + a.file->string() + " has " +
               std::to_string(want.size()) + "; first difference at byte " + std::to_string(first);
    }
    // A rate of zero counts as no sound instead of dividing by zero. At 32'000 bytes per second,
    // 64'000 bytes are 2e9 ns.
    const double seen_ns = bytes_per_s > 0 ? played.size() / bytes_per_s * 1e9 : 0;
    if (std::abs(seen_ns - double(a.duration_ns)) <= double(a.tolerance_ns)) return {};
    char text[160];
    std::snprintf(text, sizeof text, "played %.3f s of sound, expected %.3f s within %.3f s", seen_ns / 1e9,
                  a.duration_ns / 1e9, a.tolerance_ns / 1e9);
    return text;
}

using RunFn = std::string (*)(SimulationRun &, const ScenarioStep &);
// Built from the fourth argument of each SCENARIO_STEP, in file order. The numeric values of
// st.kind must follow that same order, and the table must stay below the runners it names.
constexpr RunFn kRunners[] = {
#define SCENARIO_STEP(name, argument, read, run) run,
#include "scenario_steps.def"
#undef SCENARIO_STEP
};

}  // namespace

std::string run_step(SimulationRun &run, const ScenarioStep &st) { return kRunners[static_cast<size_t>(st.kind)](run, st); }

}  // namespace steerwell::sim
