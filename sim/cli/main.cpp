// steerwell-sim: the virtual robot's command line, a thin front end over SimulationRun. One
// function per subcommand: add_run_command declares "run" and its options, run_command runs it.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "scenario.h"
#include "serve_command.h"
#include "sim_run.h"
#include "text_format.h"
#include "trace_expand.h"

namespace fs = std::filesystem;
using namespace steerwell::sim;

namespace {

// What "run" was given, as typed; checked by run_command.
struct RunArguments {
    // An empty string here means the option was not typed, which is how run_options tells "left
    // alone" from a value. Numbers stay text until then, so one parser can take decimal and 0x hex
    // and a refusal can quote what was typed. The three fields with a default (out, keys,
    // trace_limit) are used without an emptiness check.
    std::string engine, image, native_app, scenario, card, out = "out/run", max_instructions, keys = "0", guard, duration,
        seed, trace_limit = "200000", coverage, profile, gdb;
    // Some flags are phrased as the exception, so run_options turns them round: no_alignment
    // becomes check_alignment = false and exact becomes fast_forward = false.
    bool quiet = false, rebaseline = false, no_alignment = false, card_in_place = false, raw = false, exact = false;
};

// Each option is bound by reference to a field of a, and CLI11 fills it during app.parse, long
// after this function has returned. The caller must therefore keep a alive and in place until
// parsing is over. The returned subcommand belongs to app; main asks it whether "run" was chosen.
CLI::App *add_run_command(CLI::App &app, RunArguments &a) {
    CLI::App *run = app.add_subcommand(
        "run",
        "Run IMAGE (or, with --native APP.so, the app built for the host). How the run ended (its outcome) and the "
        "exit status: passed 0 (the scenario's steps done and every expectation met), exited 0 (without a scenario: "
        "OSAPI_Exit reached), expectation failed 1, usage or set-up error 2 (also host error), guest fault 3, time "
        "limit or instruction limit 4 (reached first), interrupted 130 (Ctrl-C) or 143 (SIGTERM). The outcome "
        "heads the report and is summary.json's \"outcome\". A run never reads an earlier run's results: it first "
        "deletes what an earlier run wrote in OUT (trace.jsonl, summary.json, audio-out*.wav, card/, remote/, "
        "pictures/, screens/); a folder with a card/ but no earlier summary or trace is refused, not cleared.");
    // IMAGE is not marked required, because --native takes its place. The rule that exactly one of
    // the two is given is kept by run_options.
    run->add_option("IMAGE", a.image,
                    "The program image: an ARM ELF file as linked (PT_LOAD segments), or a raw binary (named "
                    ".bin, or with --raw) loaded and entered at 0x200000; any other file is refused. Not with --native");
    run->add_flag("--raw", a.raw, "Take IMAGE as a raw binary whatever its name");
    run->add_option("--native", a.native_app,
                    "Run APP.so natively instead of an image: the app's Start, Run and End linked with the host "
                    "runtime library as a shared object (docs/simulator.md, \"Native engine\"). Time passes by "
                    "service calls and sleeps only, camera frames reach the callback at service calls, and a "
                    "crash of the app, or 5 s of wall time without a service call, is a guest fault. --max-instructions, --guard-word and "
                    "--no-alignment-check do not apply and are refused; without a scenario and --duration the "
                    "run stops after 10 s of virtual time")
        ->type_name("APP.so");
    run->add_option("--engine", a.engine,
                    "The engine that runs IMAGE: jit (the default: dynarmic, translated to host code) or unicorn "
                    "(the reference emulator, several times slower; the default with --coverage and --profile). Not "
                    "with --native")
        ->type_name("NAME");
    run->add_option("--scenario", a.scenario,
                    "YAML scenario: timed steps (hold/release keys, press the button, wait, expect motors, lamp, "
                    "LED, log lines, a remote screen equal to a golden PNG, take pictures, inject faults). Read "
                    "whole before the run starts: any error in it is a usage error (status 2) naming file, line "
                    "and column. The run ends when its steps are done")
        ->type_name("FILE");
    run->add_option("--card", a.card,
                    "Host folder that is the memory card, drive A:. It is copied to OUT/card and the run uses the "
                    "copy; the folder itself is not changed (unless --card-in-place). Default: an empty card "
                    "with a Test folder (where the log goes) in OUT/card")
        ->type_name("DIR");
    run->add_flag("--card-in-place", a.card_in_place,
                  "Run on the --card folder itself: what the app writes stays on it, an earlier run's log too");
    // capture_default_str copies the field's present value into the help text, so the default has
    // to be in RunArguments before this call; changing it there changes the help too. The same
    // holds for --keys and --trace-limit.
    run->add_option("--out", a.out,
                    "Output folder: trace.jsonl, summary.json, remote/ (a picture after every shown frame), "
                    "pictures/, screens/, audio-out.wav and the card/; an earlier run's are deleted first")
        ->type_name("DIR")
        ->capture_default_str();
    run->add_option("--duration", a.duration,
                    "Virtual-time limit, such as 10s or 250ms, a bare number is seconds (exit status 4 when reached "
                    "first); overrides the scenario's duration")
        ->type_name("T");
    run->add_option("--seed", a.seed, "Seed of every random choice (faults); overrides the scenario's; default 1")
        ->type_name("N");
    run->add_option("--max-instructions", a.max_instructions,
                    "Stop after this many instructions (exit status 4); decimal or 0x hex. Default: no limit of "
                    "its own, 1000000000 without a scenario and without --duration")
        ->type_name("N");
    run->add_option("--keys", a.keys,
                    "Remote-control key bits held from the start, as GetRemoteKeys reports them (4 lamp, 16, 32, "
                    "64, 128 motion); the status word is WORD << 8")
        ->type_name("WORD")
        ->capture_default_str();
    // The default appears only in the help text. The guard field itself stays empty unless typed,
    // and run_options then leaves options.guard_word as RunOptions set it.
    run->add_option("--guard-word", a.guard,
                    "Guard word the image's service stubs send (default " + hex32(STEERWELL_GUARD_WORD) +
                        ", the runtime's default); another value in a trap is a guest fault")
        ->type_name("W");
    run->add_flag("--rebaseline", a.rebaseline,
                  "Screen expectations write the current screen as their golden PNG instead of comparing");
    run->add_option("--trace-limit", a.trace_limit,
                    "Service-call events written to trace.jsonl before the trace stops writing them (device "
                    "changes are always written); bounds the trace of a long run")
        ->type_name("N")
        ->capture_default_str();
    run->add_flag("--no-alignment-check", a.no_alignment,
                  "Do not fault unaligned word and halfword accesses (faster; for measurements). On the Unicorn "
                  "engine the memory hook stays while fast-forward is on: add --exact for the whole saving");
    run->add_flag("--exact", a.exact,
                  "Execute every instruction: no fast-forward of waiting loops (the outputs are the same either "
                  "way; docs/simulator.md, \"Fast-forward\")");
    run->add_option("--coverage", a.coverage,
                    "Write an lcov tracefile of the guest's executed source lines (app and runtime; needs an ELF "
                    "image built with -g) to FILE; runs merge with lcov -a (docs/simulator.md, \"Coverage and "
                    "profile\")")
        ->type_name("FILE.info");
    run->add_option("--profile", a.profile,
                    "Write the instructions per guest function (self, entries; the frame callbacks apart) to FILE "
                    "and the call chains as folded stacks to FILE.folded")
        ->type_name("FILE");
    run->add_option("--gdb", a.gdb,
                    "Serve the debugger's remote protocol on PORT of 127.0.0.1 (or HOST:PORT) and wait for it before "
                    "the first instruction (docs/debugging.md); the Unicorn engine runs the image")
        ->type_name("PORT");
    run->add_flag("--quiet", a.quiet,
                  "No report when the run passed, exited or reached its limit; any other outcome's report still "
                  "goes to stderr");
    return run;
}

// Returning the status as well as printing lets a caller end with "return usage(...)", so a
// message and its exit status cannot drift apart.
int usage(const std::string &message) {
    std::cerr << "steerwell-sim: " << message << "\n";
    return kExitUsage;
}

// The options of a run from what was typed; a message when they do not hold.
std::optional<std::string> run_options(const RunArguments &a, RunOptions &options) {
    // Comparing the two emptiness tests refuses both wrong cases at once: neither given (true ==
    // true) and both given (false == false). Everything below may rely on exactly one being set.
    if (a.image.empty() == a.native_app.empty()) return "give either IMAGE or --native APP.so";
    if (!a.native_app.empty()) {
        // Native code executes no counted instructions and makes no traps.
        for (const auto &[given, name] : {std::pair{!a.engine.empty(), "--engine"},
                                          std::pair{!a.max_instructions.empty(), "--max-instructions"},
                                          std::pair{!a.guard.empty(), "--guard-word"},
                                          std::pair{a.no_alignment, "--no-alignment-check"}, std::pair{a.raw, "--raw"}}) {
            // The first match in the list's order is the one named: with --raw and --engine both
            // typed, the message speaks of --engine.
            if (given) return std::string(name) + " does not apply to --native";
        }
    }
    // In-place use needs a folder that the user named; the default card in OUT has no original to
    // work on.
    if (a.card_in_place && a.card.empty()) return "--card-in-place needs --card DIR";
    // With no --engine the field keeps RunOptions' own default for now. Coverage, profile and gdb
    // may still change it below, and they look at a.engine to tell a default from a choice.
    if (!a.engine.empty()) {
        const auto kind = parse_arm_engine(a.engine);
        if (!kind) return "--engine: jit or unicorn expected, got '" + a.engine + "'";
        options.arm_engine = *kind;
    }
    // One test decides both the mode and which path goes into options.image, which holds the
    // shared object in native mode and the ARM program otherwise.
    options.native = !a.native_app.empty();
    options.image = options.native ? a.native_app : a.image;
    options.out = a.out;
    options.card = a.card;
    options.card_in_place = a.card_in_place;
    options.rebaseline = a.rebaseline;
    options.check_alignment = !a.no_alignment;
    options.raw = a.raw;
    options.fast_forward = !a.exact;
    options.coverage = a.coverage;
    options.profile = a.profile;
    // Coverage and profiles count blocks as they run: the reference engine does, unless told otherwise.
    if (a.engine.empty() && (!a.coverage.empty() || !a.profile.empty())) options.arm_engine = ArmEngineKind::Unicorn;
    // The gdb checks come after the coverage and profile default on purpose. With --coverage and
    // --gdb but no --engine, the engine is already Unicorn here, so nothing is switched and no
    // note is printed.
    options.gdb = a.gdb;
    if (!a.gdb.empty()) {
        if (options.native) return "--gdb does not apply to --native: debug the app with plain gdb (docs/debugging.md)";
        if (options.arm_engine != ArmEngineKind::Unicorn) {
            // An engine the user typed is not overridden: "--engine jit --gdb 1234" is refused,
            // while "--gdb 1234" alone switches to Unicorn and says so on stderr.
            if (!a.engine.empty()) return "--gdb runs the Unicorn engine: leave out --engine " + a.engine;
            options.arm_engine = ArmEngineKind::Unicorn;
            std::cerr << "steerwell-sim: --gdb: the Unicorn engine runs the image\n";
        }
    }
    if (!a.max_instructions.empty()) {
        const auto limit = parse_number(a.max_instructions);
        // Zero is refused along with text that is no number: "0x10" gives 16, "0" and "10k" end
        // here.
        if (!limit || *limit == 0) return "--max-instructions: a positive number expected, got '" + a.max_instructions + "'";
        options.max_instructions = *limit;
    }
    if (!a.guard.empty()) {
        const auto g = parse_number(a.guard);
        // The range is checked on the 64-bit value before the cast, which would otherwise drop the
        // upper bits: 0x100000000 would turn into 0.
        if (!g || *g > 0xFFFFFFFFu) return "--guard-word: a 32-bit number expected, got '" + a.guard + "'";
        options.guard_word = static_cast<uint32_t>(*g);
    }
    const auto key_bits = parse_number(a.keys);
    // The limit is 24 bits because the status word carries the keys shifted left by 8: 0xFFFFFF <<
    // 8 is 0xFFFFFF00, which still fits in 32 bits. The default "0" goes through the same check,
    // but a typed empty string is refused.
    if (!key_bits || *key_bits > 0xFFFFFFu) return "--keys: key bits up to 0xFFFFFF expected, got '" + a.keys + "'";
    options.keys = static_cast<uint32_t>(*key_bits);
    if (!a.duration.empty()) {
        const auto d = parse_duration(a.duration);
        // A zero limit is refused, as for --max-instructions; leaving the option out is the way to
        // set no limit here.
        if (!d || *d == 0) return "--duration: a time such as 10s or 250ms expected, got '" + a.duration + "'";
        options.duration_ns = *d;
    }
    if (!a.seed.empty()) {
        const auto s = parse_number(a.seed);
        // Any 64-bit number will do, 0 included. Without the option options.seed is left
        // untouched, so that a scenario's seed can count.
        if (!s) return "--seed: a number expected, got '" + a.seed + "'";
        options.seed = *s;
    }
    // The text is "200000" unless typed, so it is parsed every time. Unlike the instruction limit,
    // 0 is accepted.
    const auto tl = parse_number(a.trace_limit);
    if (!tl) return "--trace-limit: a number expected, got '" + a.trace_limit + "'";
    options.trace_service_limit = *tl;
    // The scenario is read last, once the cheaper checks have passed, and still before run_command
    // builds the SimulationRun. A ScenarioError becomes an ordinary message and takes the same
    // path as a mistyped option.
    try {
        if (!a.scenario.empty()) options.scenario = parse_scenario_file(a.scenario);
    } catch (const ScenarioError &e) {
        return e.what();
    }
    // A run with nothing to end it but the image itself keeps the old bound of 10 s of instructions.
    if (!options.scenario && !options.duration_ns && !options.max_instructions) {
        // Any of the three (a scenario, a duration, an instruction limit) is enough to skip this
        // bound. Native runs get a time limit since their instructions are not counted.
        if (options.native) {
            options.duration_ns = 10'000'000'000ull;  // the same 10 s, in virtual time
        } else {
            // By the rule above this equals 10 s, which takes 100 million instructions as one
            // second.
            options.max_instructions = 1'000'000'000;
        }
    }
    // No message means that options is filled in. After a refusal it may be half filled, so the
    // caller must not use it.
    return std::nullopt;
}

// Ctrl-C and SIGTERM stop the run at its next safe point; a second one ends the process at once.
void stop_on_signals() {
    struct sigaction sa {};
    // A lambda without captures converts to the plain function pointer sigaction wants. It runs in
    // signal context, so whatever it calls must be async-signal-safe: no allocation, locks or
    // stream output.
    sa.sa_handler = [](int signal) { SimulationRun::interrupt(signal); };
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action as the handler is entered, for that signal alone:
    // after one Ctrl-C the next Ctrl-C ends the process, while a first SIGTERM still reaches the
    // handler. SA_RESTART is not set, so a blocking system call may return with EINTR when a
    // signal comes in.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Takes a run from typed text to exit status: check the options, build the simulation, catch
// signals, run, report. Failures in the first two steps leave through usage, so they share one
// status and print no report.
int run_command(const RunArguments &a) {
    RunOptions options;
    if (const auto bad = run_options(a, options)) return usage(*bad);
    std::unique_ptr<SimulationRun> sim;
    try {
        // Built inside the try but held outside it, so the run can go on after the handlers. Of
        // these handlers the first match wins, so the std::exception one has to stay last or it
        // would take over the more specific messages.
        sim = std::make_unique<SimulationRun>(options);
    } catch (const ImageError &e) {
        return usage("cannot load " + options.image.string() + ": " + e.what());
    } catch (const EngineError &e) {
        return usage(std::string("cannot set up the engine: ") + e.what());
    } catch (const NativeEngineError &e) {
        return usage(e.what());
    } catch (const std::exception &e) {
        return usage(e.what());
    }
    // Installed only once the simulation exists. Until then Ctrl-C has its default action and
    // simply ends the process during set-up.
    stop_on_signals();
    // The status comes from the run itself; the outcome read next only decides whether and where
    // the report is printed.
    const int status = sim->run();
    const Outcome outcome = sim->outcome();
    // Reaching a limit counts as fine for printing although its exit status is not 0: a bounded
    // run is expected to end that way.
    const bool fine = outcome == Outcome::Passed || outcome == Outcome::Exited || outcome == Outcome::TimeLimit ||
                      outcome == Outcome::InstructionLimit;
    // Three cases: a fine outcome goes to stdout, or nowhere with --quiet, and any other outcome
    // goes to stderr even with --quiet.
    if (!a.quiet || !fine) (fine ? std::cout : std::cerr) << sim->report();
    return status;
}

// "trace expand IN OUT": the trace with its fast-forward records written out as calls.
struct TraceArguments {
    std::string in, out;
};

// Returns the inner "expand" command, not "trace", since that is the one main has to test. "trace"
// on its own is a parse error because it requires one subcommand.
CLI::App *add_trace_command(CLI::App &app, TraceArguments &a) {
    CLI::App *trace = app.add_subcommand("trace", "Work with a run's trace.jsonl");
    trace->require_subcommand(1);
    CLI::App *expand = trace->add_subcommand(
        "expand",
        "Write IN with every fast-forward \"repeat\" record replaced by the service calls it stands for: the trace "
        "the same run writes with --exact (docs/simulator.md, \"Fast-forward\"). Exit status 0, or 2 when IN "
        "cannot be read, OUT cannot be written or a repeat record lacks its period");
    // Both paths are required, so the parser refuses a missing one and trace_expand_command need
    // not check for it.
    expand->add_option("IN", a.in, "A trace.jsonl")->required()->type_name("IN");
    expand->add_option("OUT", a.out, "Where the expanded trace goes")->required()->type_name("OUT");
    return expand;
}

// Any exception from the expansion, whether from reading or from writing, ends as one message on
// stderr and the usage status; the count is printed only after expand_trace has returned.
int trace_expand_command(const TraceArguments &a) {
    try {
        const uint64_t n = expand_trace(a.in, a.out);
        std::cout << "steerwell-sim trace expand: " << n << " repeated calls written out, " << a.out << "\n";
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "steerwell-sim trace expand: " << e.what() << "\n";
        return kExitUsage;
    }
}

}  // namespace

// All subcommands are declared before the one call to parse, which fills the argument structs;
// only then is the chosen command run. The structs live in main because the parser holds
// references into them.
int main(int argc, char **argv) {
    CLI::App app{"steerwell-sim: the virtual robot. Runs a Steerwell program image, the same ARMv4T image the "
                 "robot runs, on a CPU engine (a JIT, or the Unicorn emulator) against models of the robot's firmware, its devices and its "
                 "remote control, optionally driven by a scenario. With --native it runs the app built for the "
                 "host instead, as a shared object, against the same models."};
    app.require_subcommand(1);
    RunArguments run_arguments;
    CLI::App *run = add_run_command(app, run_arguments);
    TraceArguments trace_arguments;
    CLI::App *expand = add_trace_command(app, trace_arguments);
    ServeCommand serve(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 also reports --help by throwing. app.exit prints the help or the error and returns
        // 0 for help; its own non-zero codes are folded into kExitUsage so that scripts see the
        // documented status.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    if (serve.chosen()) return serve.run();
    if (run->parsed()) return run_command(run_arguments);
    if (expand->parsed()) return trace_expand_command(trace_arguments);
    // Reached only if none of the commands asked above was chosen; the parser's demand for one
    // subcommand should prevent that.
    return kExitUsage;
}
