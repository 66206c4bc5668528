// steerwell-sim: the virtual robot's command line.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "engine.h"
#include "robot_model.h"
#include "trace_writer.h"

namespace fs = std::filesystem;
using namespace steerwell::sim;

namespace {

// Exit statuses, documented in docs/simulator.md.
enum ExitStatus : int {
    kExitReached = 0,       // the image called OSAPI_Exit
    kExpectationFailed = 1, // reserved for scenarios
    kUsageError = 2,        // bad options, or the run could not be set up
    kGuestFault = 3,
    kLimitReached = 4,
};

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

int exit_status(StopReason reason) {
    switch (reason) {
    case StopReason::Exit: return kExitReached;
    case StopReason::GuestFault: return kGuestFault;
    case StopReason::InstructionLimit: return kLimitReached;
    case StopReason::HostError: return kUsageError;
    }
    return kUsageError;
}

std::string device_summary(const RobotModel &model) {
    const MotorState &m = model.motors();
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "  motors %s: left %d, right %d, control word 0x%02X; lamp %s%s; LED %s\n",
                  m.open ? "open" : "closed", m.left, m.right, m.control, model.lamp().on ? "on" : "off",
                  model.lamp().control ? " (under control)" : "", model.led_on() ? "on" : "off");
    return buf;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"steerwell-sim: the virtual robot. Runs a Steerwell program image, the same ARMv4T image the "
                 "robot runs, under a CPU emulator against models of the robot's firmware and devices."};
    app.require_subcommand(1);

    CLI::App *run = app.add_subcommand(
        "run", "Run IMAGE until it calls OSAPI_Exit (status 0), breaks a rule of the robot (guest fault, status 3) "
               "or reaches the instruction limit (status 4). Status 2: bad options or the run could not be set up.");
    std::string image, card, out = "out/run", max_instructions = "1000000000", keys = "0", guard;
    bool quiet = false;
    run->add_option("IMAGE", image,
                    "The program image: an ELF file as linked (PT_LOAD segments), or a raw binary loaded and "
                    "entered at 0x200000")
        ->required();
    run->add_option("--card", card,
                    "Host folder that is the memory card, drive A:. Created with an empty Test folder (where "
                    "the log goes) when it does not exist. Default: OUT/card")
        ->type_name("DIR");
    run->add_option("--out", out, "Output folder: trace.jsonl (one event per line) and, by default, the card")
        ->type_name("DIR")
        ->capture_default_str();
    run->add_option("--max-instructions", max_instructions,
                    "Stop after this many instructions (exit status 4); decimal or 0x hex")
        ->type_name("N")
        ->capture_default_str();
    run->add_option("--keys", keys,
                    "Remote-control key bits held during the whole run, as GetRemoteKeys reports them "
                    "(4 lamp, 16, 32, 64, 128 motion); the status word is WORD << 8")
        ->type_name("WORD")
        ->capture_default_str();
    run->add_option("--guard-word", guard,
                    "Guard word the image's service stubs send (default " + hex32(STEERWELL_GUARD_WORD) +
                        ", the runtime's default); another value in a trap is a guest fault")
        ->type_name("W");
    run->add_flag("--quiet", quiet, "Print no report; a guest fault or host error is still reported on stderr");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : kUsageError;
    }

    auto usage = [](const std::string &message) {
        std::cerr << "steerwell-sim: " << message << "\n";
        return kUsageError;
    };
    EngineConfig engine_config;
    const auto limit = parse_number(max_instructions);
    if (!limit || *limit == 0) return usage("--max-instructions: a positive number expected, got '" + max_instructions + "'");
    engine_config.max_instructions = *limit;
    if (!guard.empty()) {
        const auto g = parse_number(guard);
        if (!g || *g > 0xFFFFFFFFu) return usage("--guard-word: a 32-bit number expected, got '" + guard + "'");
        engine_config.guard_word = static_cast<uint32_t>(*g);
    }
    const auto key_bits = parse_number(keys);
    if (!key_bits || *key_bits > 0xFFFFFFu) return usage("--keys: key bits up to 0xFFFFFF expected, got '" + keys + "'");

    std::error_code ec;
    const fs::path out_dir = out;
    fs::create_directories(out_dir, ec);
    if (ec) return usage("cannot create the output folder " + out_dir.string() + ": " + ec.message());
    const fs::path card_dir = card.empty() ? out_dir / "card" : fs::path(card);
    if (!fs::exists(card_dir, ec)) {
        fs::create_directories(card_dir / "Test", ec);
        if (ec) return usage("cannot create the card folder " + card_dir.string() + ": " + ec.message());
    } else if (!fs::is_directory(card_dir, ec)) {
        return usage("the card " + card_dir.string() + " is not a folder");
    }
    const fs::path trace_path = out_dir / "trace.jsonl";
    JsonLinesTrace trace(trace_path);
    if (!trace.ok()) return usage("cannot write " + trace_path.string());

    ModelConfig model_config;
    model_config.card_folder = card_dir;
    model_config.key_bits = static_cast<uint32_t>(*key_bits);
    RobotModel model(model_config);
    model.set_trace(&trace);

    RunResult result;
    try {
        Engine engine(model, engine_config);
        engine.load_file(image);
        result = engine.run();
    } catch (const ImageError &e) {
        return usage("cannot load " + image + ": " + e.what());
    } catch (const EngineError &e) {
        return usage(std::string("cannot set up the emulator: ") + e.what());
    }

    TraceEvent stop = model.event("stop");
    stop.time_ns = result.time_ns;
    stop.add("reason", std::string(to_string(result.reason)));
    if (result.reason == StopReason::GuestFault) stop.add("fault", std::string(to_string(result.fault)));
    stop.add("message", result.message)
        .add("pc", int64_t{result.pc})
        .add("instructions", static_cast<int64_t>(result.instructions))
        .add("service_calls", static_cast<int64_t>(result.service_calls));
    if (result.fault_address) stop.add("fault_address", int64_t{*result.fault_address});
    trace.record(stop);

    const std::string report = format_report(result) + device_summary(model) + "  trace " + trace_path.string() +
                               ", card " + card_dir.string() + "\n";
    const bool bad = result.reason == StopReason::GuestFault || result.reason == StopReason::HostError;
    if (!quiet) {
        (bad ? std::cerr : std::cout) << "steerwell-sim " << report;
    } else if (bad) {
        std::cerr << "steerwell-sim " << format_report(result);
    }
    return exit_status(result.reason);
}
