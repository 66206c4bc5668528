// The ARM engines on tiny ARM programs (programs/*.S): service traps, faults, limits. Every test
// runs on the JIT and on the reference; where they differ by design, the table says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "engine_kinds.h"
#include "text_format.h"

using namespace steerwell::sim;
using ::testing::HasSubstr;

namespace {

std::string program(const std::string &name) { return std::string(SIM_PROGRAM_DIR) + "/" + name; }

// The model keeps a pointer to the trace, so the trace is declared first: members are destroyed in
// reverse order and the model goes before it.
struct ProgramRun {
    TraceRecorder trace;
    std::unique_ptr<RobotModel> model;
    std::vector<ServiceCall> calls;
    RunResult result;
};

// The result lives on the heap so that the trace keeps its address when the run is handed to the
// caller. The engine itself ends with this function; what tests look at afterwards is the model,
// the trace, the recorded calls and the result.
std::unique_ptr<ProgramRun> run_program(ArmEngineKind kind, const std::string &name, EngineConfig engine_config = {},
                                 ModelConfig model_config = {}) {
    auto run = std::make_unique<ProgramRun>();
    run->model = std::make_unique<RobotModel>(model_config);
    run->model->set_trace(&run->trace);
    auto engine = make_arm_engine(kind, *run->model, engine_config);
    // The observer refers to the local run, which holds because the engine that keeps it does not
    // outlive this function. It is set before the run so that the first call is recorded too.
    engine->set_call_observer([&run](const ServiceCall &c) { run->calls.push_back(c); });
    engine->load_file(program(name));
    run->result = engine->run();
    return run;
}

class Engine : public ::testing::TestWithParam<ArmEngineKind> {
protected:
    std::unique_ptr<ProgramRun> run_program(const std::string &name, EngineConfig engine_config = {}, ModelConfig model_config = {}) {
        // The leading :: is needed: inside the class the plain name finds this member, which hides
        // the free function and takes no engine kind.
        return ::run_program(GetParam(), name, engine_config, model_config);
    }
};

}  // namespace

TEST_P(Engine, ServiceTrapsCarryTheirBlockGuardCountAndTime) {
    ModelConfig model_config;
    // These key bits come back as 0x4400, that is shifted left by eight, first as the result of
    // call 0 and then as the argument of call 1.
    model_config.key_bits = 0x44;
    const auto run = run_program("calls.elf", {}, model_config);
    ASSERT_EQ(run->result.reason, StopReason::Exit) << format_report(run->result);
    const auto &calls = run->calls;
    // The loops below index the calls by the table's rows, so a wrong count must stop the test
    // here.
    ASSERT_EQ(calls.size(), 7u);

    EXPECT_EQ(calls[0].args, (std::array<uint32_t, 4>{0x11111111, 0x22222222, 0x33333333, 0x44444444}));
    struct Expect {
        uint32_t gate, number, arg1;
        uint64_t instructions;  // up to and including the swi
    };
    // Instruction counts are running totals from the start of the program. Several rows pass on
    // what an earlier step left in r0, so a wrong service result shows up as a wrong first
    // argument one call later.
    const Expect expected[] = {
        {0xF0, 8, 0x11111111, 9},
        {0xF0, 26, 0x4400, 18},  // GetCtrlStatus's result, left in r0
        {0xF0, 4, 1000, 25},
        {0xF1, 3, 0, 31},       // Sleep's result
        {0xF0, 26, 0, 43},      // the LED port register read back: bit 0x400 cleared
        {0xF0, 26, 0, 51},      // a .bss word: zero
        {0xF0, 3, 0, 57},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].gate, expected[i].gate);
        EXPECT_EQ(calls[i].number, expected[i].number);
        EXPECT_EQ(calls[i].args[0], expected[i].arg1);
        EXPECT_EQ(calls[i].guard, STEERWELL_GUARD_WORD);
        EXPECT_EQ(calls[i].instructions, expected[i].instructions);
    }
    EXPECT_EQ(calls[0].result, 0x4400u);
    // The exit reports the address of its own swi. This holds for code that runs straight on from
    // 0x200000 at 4 bytes an instruction: the 57th is at 0x200000 + 4 * 56 = 0x2000E0.
    EXPECT_EQ(run->result.pc, 0x200000 + 4 * (calls.back().instructions - 1));

    // Virtual time: 10 ns per instruction at 100 MHz, 1 us per service call, 6 us per sleep unit.
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // Call 2 sleeps 1000 units, and a call's time is taken before its own cost is added, so
        // the 6 ms first show at call 3: 31 * 10 + 3 * 1000 + 6000000 = 6003310 ns.
        const uint64_t sleeps = i > 2 ? 1000 * 6000 : 0;
        EXPECT_EQ(calls[i].time_ns, calls[i].instructions * 10 + i * 1000 + sleeps);
    }

    EXPECT_TRUE(run->model->led_on());
    EXPECT_EQ(run->trace.of_kind("led").size(), 1u);
    const auto unimplemented = run->trace.of_kind("unimplemented");
    // The count is asserted because the next line indexes the second record.
    ASSERT_EQ(unimplemented.size(), 4u);
    EXPECT_EQ(std::get<std::string>(*unimplemented[1]->find("name")), "OSAPI_APU_IsBusy");
}

// The ELF run is the yardstick here; its own values are pinned by the test above. Equal
// instruction counts show that both images start at the same place and take the same path up to
// each call.
TEST_P(Engine, RawBinaryRunsLikeTheElf) {
    const auto elf = run_program("calls.elf");
    const auto bin = run_program("calls.bin");
    ASSERT_EQ(bin->result.reason, StopReason::Exit) << format_report(bin->result);
    ASSERT_EQ(bin->calls.size(), elf->calls.size());
    for (size_t i = 0; i < elf->calls.size(); ++i) {
        EXPECT_EQ(bin->calls[i].number, elf->calls[i].number);
        EXPECT_EQ(bin->calls[i].args, elf->calls[i].args);
        EXPECT_EQ(bin->calls[i].instructions, elf->calls[i].instructions);
    }
}

// The program name is given without its extension because it also becomes part of the test name,
// where only letters, digits and underscores are allowed.
struct FaultCase {
    const char *program;
    FaultKind kind;
    uint32_t pc;
    // Empty means that the fault has no address, and the result must then carry none either.
    std::optional<uint32_t> address;
    uint64_t instructions;  // completed before the fault
    // The JIT's count where it differs: a data fault ends its block at once, counted to the block's
    // start (jit_engine.h).
    std::optional<uint64_t> jit_instructions = std::nullopt;
};

class EngineFault : public ::testing::TestWithParam<std::tuple<FaultCase, ArmEngineKind>> {};

TEST_P(EngineFault, StopsWithPcAndAddress) {
    const auto &[c, kind] = GetParam();
    const auto run = run_program(kind, std::string(c.program) + ".elf");
    const RunResult &r = run->result;
    EXPECT_EQ(r.reason, StopReason::GuestFault) << format_report(r);
    EXPECT_EQ(r.fault, c.kind) << format_report(r);
    EXPECT_EQ(r.pc, c.pc) << format_report(r);
    EXPECT_EQ(r.fault_address, c.address) << format_report(r);
    // For unmapped_read the reference must report 2 and the JIT 0. Rows that leave the JIT count
    // out demand the same number from both engines.
    const uint64_t instructions = kind == ArmEngineKind::Jit ? c.jit_instructions.value_or(c.instructions) : c.instructions;
    EXPECT_EQ(r.instructions, instructions) << format_report(r);
    // A trap that faults, such as one with a wrong guard word or an unknown number, must not reach
    // the observer as a service call.
    EXPECT_TRUE(run->calls.empty());
    const std::string report = format_report(r);
    EXPECT_THAT(report, HasSubstr("pc " + hex32(c.pc)));
    if (c.address) {
        EXPECT_THAT(report, HasSubstr("fault address " + hex32(*c.address)));
    }
}

// The faulting instruction is not counted: in unaligned_word the pc 0x20000C is the fourth
// instruction, so 3 were completed, and the JIT gives 0 because the block began at 0x200000. In
// the two fetch rows the jump itself completed, so the pc is already the target and equals the
// fault address. RAM ends at 0x800000, the address ldm_past_ram reports.
const FaultCase kFaultCases[] = {
        FaultCase{"unmapped_read", FaultKind::UnmappedRead, 0x200008, 0x100004, 2, 0},
        FaultCase{"unmapped_write", FaultKind::UnmappedWrite, 0x200008, 0x8FFFFC, 2, 0},
        FaultCase{"ldm_past_ram", FaultKind::UnmappedRead, 0x200004, 0x800000, 1, 0},
        FaultCase{"unaligned_word", FaultKind::UnalignedAccess, 0x20000C, 0x300002, 3, 0},
        FaultCase{"unaligned_halfword_store", FaultKind::UnalignedAccess, 0x200004, 0x300003, 1, 0},
        FaultCase{"unaligned_register", FaultKind::UnalignedAccess, 0x200004, 0xFFF8400A, 1, 0},
        FaultCase{"unaligned_sound_register", FaultKind::UnalignedAccess, 0x200004, 0xFFF0A006, 1, 0},
        FaultCase{"unaligned_ring", FaultKind::UnalignedAccess, 0x200004, 0xFFE76001, 1, 0},
        FaultCase{"fetch_unmapped", FaultKind::UnmappedFetch, 0x100, 0x100, 2},
        FaultCase{"fetch_window", FaultKind::ProtectedAccess, 0xFFF84000, 0xFFF84000, 2},
        FaultCase{"wrong_guard", FaultKind::WrongGuardWord, 0x200010, std::nullopt, 4},
        FaultCase{"unknown_gate", FaultKind::UnknownGate, 0x200000, std::nullopt, 0},
        FaultCase{"unknown_service", FaultKind::UnknownService, 0x200010, std::nullopt, 4},
        FaultCase{"bad_block", FaultKind::BadServiceArgument, 0x20000C, 0x10, 3},
        FaultCase{"bad_path", FaultKind::BadServiceArgument, 0x200014, 0x100, 5},
        // ARMv5 instructions the robot's ARMv4T core lacks.
        FaultCase{"v5_clz", FaultKind::UndefinedInstruction, 0x200000, std::nullopt, 0},
        FaultCase{"v5_blx_register", FaultKind::UndefinedInstruction, 0x200000, std::nullopt, 0},
        FaultCase{"v5_blx_immediate", FaultKind::UndefinedInstruction, 0x200000, std::nullopt, 0},
        FaultCase{"v5_ldrd", FaultKind::UndefinedInstruction, 0x200004, std::nullopt, 1},
        FaultCase{"v5_qadd", FaultKind::UndefinedInstruction, 0x200000, std::nullopt, 0},
        FaultCase{"v5_smulbb", FaultKind::UndefinedInstruction, 0x200000, std::nullopt, 0},
        FaultCase{"v5_bkpt", FaultKind::UndefinedInstruction, 0x200000, std::nullopt, 0}};

// Combine pairs each fault with each engine, in the order of the fixture's tuple. The engine's
// name is appended because test names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Programs, EngineFault, ::testing::Combine(::testing::ValuesIn(kFaultCases), ::testing::ValuesIn(kArmEngineKinds)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).program) + "_" + to_string(std::get<1>(info.param));
                         });

// The counterpart of the v5 rows above: refusing the newer instructions must not take any that
// this program uses with it.
TEST_P(Engine, ArmV4TInstructionsRun) {
    const auto run = run_program("v4t_ok.elf");
    EXPECT_EQ(run->result.reason, StopReason::Exit) << format_report(run->result);
}

TEST_P(Engine, InstructionLimitStopsARunawayLoopAtABlockBoundary) {
    EngineConfig config;
    // The program never ends by itself, so without this limit the test relies on the default one.
    config.max_instructions = 1000;
    const auto run = run_program("runaway.elf", config);
    EXPECT_EQ(run->result.reason, StopReason::InstructionLimit) << format_report(run->result);
    EXPECT_EQ(run->result.instructions, 1000u);  // one instruction per block: the limit is exact
    // The loop is a single instruction that branches to itself, so the pc is still the start. No
    // service was called, and the time is the instructions alone: 1000 * 10 ns.
    EXPECT_EQ(run->result.pc, 0x200000u);
    EXPECT_EQ(run->result.time_ns, 1000u * 10);
}

TEST_P(Engine, ReportListsTheLastServiceCalls) {
    EngineConfig config;
    // Of the seven calls in calls.elf the last three stay, numbers 26, 26 and 3. The total still
    // counts all seven, while GetCtrlStatus, the very first call, must have dropped out of the
    // report.
    config.recent_calls = 3;
    const auto run = run_program("calls.elf", config);
    ASSERT_EQ(run->result.recent_calls.size(), 3u);
    EXPECT_EQ(run->result.recent_calls.back().number, 3u);
    EXPECT_EQ(run->result.service_calls, 7u);
    const std::string report = format_report(run->result);
    EXPECT_THAT(report, HasSubstr("OSAPI_Exit"));
    EXPECT_THAT(report, HasSubstr("OSAPI_SetRCIcon"));
    EXPECT_THAT(report, ::testing::Not(HasSubstr("OSAPI_GetCtrlStatus")));
}

// EngineFault is instantiated separately because its parameter is a pair of fault and engine, not
// an engine alone.
INSTANTIATE_TEST_SUITE_P(Engines, Engine, ::testing::ValuesIn(kArmEngineKinds), steerwell::sim::testing::engine_test_name);
