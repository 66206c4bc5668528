// Every instruction class newer than ARMv4T, in ARM and in Thumb state, on every ARM engine: an
// undefined instruction at its own address, reported the same way; ARMv4T classes beside them run.
// The ARMv4T filter (armv4t_filter.h) agrees with the reference engine on every program.
//
// The programs are programs/instruction_classes.S: the instruction under test sits at 0x200014
// (ARM) or 0x200018 (Thumb), after a preamble of 5 or 6 instructions. Where the reference engine
// departs from an ARMv4T core, the table says what it does instead and why; every other engine is
// held to the ARMv4T core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "armv4t_filter.h"
#include "engine.h"
#include "jit_engine.h"
#include "text_format.h"

using namespace steerwell::sim;
using ::testing::HasSubstr;

namespace {

// The ARM engines, each run on every row; another engine joins with one line. The first is the
// reference.
struct EngineKind {
    const char *name;
    std::unique_ptr<ArmEngine> (*make)(RobotModel &model, const EngineConfig &config);
};
const EngineKind kEngines[] = {
    {"unicorn", [](RobotModel &m, const EngineConfig &c) -> std::unique_ptr<ArmEngine> { return std::make_unique<Engine>(m, c); }},
    {"jit", [](RobotModel &m, const EngineConfig &c) -> std::unique_ptr<ArmEngine> { return std::make_unique<JitEngine>(m, c); }},
};
const EngineKind &kReference = kEngines[0];

enum class Outcome {
    Undefined,        // guest fault UndefinedInstruction at the instruction, after the preamble
    Runs,             // the program goes on to OSAPI_Exit
    Skipped,          // undefined, but its condition fails: skipped like any other instruction
    UndefinedAtNext,  // (reference) reported undefined at the address of the next instruction
    Halts,            // (reference) the emulator returns without a reason: a host error
};

struct ClassCase {
    const char *program;  // arm_* or thumb_*
    Outcome outcome;      // on the robot's ARMv4T core
    std::optional<Outcome> reference = std::nullopt;  // what the reference does instead
    const char *why = "";
};

constexpr uint32_t kArmAt = 0x200014;
constexpr uint32_t kThumbAt = 0x200018;
constexpr uint64_t kArmPreamble = 5;
constexpr uint64_t kThumbPreamble = 6;

// The reference's departures from an ARMv4T core, in the words the table uses.
constexpr const char *kYieldStops = "Unicorn stops at YIELD and WFE as at an undefined instruction, pc already past it";
constexpr const char *kWfiWaits = "Unicorn waits at WFI for an interrupt: the emulator returns without a reason";
constexpr const char *kSevRuns = "runs SEV as the ARMv4T MSR that writes no field";
constexpr const char *kThumb2Runs = "Unicorn runs this Thumb-2 16-bit instruction on cores without Thumb-2";
constexpr const char *kBlxPairRuns = "Unicorn runs a BL prefix and a BLX suffix as one BLX without checking for ARMv5";
constexpr const char *kCoprocessor = "the TI925T model has this coprocessor register; the robot has no coprocessor";

const ClassCase kCases[] = {
    // ARMv5, ARMv5TE.
    {"arm_clz", Outcome::Undefined},
    {"arm_clz_condition_passes", Outcome::Undefined},
    {"arm_clz_condition_fails", Outcome::Skipped},
    {"arm_blx_register", Outcome::Undefined},
    {"arm_blx_immediate", Outcome::Undefined},
    {"arm_bkpt", Outcome::Undefined},
    {"arm_ldrd", Outcome::Undefined},
    {"arm_strd", Outcome::Undefined},
    {"arm_strd_condition_fails", Outcome::Skipped},
    {"arm_pld", Outcome::Undefined},
    {"arm_qadd", Outcome::Undefined},
    {"arm_qdsub", Outcome::Undefined},
    {"arm_smlabb", Outcome::Undefined},
    {"arm_smulwt", Outcome::Undefined},
    {"arm_smlalbb", Outcome::Undefined},
    {"arm_smultb", Outcome::Undefined},
    {"arm_mcrr", Outcome::Undefined},
    {"arm_mrrc", Outcome::Undefined},
    {"arm_ldc2", Outcome::Undefined},
    {"arm_stc2", Outcome::Undefined},
    {"arm_cdp2", Outcome::Undefined},
    {"arm_mcr2", Outcome::Undefined},
    {"arm_mrc2", Outcome::Undefined},
    // ARMv6 media, exclusives and system instructions; ARMv6K hints.
    {"arm_rev", Outcome::Undefined},
    {"arm_rev16", Outcome::Undefined},
    {"arm_sxtb", Outcome::Undefined},
    {"arm_uxth", Outcome::Undefined},
    {"arm_uxtab16", Outcome::Undefined},
    {"arm_sel", Outcome::Undefined},
    {"arm_usad8", Outcome::Undefined},
    {"arm_pkhbt", Outcome::Undefined},
    {"arm_sadd16", Outcome::Undefined},
    {"arm_uqsub8", Outcome::Undefined},
    {"arm_ssat", Outcome::Undefined},
    {"arm_smuad", Outcome::Undefined},
    {"arm_umaal", Outcome::Undefined},
    {"arm_ldrex", Outcome::Undefined},
    {"arm_strex", Outcome::Undefined},
    {"arm_ldrexd", Outcome::Undefined},
    {"arm_srs", Outcome::Undefined},
    {"arm_rfe", Outcome::Undefined},
    {"arm_cps", Outcome::Undefined},
    {"arm_setend", Outcome::Undefined},
    {"arm_yield", Outcome::Undefined, Outcome::UndefinedAtNext, kYieldStops},
    {"arm_wfe", Outcome::Undefined, Outcome::UndefinedAtNext, kYieldStops},
    {"arm_wfi", Outcome::Undefined, Outcome::Halts, kWfiWaits},
    {"arm_sev", Outcome::Undefined, Outcome::Runs, kSevRuns},
    // ARMv6T2, ARMv7.
    {"arm_movw", Outcome::Undefined},
    {"arm_movt", Outcome::Undefined},
    {"arm_bfi", Outcome::Undefined},
    {"arm_bfc", Outcome::Undefined},
    {"arm_ubfx", Outcome::Undefined},
    {"arm_sbfx", Outcome::Undefined},
    {"arm_rbit", Outcome::Undefined},
    {"arm_mls", Outcome::Undefined},
    {"arm_dmb", Outcome::Undefined},
    {"arm_dsb", Outcome::Undefined},
    {"arm_isb", Outcome::Undefined},
    {"arm_clrex", Outcome::Undefined},
    {"arm_udf", Outcome::Undefined},
    // VFP and NEON.
    {"arm_vadd_f32", Outcome::Undefined},
    {"arm_vadd_f64", Outcome::Undefined},
    {"arm_vmov_core", Outcome::Undefined},
    {"arm_vmrs", Outcome::Undefined},
    {"arm_vldr", Outcome::Undefined},
    {"arm_vmov_two", Outcome::Undefined},
    {"arm_neon_vadd", Outcome::Undefined},
    {"arm_neon_vld1", Outcome::Undefined},
    // Condition NV, and the coprocessors the robot does not have.
    {"arm_nv_add", Outcome::Undefined},
    {"arm_cdp", Outcome::Undefined},
    {"arm_mcr_p7", Outcome::Undefined},
    {"arm_ldc", Outcome::Undefined},
    {"arm_stc", Outcome::Undefined},
    {"arm_mrc_p15", Outcome::Undefined, Outcome::Runs, kCoprocessor},
    {"arm_mrc_p14", Outcome::Undefined, Outcome::Runs, kCoprocessor},
    // ARMv4T.
    {"arm_v4t_data", Outcome::Runs},
    {"arm_v4t_umull", Outcome::Runs},
    {"arm_v4t_smlal", Outcome::Runs},
    {"arm_v4t_swp", Outcome::Runs},
    {"arm_v4t_ldrh", Outcome::Runs},
    {"arm_v4t_strh", Outcome::Runs},
    {"arm_v4t_ldrsb", Outcome::Runs},
    {"arm_v4t_mrs", Outcome::Runs},
    {"arm_v4t_msr", Outcome::Runs},
    {"arm_v4t_bx", Outcome::Runs},
    {"arm_v4t_ldm", Outcome::Runs},
    {"arm_v4t_nop_hint", Outcome::Runs},

    // Thumb: ARMv5.
    {"thumb_blx_register", Outcome::Undefined},
    {"thumb_blx_immediate", Outcome::Undefined, Outcome::Runs, kBlxPairRuns},
    {"thumb_blx_suffix_alone", Outcome::Undefined},
    {"thumb_bkpt", Outcome::Undefined},
    // ARMv6, ARMv6T2, ARMv7.
    {"thumb_cps", Outcome::Undefined},
    {"thumb_setend", Outcome::Undefined},
    {"thumb_rev", Outcome::Undefined},
    {"thumb_rev16", Outcome::Undefined},
    {"thumb_revsh", Outcome::Undefined},
    {"thumb_sxtb", Outcome::Undefined},
    {"thumb_uxth", Outcome::Undefined},
    {"thumb_cbz", Outcome::Undefined, Outcome::Runs, kThumb2Runs},
    {"thumb_cbnz", Outcome::Undefined, Outcome::Runs, kThumb2Runs},
    {"thumb_it", Outcome::Undefined, Outcome::Runs, kThumb2Runs},
    {"thumb_nop", Outcome::Undefined, Outcome::Runs, kThumb2Runs},
    {"thumb_sev", Outcome::Undefined, Outcome::Runs, kThumb2Runs},
    {"thumb_yield", Outcome::Undefined, Outcome::UndefinedAtNext, kYieldStops},
    {"thumb_wfe", Outcome::Undefined, Outcome::UndefinedAtNext, kYieldStops},
    {"thumb_wfi", Outcome::Undefined, Outcome::Halts, kWfiWaits},
    {"thumb_nop_wide", Outcome::Undefined},  // 32-bit Thumb-2: a BL prefix without its suffix
    {"thumb_movw", Outcome::Undefined},
    {"thumb_udf", Outcome::Undefined},
    // ARMv4T.
    {"thumb_v4t_bl", Outcome::Runs},
    {"thumb_v4t_hi_registers", Outcome::Runs},
    {"thumb_v4t_push", Outcome::Runs},
    {"thumb_v4t_ldrsh", Outcome::Runs},
    {"thumb_v4t_ldmia", Outcome::Runs},
    {"thumb_v4t_branch", Outcome::Runs},
};

void PrintTo(const EngineKind &kind, std::ostream *os) { *os << kind.name; }
void PrintTo(const ClassCase &c, std::ostream *os) { *os << c.program; }

bool is_thumb(const ClassCase &c) { return std::strncmp(c.program, "thumb_", 6) == 0; }

std::string program(const ClassCase &c) { return std::string(SIM_PROGRAM_DIR) + "/" + c.program + ".elf"; }

RunResult run_on(const EngineKind &kind, const ClassCase &c) {
    RobotModel model{ModelConfig{}};
    EngineConfig config;
    config.max_instructions = 10'000;
    const std::unique_ptr<ArmEngine> engine = kind.make(model, config);
    engine->load_file(program(c));
    return engine->run();
}

// The filter's answer for the program's instruction under test, read from its image.
bool filter_defined(const ClassCase &c) {
    const ProgramImage image = load_image_file(program(c));
    const uint32_t at = is_thumb(c) ? kThumbAt : kArmAt;
    for (const ImageSegment &s : image.segments) {
        if (at < s.address || at + 4 > s.address + s.bytes.size()) continue;
        const uint8_t *p = s.bytes.data() + (at - s.address);
        if (!is_thumb(c)) return armv4t_arm_defined(p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24);
        return armv4t_thumb_pair_defined(static_cast<uint16_t>(p[0] | p[1] << 8), static_cast<uint16_t>(p[2] | p[3] << 8));
    }
    ADD_FAILURE() << c.program << ": no instruction at " << hex32(at);
    return true;
}

// What a run ends with, for an outcome: the stop, the fault and its pc, the instructions completed.
struct Expected {
    StopReason reason;
    FaultKind fault = FaultKind::None;
    std::optional<uint32_t> pc = std::nullopt;
    std::optional<uint64_t> instructions = std::nullopt;
};

Expected expected_of(const ClassCase &c, Outcome outcome) {
    const bool thumb = is_thumb(c);
    const uint32_t at = thumb ? kThumbAt : kArmAt;
    switch (outcome) {
    case Outcome::Undefined:
        return {StopReason::GuestFault, FaultKind::UndefinedInstruction, at, thumb ? kThumbPreamble : kArmPreamble};
    case Outcome::UndefinedAtNext:
        return {StopReason::GuestFault, FaultKind::UndefinedInstruction, at + (thumb ? 2 : 4), std::nullopt};
    case Outcome::Halts: return {StopReason::HostError, FaultKind::None};
    case Outcome::Runs:
    case Outcome::Skipped: break;
    }
    return {StopReason::Exit, FaultKind::None};
}

void expect_outcome(const RunResult &r, const ClassCase &c, Outcome outcome) {
    const Expected e = expected_of(c, outcome);
    const std::string report = format_report(r);
    EXPECT_EQ(r.reason, e.reason) << report;
    EXPECT_EQ(r.fault, e.fault) << report;
    if (e.pc) {
        EXPECT_EQ(r.pc, *e.pc) << report;
    }
    if (e.instructions) {
        EXPECT_EQ(r.instructions, *e.instructions) << report;
    }
    if (e.fault == FaultKind::UndefinedInstruction) {
        EXPECT_THAT(report, HasSubstr("guest fault: undefined instruction"));
        EXPECT_THAT(report, HasSubstr("pc " + hex32(*e.pc)));
    }
}

class InstructionClass : public ::testing::TestWithParam<std::tuple<EngineKind, ClassCase>> {};

TEST_P(InstructionClass, ReportsAsTheRobotsCore) {
    const auto &[kind, c] = GetParam();
    const bool reference = std::strcmp(kind.name, kReference.name) == 0;
    SCOPED_TRACE(reference && c.reference ? c.why : "");
    expect_outcome(run_on(kind, c), c, reference && c.reference ? *c.reference : c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Programs, InstructionClass, ::testing::Combine(::testing::ValuesIn(kEngines), ::testing::ValuesIn(kCases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).program;
                         });

class InstructionClassFilter : public ::testing::TestWithParam<ClassCase> {};

// The filter says undefined exactly where the reference faults, but for the condition (the filter
// judges the encoding) and the reference's departures from an ARMv4T core.
TEST_P(InstructionClassFilter, AgreesWithTheReference) {
    const ClassCase &c = GetParam();
    const bool defined = filter_defined(c);
    EXPECT_EQ(defined, c.outcome == Outcome::Runs);
    const RunResult r = run_on(kReference, c);
    const bool faulted_here = r.reason == StopReason::GuestFault && r.fault == FaultKind::UndefinedInstruction &&
                              r.pc == (is_thumb(c) ? kThumbAt : kArmAt);
    if (c.reference || c.outcome == Outcome::Skipped) {
        EXPECT_FALSE(faulted_here) << c.why;
    } else {
        EXPECT_EQ(!defined, faulted_here) << format_report(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, InstructionClassFilter, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.program); });

}  // namespace
