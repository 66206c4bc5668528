// The runtime's service stubs answered at their entry: found exactly, answered exactly as the swi
// would have been, and the emulator's store path (whose locking the engine replaces) still
// notices code that is overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <set>
#include <utility>
#include <vector>

#include "engine.h"
#include "service_stubs.h"
#include "unicorn_store_path.h"

using namespace steerwell::sim;

namespace {

// Checks the recognition of service stubs and the two ways of answering them. Hand-built word
// sequences show which patterns the finder accepts, and images show where stubs are looked for.
// Then the same program runs once with stubs answered at their entry and once through the swi,
// while an observer copies every service call into a list, and the two lists must match call by
// call. The last tests turn to the emulator's store path, whose choice between replacement and
// library is a switch outside any engine, so a test that changes it must put it back.
constexpr uint32_t kBase = 0x200000;

// stmfd sp!, {r0-r3, lr}; mov r2, sp; mov r1, #imm; ldr r3, [pc, #off]; swi gate; ldmfd ...
std::vector<uint32_t> stub_words(uint32_t mov_low12, uint32_t gate, uint32_t ldr_offset = 0x100) {
    // The variable fields are ORed into fixed encodings, so arguments must fit their fields: 12
    // bits for the mov operand (4 of rotation, 8 of value), 12 for the load offset, 24 for the
    // gate. The six words take 24 bytes.
    return {0xE92D400F, 0xE1A0200D, 0xE3A01000 | mov_low12, 0xE59F3000 | ldr_offset, 0xEF000000 | gate, 0xE8BD900E};
}

// Lays the words out in the host's byte order, which is the guest's on a little-endian host. The
// leading zero bytes push the words off their natural alignment.
std::vector<uint8_t> bytes_of(const std::vector<uint32_t> &words, size_t lead = 0) {
    std::vector<uint8_t> bytes(lead, 0);
    for (uint32_t w : words) {
        uint8_t b[4];
        std::memcpy(b, &w, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

TEST(ServiceStubs, OnlyTheExactSequenceIsAStub) {
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        // With 0 here the remaining fields are not looked at.
        size_t found;
        uint32_t gate = 0, number = 0;
        // The guard comes either from a literal, given here by its address, or from an immediate
        // held in the next field. When there is a literal, the immediate stays 0.
        std::optional<uint32_t> literal = std::nullopt;
        uint32_t immediate = 0;
    };
    // Swaps one word of an otherwise valid stub for service 4, so a rejected row is rejected for
    // that word alone.
    auto with = [](size_t i, uint32_t word) {
        auto w = stub_words(4, 0xF0);
        w[i] = word;
        return w;
    };
    // The pc reads 8 ahead of the executing instruction. The load is at offset 12, so offset 0x100
    // gives 0x200000 + 12 + 8 + 0x100 = 0x200114, and the load with a negative offset gives
    // 0x200014 - 0x10 = 0x200004. A mov operand's top 4 bits are half the rotation: 0xC01 is 1
    // rotated right by 24, which is 0x100, and 0x42A is 0x2A rotated right by 8, which is
    // 0x2A000000.
    std::vector<Case> cases = {
        {"a general-gate stub", stub_words(26, 0xF0), 1, 0xF0, 26, kBase + 12 + 8 + 0x100},
        {"an audio-gate stub", stub_words(3, 0xF1), 1, 0xF1, 3, kBase + 12 + 8 + 0x100},
        {"a rotated immediate: 1 ror 24", stub_words(0xC01, 0xF0), 1, 0xF0, 0x100, kBase + 12 + 8 + 0x100},
        {"a literal behind the pc", with(3, 0xE51F3010), 1, 0xF0, 4, kBase + 12 + 8 - 0x10},
        {"guard mov r3, #42", with(3, 0xE3A0302A), 1, 0xF0, 4, std::nullopt, 42},
        {"guard mov r3, #0x2A000000", with(3, 0xE3A0342A), 1, 0xF0, 4, std::nullopt, 0x2A000000},
        {"guard mvn r3, #0", with(3, 0xE3E03000), 1, 0xF0, 4, std::nullopt, 0xFFFFFFFF},
        {"guard from another register", with(3, 0xE1A03004), 0},
        {"guard into another register", with(3, 0xE3A0402A), 0},
        {"guard loaded from r4", with(3, 0xE5943000), 0},
        {"another swi", stub_words(4, 0x12), 0},
        {"another return", with(5, 0xE8BD800E), 0},
        {"another push", with(0, 0xE92D4000), 0},
        {"r1 from a register", with(2, 0xE1A01004), 0},
        {"cut short", [] { auto w = stub_words(4, 0xF0); w.pop_back(); return w; }(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = find_service_stubs(kBase, bytes_of(c.words));
        // A wrong count ends the test before found[0] is read from a list that may be empty.
        ASSERT_EQ(found.size(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(found[0].address, kBase);
        EXPECT_EQ(found[0].gate, c.gate);
        EXPECT_EQ(found[0].number, c.number);
        EXPECT_EQ(found[0].guard_literal, c.literal);
        EXPECT_EQ(found[0].guard_immediate, c.immediate);
    }
}

TEST(ServiceStubs, StubsAreFoundOnWordsOnlyAndBackToBack) {
    auto words = stub_words(8, 0xF0);
    const auto second = stub_words(9, 0xF0);
    words.insert(words.end(), second.begin(), second.end());
    const auto found = find_service_stubs(kBase, bytes_of(words));
    ASSERT_EQ(found.size(), 2u);
    // The second stub starts right behind the first one's six words, so the search must not skip
    // anything after a match.
    EXPECT_EQ(found[1].address, kBase + 24);
    EXPECT_EQ(found[1].number, 9u);
    // Two bytes in, the words no longer sit on word addresses.
    EXPECT_TRUE(find_service_stubs(kBase, bytes_of(words, 2)).empty());
    // The same bytes, now based two lower, put the first word at 0x200000 again. What counts is
    // the guest address, not the offset in the buffer.
    EXPECT_EQ(find_service_stubs(kBase - 2, bytes_of(words, 2)).size(), 2u);
}

TEST(ServiceStubs, TheShippedImageHasOneStubPerServiceUnderItsSymbol) {
    const auto image = load_image_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf");
    const ImageStubs stubs = find_image_stubs(image);
    EXPECT_EQ(stubs.source, StubSource::Symbols);
    std::set<std::pair<uint32_t, uint32_t>> found;
    for (const ServiceStub &s : stubs.stubs) {
        // The insertion reports false for a pair already present, which is how a second stub for
        // the same service shows up.
        EXPECT_TRUE(found.insert({s.gate, s.number}).second) << "twice: " << s.gate << " " << s.number;
    }
    std::set<std::pair<uint32_t, uint32_t>> services;
// The included list is expanded with these two macros: a row for a service adds its gate and
// number to the set, and a row that is only a number expands to nothing, since no stub is expected
// for it.
#define OSAPI_SERVICE(gate, number, name, constant, params, args) services.insert({gate, number});
#define OSAPI_NUMBER(gate, number, constant)
#include "osapi_services.def"
#undef OSAPI_SERVICE
#undef OSAPI_NUMBER
    // Comparing whole sets catches a service without a stub as well as a stub that belongs to no
    // service.
    EXPECT_EQ(found, services);
}

// The shipped app with a motion key held: every call, answered at the stub or through the swi.
std::vector<ServiceCall> shipped_app_calls(bool answer_stubs, RunResult &result) {
    ModelConfig model_config;
    model_config.key_bits = 64;
    RobotModel model(model_config);
    EngineConfig config;
    config.answer_stubs = answer_stubs;
    // The app is stopped by this limit of 30 ms of simulated time, and the callers check that this
    // was the reason.
    config.max_time_ns = 30'000'000;
    Engine engine(model, config);
    std::vector<ServiceCall> calls;
    // The observer fills the local list while run() is going on. The run's result goes out through
    // the parameter because the list is the return value.
    engine.set_call_observer([&calls](const ServiceCall &c) { calls.push_back(c); });
    engine.load_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf");
    result = engine.run();
    return calls;
}

TEST(ServiceStubs, AnsweredAtTheStubEqualsTheTrap) {
    RunResult direct, trapped;
    const auto a = shipped_app_calls(true, direct);
    const auto b = shipped_app_calls(false, trapped);
    // If either run ended for another reason, the lists would cover different stretches and could
    // not be compared.
    ASSERT_EQ(direct.reason, StopReason::TimeLimit) << format_report(direct);
    ASSERT_EQ(trapped.reason, StopReason::TimeLimit) << format_report(trapped);
    // Two nearly empty lists would also be equal, so a minimum length is required first.
    ASSERT_GT(a.size(), 1000u);
    ASSERT_EQ(a.size(), b.size());
    // The loop stops at the first difference, because once the runs part every later call may
    // differ too.
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(a[i].gate, b[i].gate);
        ASSERT_EQ(a[i].number, b[i].number);
        ASSERT_EQ(a[i].args, b[i].args);
        ASSERT_EQ(a[i].guard, b[i].guard);
        // Count and time must match although the direct answer does not execute the stub up to its
        // swi: it has to charge for those instructions as if they had run.
        ASSERT_EQ(a[i].instructions, b[i].instructions);
        ASSERT_EQ(a[i].time_ns, b[i].time_ns);
        ASSERT_EQ(a[i].result, b[i].result);
    }
    // The limit stops both at a block boundary; the trap splits a stub in two blocks, the direct
    // answer does not, so the last stop may fall up to one stub apart.
    EXPECT_LE(std::max(direct.instructions, trapped.instructions) - std::min(direct.instructions, trapped.instructions),
              kStubWords);
}

TEST(ServiceStubs, AStubsWrongGuardWordIsStillAFault) {
    RobotModel model;
    EngineConfig config;
    // Flipping the lowest bit makes the engine expect a word that the image's stubs do not carry.
    config.guard_word = STEERWELL_GUARD_WORD ^ 1;
    Engine engine(model, config);
    engine.load_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf");
    const RunResult r = engine.run();
    EXPECT_EQ(r.reason, StopReason::GuestFault);
    EXPECT_EQ(r.fault, FaultKind::WrongGuardWord) << format_report(r);
    // The guard is checked before the call is counted, so the very first stub ends the run with a
    // count of zero.
    EXPECT_EQ(r.service_calls, 0u);
}

// The program of programs/stubs.S in one of its builds: where its stubs come from, and its calls.
struct StubProgram {
    const char *file;
    // The guard word this build's stubs carry. The engine has to be configured with the same one,
    // or the first call faults.
    uint32_t guard;
    StubSource source;
    size_t stubs;  // recognised at load
};

// What is kept of a run after its engine is gone.
struct StubRun {
    RunResult result;
    std::vector<ServiceCall> calls;
    EngineSpeedups speedups;
};

// The guard is what the engine expects, independent of what the file was built with, so a caller
// can provoke a mismatch on purpose.
StubRun run_stub_program(const std::string &file, uint32_t guard, bool answer_stubs) {
    RobotModel model;
    EngineConfig config;
    config.guard_word = guard;
    config.answer_stubs = answer_stubs;
    Engine engine(model, config);
    StubRun run;
    engine.set_call_observer([&run](const ServiceCall &c) { run.calls.push_back(c); });
    engine.load_file(std::string(SIM_PROGRAM_DIR) + "/" + file);
    run.result = engine.run();
    // Taken after the run, so that it includes stubs dropped while the program was executing.
    run.speedups = engine.speedups();
    return run;
}

TEST(ServiceStubs, StubsComeFromSymbolsOrReachedCodeNeverFromDataAndAreForgottenWhenWrittenOver) {
    // With symbols three stubs are known at load, without them two. The list of calls expected
    // below is the same for all six builds, so a stub that was not recognised must still be
    // answered through its swi.
    const StubProgram programs[] = {
        {"stubs_default.elf", STEERWELL_GUARD_WORD, StubSource::Symbols, 3},
        {"stubs_default_stripped.elf", STEERWELL_GUARD_WORD, StubSource::Code, 2},
        {"stubs_default.bin", STEERWELL_GUARD_WORD, StubSource::Code, 2},
        {"stubs_small.elf", 0x2A, StubSource::Symbols, 3},
        {"stubs_small_stripped.elf", 0x2A, StubSource::Code, 2},
        {"stubs_small.bin", 0x2A, StubSource::Code, 2},
    };
    for (const StubProgram &p : programs) {
        SCOPED_TRACE(p.file);
        const auto image = load_image_file(std::string(SIM_PROGRAM_DIR) + "/" + p.file);
        const ImageStubs found = find_image_stubs(image);
        EXPECT_EQ(found.source, p.source);
        ASSERT_EQ(found.stubs.size(), p.stubs);
        for (const ServiceStub &s : found.stubs) {
            // The small guard word is an immediate, the default one a literal.
            EXPECT_EQ(s.guard_literal.has_value(), p.guard != 0x2A);
            EXPECT_EQ(s.guard_immediate, p.guard == 0x2A ? 0x2Au : 0u);
        }

        // Both runs load the same file with the right guard and differ only in how stubs are
        // answered.
        const StubRun fast = run_stub_program(p.file, p.guard, true), trapped = run_stub_program(p.file, p.guard, false);
        ASSERT_EQ(fast.result.reason, StopReason::Exit) << format_report(fast.result);
        ASSERT_EQ(trapped.result.reason, StopReason::Exit) << format_report(trapped.result);
        EXPECT_EQ(fast.result.instructions, trapped.result.instructions);
        // The number stays at what was found at load even after one stub has been written over.
        // The loss is counted separately.
        EXPECT_EQ(fast.speedups.stubs, p.stubs);
        EXPECT_EQ(fast.speedups.stubs_written_over, 1u);  // SetRCIcon, by the program's store
        EXPECT_TRUE(fast.speedups.stub_fast_path);
        EXPECT_FALSE(trapped.speedups.stub_fast_path);
        // SetRCIcon(0x11); SetRCIcon(data word 4, a swi, unchanged); GetCtrlStatus through a
        // pointer; the stub rewritten to GetCtrlStatus, called, then with its own swi read back
        // as the argument; Exit.
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {26, 0x11}, {26, 0xEF0000F0}, {8, 0x22}, {8, 0x33}, {8, 0xEF0000F0}, {3, 0}};
        // Both lengths are checked before the loop indexes the lists.
        ASSERT_EQ(fast.calls.size(), expected.size());
        ASSERT_EQ(trapped.calls.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(fast.calls[i].number, expected[i].first);
            // Service 3 is the exit, for which no particular argument is expected. The comparison
            // of the two runs below still covers it.
            if (expected[i].first != 3) {
                EXPECT_EQ(fast.calls[i].args[0], expected[i].second);
            }
            // The remaining checks hold the two ways of answering against each other, including
            // arguments the table does not name.
            EXPECT_EQ(fast.calls[i].args, trapped.calls[i].args);
            EXPECT_EQ(fast.calls[i].guard, p.guard);
            EXPECT_EQ(fast.calls[i].instructions, trapped.calls[i].instructions);
            EXPECT_EQ(fast.calls[i].result, trapped.calls[i].result);
        }
    }
}

TEST(ServiceStubs, AStubThatAServiceWritesOverIsForgottenToo) {
    // What a service does when it writes guest RAM (a file read into the stubs, say): the same
    // store as the program's own, before the program runs.
    const auto image = load_image_file(std::string(SIM_PROGRAM_DIR) + "/stubs_default.elf");
    const ImageStubs found = find_image_stubs(image);
    const auto set_rc_icon = std::find_if(found.stubs.begin(), found.stubs.end(), [](const ServiceStub &s) { return s.number == 26; });
    // The iterator is dereferenced below, which is only valid if the stub was found.
    ASSERT_NE(set_rc_icon, found.stubs.end());
    RobotModel model;
    Engine engine(model);
    std::vector<ServiceCall> calls;
    engine.set_call_observer([&calls](const ServiceCall &c) { calls.push_back(c); });
    // The same image object that was searched is loaded, so the stub addresses found above apply
    // to the engine's memory.
    engine.load(image);
    const uint32_t get_ctrl_status = 0xE3A01008;  // mov r1, #8
    // Offset 8 is the stub's third word, the one that puts the service number in r1. The stub
    // turns from service 26 into service 8 while its other words stay as they were.
    ASSERT_TRUE(engine.memory().write(set_rc_icon->address + 8, &get_ctrl_status, 4));
    uint32_t trap = 0;
    // Overwriting one word must undo the engine's change in another: the word at the trap offset
    // has to be the original swi, or the altered stub could not be answered by trapping.
    ASSERT_TRUE(engine.memory().read(set_rc_icon->address + kStubTrapOffset, &trap, 4));
    EXPECT_EQ(trap, 0xEF0000F0u);  // the swi again, not the replacement
    const RunResult r = engine.run();
    ASSERT_EQ(r.reason, StopReason::Exit) << format_report(r);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].number, 8u);  // answered as the words now say, through the trap
    EXPECT_EQ(calls[0].args[0], 0x11u);
    EXPECT_EQ(engine.speedups().stubs_written_over, 1u);
}

TEST(ServiceStubs, ASmallGuardWordInTheStubIsCheckedLikeALiteral) {
    // The file's stubs carry 0x2A while the engine expects the default word, so the immediate form
    // must lead to the same fault as a wrong literal.
    const StubRun run = run_stub_program("stubs_small.elf", STEERWELL_GUARD_WORD, true);
    EXPECT_EQ(run.result.reason, StopReason::GuestFault);
    EXPECT_EQ(run.result.fault, FaultKind::WrongGuardWord) << format_report(run.result);
    EXPECT_EQ(run.result.service_calls, 0u);
}

TEST(ServiceStubs, SymbolsOfOtherServicesOrOutsideCodeAreNoStubs) {
    auto image = load_image_file(std::string(SIM_PROGRAM_DIR) + "/stubs_default.elf");
    // Searches afresh on every use. An iterator kept from before the push_back calls below could
    // be left dangling when the vector grows.
    const auto named = [&](const char *name) {
        return std::find_if(image.functions.begin(), image.functions.end(), [&](const ImageSymbol &s) { return s.name == name; });
    };
    ASSERT_NE(named("OSAPI_Exit"), image.functions.end());
    ASSERT_NE(named("OSAPI_GetCtrlStatus"), image.functions.end());
    const uint32_t data_stub = image.segments.back().address;
    // The stub behind this symbol still makes service 3, so name and code disagree and it must be
    // left out.
    named("OSAPI_Exit")->name = "OSAPI_Sleep";                  // a symbol whose stub makes another service
    // Setting bit 0 marks the address as Thumb, while the stub is made of ARM words.
    named("OSAPI_GetCtrlStatus")->address |= 1;                  // a Thumb address
    // A second symbol with the name of the real stub, which stays in the list with its right
    // address. The name alone must not be enough.
    image.functions.push_back({"OSAPI_SetRCIcon", data_stub, 24});  // the stub-shaped data
    image.functions.push_back({"OSAPI_NoSuchService", data_stub, 24});
    const ImageStubs found = find_image_stubs(image);
    EXPECT_EQ(found.source, StubSource::Symbols);
    // Of the three genuine stubs two were spoiled above and neither added symbol counts, which
    // leaves service 26 at its address in the code.
    ASSERT_EQ(found.stubs.size(), 1u);
    EXPECT_EQ(found.stubs[0].number, 26u);
    EXPECT_NE(found.stubs[0].address, data_stub);
}

TEST(UnicornStorePath, TheLockFreeStorePathIsInEffectAndOverwrittenCodeStillRunsNew) {
    EXPECT_TRUE(unicorn_store_path_status().replaced);
    EXPECT_EQ(unicorn_store_path_status().problem, "");
    RobotModel model;
    Engine engine(model);
    std::vector<ServiceCall> calls;
    engine.set_call_observer([&calls](const ServiceCall &c) { calls.push_back(c); });
    engine.load_file(std::string(SIM_PROGRAM_DIR) + "/code_rewritten.elf");
    const RunResult r = engine.run();
    ASSERT_EQ(r.reason, StopReason::Exit) << format_report(r);
    ASSERT_EQ(calls.size(), 2u);
    // The first call must carry the argument set by the rewritten instructions. Code translated
    // before the store and run again would show up here.
    EXPECT_EQ(calls[0].args[0], 2u);
}

}  // namespace

namespace {

TEST(UnicornStorePath, TheCheckKeepsTheReplacementOnlyWhenItIsReachedAndRewrittenCodeRunsNew) {
    struct Case {
        // The inputs of the decision: whether the replacement was reached, whether rewritten code
        // ran as new, and whether the library's own functions were found to fall back on.
        bool reached, ran, library_found;
        // The two answers are independent: the last row keeps the replacement and reports a
        // problem as well.
        bool replaced, problem;
    };
    const Case cases[] = {
        {true, true, true, true, false},
        {true, true, false, true, false},
        {false, true, true, false, true},    // the library keeps its own path
        {false, false, true, false, true},
        {true, false, true, false, true},    // handed on to the library's own functions
        {true, false, false, true, true},    // nothing to fall back on: said, and kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reached << c.ran << c.library_found);
        // The decision depends only on these values, so combinations that the running process does
        // not show can be tested too.
        const StorePathStatus s = decide_store_path({c.reached, c.ran}, c.library_found);
        EXPECT_EQ(s.replaced, c.replaced);
        EXPECT_EQ(!s.problem.empty(), c.problem);
    }
    // After the table, the real probe has to give the good combination in this process.
    const StorePathProbe probe = probe_store_path();
    EXPECT_TRUE(probe.replacement_reached);
    EXPECT_TRUE(probe.rewritten_code_ran);
}

TEST(UnicornStorePath, HandedOnToTheLibraryTheRunIsTheSame) {
    RunResult replaced_result, library_result;
    // This run has to come before the switch, so that it uses the replacement.
    const auto replaced = shipped_app_calls(true, replaced_result);
    // If the switch did not take effect, both runs would use the same path and their agreement
    // would prove nothing.
    ASSERT_TRUE(unicorn_store_path_use_library(true));
    const auto library = shipped_app_calls(true, library_result);
    RobotModel model;
    // Overwritten code is run as well while the library's path is in use, since the app's calls
    // alone need not involve any.
    Engine engine(model);
    engine.load_file(std::string(SIM_PROGRAM_DIR) + "/code_rewritten.elf");
    const RunResult rewritten = engine.run();
    // Switched back before the first check, because a failed ASSERT leaves the function at once
    // and would keep later tests in this process on the library's path.
    unicorn_store_path_use_library(false);
    EXPECT_EQ(rewritten.reason, StopReason::Exit) << format_report(rewritten);
    EXPECT_EQ(replaced_result.instructions, library_result.instructions);
    ASSERT_EQ(replaced.size(), library.size());
    for (size_t i = 0; i < replaced.size(); ++i) ASSERT_EQ(replaced[i].args, library[i].args) << i;
}

}  // namespace
