// The runtime's service stubs answered at their entry: found exactly, answered exactly as the swi
// would have been, and the emulator's store path (whose locking the engine replaces) still
// notices code that is overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "engine.h"
#include "service_stubs.h"
#include "unicorn_store_path.h"

using namespace steerwell::sim;

namespace {

constexpr uint32_t kBase = 0x200000;

// stmfd sp!, {r0-r3, lr}; mov r2, sp; mov r1, #imm; ldr r3, [pc, #off]; swi gate; ldmfd ...
std::vector<uint32_t> stub_words(uint32_t mov_low12, uint32_t gate, uint32_t ldr_offset = 0x100) {
    return {0xE92D400F, 0xE1A0200D, 0xE3A01000 | mov_low12, 0xE59F3000 | ldr_offset, 0xEF000000 | gate, 0xE8BD900E};
}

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
        size_t found;
        uint32_t gate = 0, number = 0;
    };
    std::vector<Case> cases = {
        {"a general-gate stub", stub_words(26, 0xF0), 1, 0xF0, 26},
        {"an audio-gate stub", stub_words(3, 0xF1), 1, 0xF1, 3},
        {"a rotated immediate: 1 ror 24", stub_words(0xC01, 0xF0), 1, 0xF0, 0x100},
        {"another swi", stub_words(4, 0x12), 0},
        {"another return", [] { auto w = stub_words(4, 0xF0); w[5] = 0xE8BD800E; return w; }(), 0},
        {"another push", [] { auto w = stub_words(4, 0xF0); w[0] = 0xE92D4000; return w; }(), 0},
        {"r1 from a register", [] { auto w = stub_words(4, 0xF0); w[2] = 0xE1A01004; return w; }(), 0},
        {"cut short", [] { auto w = stub_words(4, 0xF0); w.pop_back(); return w; }(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = find_service_stubs(kBase, bytes_of(c.words));
        ASSERT_EQ(found.size(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(found[0].address, kBase);
        EXPECT_EQ(found[0].gate, c.gate);
        EXPECT_EQ(found[0].number, c.number);
        EXPECT_EQ(found[0].guard_literal, kBase + 12 + 8 + 0x100);
    }
}

TEST(ServiceStubs, StubsAreFoundOnWordsOnlyAndBackToBack) {
    auto words = stub_words(8, 0xF0);
    const auto second = stub_words(9, 0xF0);
    words.insert(words.end(), second.begin(), second.end());
    const auto found = find_service_stubs(kBase, bytes_of(words));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].address, kBase + 24);
    EXPECT_EQ(found[1].number, 9u);
    // Two bytes in, the words no longer sit on word addresses.
    EXPECT_TRUE(find_service_stubs(kBase, bytes_of(words, 2)).empty());
    EXPECT_EQ(find_service_stubs(kBase - 2, bytes_of(words, 2)).size(), 2u);
}

TEST(ServiceStubs, TheShippedImageHasOneStubPerService) {
    const auto image = load_image_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf");
    std::set<std::pair<uint32_t, uint32_t>> found;
    for (const ImageSegment &seg : image.segments) {
        for (const ServiceStub &s : find_service_stubs(seg.address, seg.bytes)) {
            EXPECT_TRUE(found.insert({s.gate, s.number}).second) << "twice: " << s.gate << " " << s.number;
        }
    }
    std::set<std::pair<uint32_t, uint32_t>> services;
#define OSAPI_SERVICE(gate, number, name, constant, params, args) services.insert({gate, number});
#define OSAPI_NUMBER(gate, number, constant)
#include "osapi_services.def"
#undef OSAPI_SERVICE
#undef OSAPI_NUMBER
    EXPECT_EQ(found, services);
}

// The shipped app with a motion key held: every call, answered at the stub or through the swi.
std::vector<ServiceCall> shipped_app_calls(bool answer_stubs, RunResult &result) {
    ModelConfig model_config;
    model_config.key_bits = 64;
    RobotModel model(model_config);
    EngineConfig config;
    config.answer_stubs = answer_stubs;
    config.max_time_ns = 30'000'000;
    Engine engine(model, config);
    std::vector<ServiceCall> calls;
    engine.set_call_observer([&calls](const ServiceCall &c) { calls.push_back(c); });
    engine.load_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf");
    result = engine.run();
    return calls;
}

TEST(ServiceStubs, AnsweredAtTheStubEqualsTheTrap) {
    RunResult direct, trapped;
    const auto a = shipped_app_calls(true, direct);
    const auto b = shipped_app_calls(false, trapped);
    ASSERT_EQ(direct.reason, StopReason::TimeLimit) << format_report(direct);
    ASSERT_EQ(trapped.reason, StopReason::TimeLimit) << format_report(trapped);
    ASSERT_GT(a.size(), 1000u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(a[i].gate, b[i].gate);
        ASSERT_EQ(a[i].number, b[i].number);
        ASSERT_EQ(a[i].args, b[i].args);
        ASSERT_EQ(a[i].guard, b[i].guard);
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
    config.guard_word = STEERWELL_GUARD_WORD ^ 1;
    Engine engine(model, config);
    engine.load_file(std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / "RemappedControls/Steerwell.elf");
    const RunResult r = engine.run();
    EXPECT_EQ(r.reason, StopReason::GuestFault);
    EXPECT_EQ(r.fault, FaultKind::WrongGuardWord) << format_report(r);
    EXPECT_EQ(r.service_calls, 0u);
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
    EXPECT_EQ(calls[0].args[0], 2u);
}

}  // namespace
