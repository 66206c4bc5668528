// steerwell-sim: the virtual robot's command line, a thin front end over SimulationRun.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "scenario.h"
#include "sim_run.h"

namespace fs = std::filesystem;
using namespace steerwell::sim;

namespace {

// Decimal, or hexadecimal with 0x; nothing else (a leading 0 is not octal).
std::optional<uint64_t> parse_number(const std::string &text) {
    std::string_view s = text;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string device_summary(const RobotModel &model) {
    const MotorState &m = model.motors();
    char buf[256];
    std::snprintf(buf, sizeof buf, "  motors %s: left %d, right %d, control word 0x%02X; lamp %s%s; LED %s\n",
                  m.open ? "open" : "closed", m.left, m.right, m.control, model.lamp().on ? "on" : "off",
                  model.lamp().control ? " (under control)" : "", model.led_on() ? "on" : "off");
    return buf;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"steerwell-sim: the virtual robot. Runs a Steerwell program image, the same ARMv4T image the "
                 "robot runs, under a CPU emulator against models of the robot's firmware, its devices and its "
                 "remote control, optionally driven by a scenario. With --native it runs the app built for the "
                 "host instead, as a shared object, against the same models."};
    app.require_subcommand(1);

    CLI::App *run = app.add_subcommand(
        "run", "Run IMAGE (or, with --native APP.so, the app built for the host). Exit status: 0 pass (the scenario's steps done and every expectation met; without a "
               "scenario: OSAPI_Exit reached), 1 an expectation failed, 2 usage or set-up error, 3 guest fault, "
               "4 time or instruction limit reached first.");
    std::string image, native_app, scenario, card, out = "out/run", max_instructions, keys = "0", guard, duration, seed,
                                          trace_limit = "200000";
    bool quiet = false, rebaseline = false, no_alignment = false;
    run->add_option("IMAGE", image,
                    "The program image: an ELF file as linked (PT_LOAD segments), or a raw binary loaded and "
                    "entered at 0x200000. Not with --native");
    run->add_option("--native", native_app,
                    "Run APP.so natively instead of an image: the app's Start, Run and End linked with the host "
                    "runtime library as a shared object (docs/simulator.md, \"Native engine\"). Time passes by "
                    "service calls and sleeps only, camera frames reach the callback at service calls, and a "
                    "crash of the app ends the simulator. --max-instructions, --guard-word and "
                    "--no-alignment-check do not apply and are refused; without a scenario and --duration the "
                    "run stops after 10 s of virtual time")
        ->type_name("APP.so");
    run->add_option("--scenario", scenario,
                    "YAML scenario: timed steps (hold/release keys, press the button, wait, expect motors, lamp, "
                    "LED, log lines, a remote screen equal to a golden PNG, take pictures, inject faults). The run "
                    "ends when its steps are done")
        ->type_name("FILE");
    run->add_option("--card", card,
                    "Host folder that is the memory card, drive A:. Created with an empty Test folder (where "
                    "the log goes) when it does not exist. Default: OUT/card")
        ->type_name("DIR");
    run->add_option("--out", out,
                    "Output folder: trace.jsonl, summary.json, remote/ (a picture after every shown frame), "
                    "pictures/, screens/ and, by default, the card")
        ->type_name("DIR")
        ->capture_default_str();
    run->add_option("--duration", duration,
                    "Virtual-time limit, such as 10s or 250ms (exit status 4 when reached first); overrides the "
                    "scenario's duration")
        ->type_name("T");
    run->add_option("--seed", seed, "Seed of every random choice (faults); overrides the scenario's; default 1")
        ->type_name("N");
    run->add_option("--max-instructions", max_instructions,
                    "Stop after this many instructions (exit status 4); decimal or 0x hex. Default: no limit of "
                    "its own, 1000000000 without a scenario and without --duration")
        ->type_name("N");
    run->add_option("--keys", keys,
                    "Remote-control key bits held from the start, as GetRemoteKeys reports them (4 lamp, 16, 32, "
                    "64, 128 motion); the status word is WORD << 8")
        ->type_name("WORD")
        ->capture_default_str();
    run->add_option("--guard-word", guard,
                    "Guard word the image's service stubs send (default " + hex32(STEERWELL_GUARD_WORD) +
                        ", the runtime's default); another value in a trap is a guest fault")
        ->type_name("W");
    run->add_flag("--rebaseline", rebaseline,
                  "Screen expectations write the current screen as their golden PNG instead of comparing");
    run->add_option("--trace-limit", trace_limit,
                    "Service-call events written to trace.jsonl before the trace stops writing them (device "
                    "changes are always written); bounds the trace of a long run")
        ->type_name("N")
        ->capture_default_str();
    run->add_flag("--no-alignment-check", no_alignment,
                  "Do not fault unaligned word and halfword accesses (faster; for measurements)");
    std::string coverage, profile;
    run->add_option("--coverage", coverage,
                    "Write an lcov tracefile of the guest's executed source lines (app and runtime; needs an ELF "
                    "image built with -g) to FILE; runs merge with lcov -a (docs/simulator.md, \"Coverage and "
                    "profile\")")
        ->type_name("FILE.info");
    run->add_option("--profile", profile,
                    "Write the instructions per guest function (self, entries; the frame callbacks apart) to FILE "
                    "and the call chains as folded stacks to FILE.folded")
        ->type_name("FILE");
    run->add_flag("--quiet", quiet, "Print no report; a guest fault or host error is still reported on stderr");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }

    auto usage = [](const std::string &message) {
        std::cerr << "steerwell-sim: " << message << "\n";
        return kExitUsage;
    };
    if (image.empty() == native_app.empty()) return usage("give either IMAGE or --native APP.so");
    if (!native_app.empty()) {
        // Native code executes no counted instructions and makes no traps.
        for (const auto &[given, name] : {std::pair{!max_instructions.empty(), "--max-instructions"},
                                          std::pair{!guard.empty(), "--guard-word"},
                                          std::pair{no_alignment, "--no-alignment-check"}}) {
            if (given) return usage(std::string(name) + " does not apply to --native");
        }
    }
    RunOptions options;
    options.native = !native_app.empty();
    options.image = options.native ? native_app : image;
    options.out = out;
    options.card = card;
    options.rebaseline = rebaseline;
    options.check_alignment = !no_alignment;
    options.coverage = coverage;
    options.profile = profile;
    if (!max_instructions.empty()) {
        const auto limit = parse_number(max_instructions);
        if (!limit || *limit == 0) return usage("--max-instructions: a positive number expected, got '" + max_instructions + "'");
        options.max_instructions = *limit;
    }
    if (!guard.empty()) {
        const auto g = parse_number(guard);
        if (!g || *g > 0xFFFFFFFFu) return usage("--guard-word: a 32-bit number expected, got '" + guard + "'");
        options.guard_word = static_cast<uint32_t>(*g);
    }
    const auto key_bits = parse_number(keys);
    if (!key_bits || *key_bits > 0xFFFFFFu) return usage("--keys: key bits up to 0xFFFFFF expected, got '" + keys + "'");
    options.keys = static_cast<uint32_t>(*key_bits);
    if (!duration.empty()) {
        const auto d = parse_duration(duration);
        if (!d || *d == 0) return usage("--duration: a time such as 10s or 250ms expected, got '" + duration + "'");
        options.duration_ns = *d;
    }
    if (!seed.empty()) {
        const auto s = parse_number(seed);
        if (!s) return usage("--seed: a number expected, got '" + seed + "'");
        options.seed = *s;
    }
    const auto tl = parse_number(trace_limit);
    if (!tl) return usage("--trace-limit: a number expected, got '" + trace_limit + "'");
    options.trace_service_limit = *tl;
    try {
        if (!scenario.empty()) options.scenario = parse_scenario_file(scenario);
    } catch (const ScenarioError &e) {
        return usage(e.what());
    }
    // A run with nothing to end it but the image itself keeps the old bound of 10 s of instructions.
    if (!options.scenario && !options.duration_ns && !options.max_instructions) {
        if (options.native) {
            options.duration_ns = 10'000'000'000ull;  // the same 10 s, in virtual time
        } else {
            options.max_instructions = 1'000'000'000;
        }
    }

    std::unique_ptr<SimulationRun> sim;
    try {
        sim = std::make_unique<SimulationRun>(options);
    } catch (const ImageError &e) {
        return usage("cannot load " + image + ": " + e.what());
    } catch (const EngineError &e) {
        return usage(std::string("cannot set up the emulator: ") + e.what());
    } catch (const NativeEngineError &e) {
        return usage(e.what());
    } catch (const std::exception &e) {
        return usage(e.what());
    }
    const int status = sim->run();
    const RunResult &result = sim->result();
    std::string report = status == kExitPass && options.scenario ? "stopped: scenario complete\n" : format_report(result);
    if (status == kExitPass && options.scenario) {
        char buf[160];
        if (options.native) {
            std::snprintf(buf, sizeof buf, "  native, virtual time %.9f s, %llu service calls\n", result.time_ns / 1e9,
                          static_cast<unsigned long long>(result.service_calls));
        } else {
            std::snprintf(buf, sizeof buf, "  %llu instructions, virtual time %.9f s, %llu service calls\n",
                          static_cast<unsigned long long>(result.instructions), result.time_ns / 1e9,
                          static_cast<unsigned long long>(result.service_calls));
        }
        report += buf;
    }
    report += device_summary(sim->model()) + sim->summary_text() + "  card " + sim->card_folder().string() + "\n";
    const bool bad = status == kExitGuestFault || status == kExitUsage;
    const std::string banner = std::string("steerwell-sim (") + sim->engine().name() + ") ";
    if (!quiet) {
        (status == kExitPass || status == kExitLimit ? std::cout : std::cerr) << banner << report;
    } else if (bad || status == kExitExpectationFailed) {
        std::cerr << banner << (result.reason == StopReason::Paused ? "stopped: expectation failed\n" : format_report(result));
        for (const auto &f : sim->failures()) std::cerr << "  FAILED " << f << "\n";
    }
    return status;
}
