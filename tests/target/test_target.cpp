// The runtime as ARM code: images booted in the engine, checked on the real ARMv4T code against
// the host build of the same runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "engine.h"
#include "format_cases.h"
#include "memory_cases.h"
#include "sim_test_support.h"
#include "vexla.h"

using namespace steerwell::sim;
using steerwell::sim::testing::CardFolder;
using ::testing::ElementsAreArray;

namespace {

std::filesystem::path image(const std::string &relative) {
    return std::filesystem::path(STEERWELL_ARM_BUILD_DIR) / relative;
}

// What one boot leaves for the checks. The model is given a pointer to trace, so trace is declared
// first: members are destroyed in reverse order, and the recorder outlives the model.
struct Boot {
    TraceRecorder trace;
    std::unique_ptr<RobotModel> model;
    std::vector<ServiceCall> calls;
    RunResult result;

    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> out;
        for (const auto &c : calls) out.push_back(c.number);
        return out;
    }
};

// Runs an image to its stop and returns the record. A missing image adds a test failure and gives
// null, so each caller asserts on the result before using it.
std::unique_ptr<Boot> boot(const std::string &relative, const CardFolder &card) {
    const auto path = image(relative);
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << "no image " << path << ": build the arm tree (STEERWELL_ARM_BUILD_DIR) first";
        return nullptr;
    }
    // On the heap, so the address of trace handed to the model stays good when the Boot is
    // returned.
    auto b = std::make_unique<Boot>();
    ModelConfig config;
    config.card_folder = card.path();
    b->model = std::make_unique<RobotModel>(config);
    b->model->set_trace(&b->trace);
    Engine engine(*b->model);
    // Set before the run, so the list holds the calls from the first one on. The lambda refers to
    // the local b, which is enough because the engine is local too.
    engine.set_call_observer([&b](const ServiceCall &c) { b->calls.push_back(c); });
    engine.load_file(path);
    b->result = engine.run();
    return b;
}

// One log line through the host build's kprintf, cut as Log cuts it.
std::string host_line(const char *fmt, ...) {
    // Room for the whole uncut line: the "%300d" case needs 300 characters before the cut.
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    const int n = kprintf(buffer, fmt, args);
    va_end(args);
    // The length comes from kprintf's return value, capped at PXR_LOG_LINE_SIZE - 1: 300
    // characters become 255, and "-5" keeps its 2.
    return std::string(buffer, static_cast<size_t>(std::min(n, PXR_LOG_LINE_SIZE - 1)));
}

// An empty line still gives "\r\n", which the empty format case relies on.
std::string crlf_lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines) out += l + "\r\n";
    return out;
}

}  // namespace

TEST(Target, LifecycleRunsStartRunEndThenClosesTheLogFreesTheOverlayAndExits) {
    CardFolder card;
    // Leftover text from before the boot: the exact comparison of the log below fails if any of it
    // survives.
    card.put("Test/Vexla.log", "a log of an earlier run\r\n");
    const auto b = boot("tests/target/images/lifecycle_app.elf", card);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->result.reason, StopReason::Exit) << format_report(b->result);

    // One logged line costs three calls: the text, the line end, then a flush.
    const std::vector<uint32_t> line = {OSAPI_FS_FILEWRITE, OSAPI_FS_FILEWRITE, OSAPI_FS_FILEFLUSH};
    // The first Log also opens the file system and replaces the old file, so these four calls come
    // once, ahead of the first line. With 3 calls for each of 3 hooks, indices 4 to 12 are the
    // lines and 13 is the close.
    std::vector<uint32_t> expected = {OSAPI_FS_OPEN, OSAPI_FS_FILEDELETE, OSAPI_FS_FILECREATE, OSAPI_FS_FILEOPEN};
    for (int hook = 0; hook < 3; ++hook) expected.insert(expected.end(), line.begin(), line.end());
    expected.insert(expected.end(), {OSAPI_FS_FILECLOSE, OSAPI_FREEYUVPROC, OSAPI_EXIT});
    EXPECT_THAT(b->numbers(), ElementsAreArray(expected));
    for (const auto &c : b->calls) EXPECT_EQ(c.gate, uint32_t{OSAPI_GATE_GENERAL});

    // The log's handle is the one the open returned; each line is the text, then "\r\n".
    const uint32_t handle = b->calls[3].result;
    EXPECT_EQ(b->calls[4].args[0], handle);
    EXPECT_EQ(b->calls[4].args[2], 5u);  // "Start"
    EXPECT_EQ(b->calls[5].args[2], 2u);
    EXPECT_EQ(b->calls[13].args[0], handle);  // FileClose
    EXPECT_EQ(card.get("Test/Vexla.log"), "Start\r\nRun\r\nEnd\r\n");
    EXPECT_EQ(b->model->card().open_handles(), 0);
}

TEST(Target, TeardownWithTheLogNeverOpenedMakesNoFileCall) {
    CardFolder card;
    const auto b = boot("tests/target/images/quiet_app.elf", card);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->result.reason, StopReason::Exit) << format_report(b->result);
    // The list must match exactly, so a single file call, even a close, fails the test.
    EXPECT_THAT(b->numbers(), ElementsAreArray({uint32_t{OSAPI_FREEYUVPROC}, uint32_t{OSAPI_EXIT}}));
}

TEST(Target, FormatterOnArmMatchesTheHostBuild) {
    CardFolder card;
    // Puts a Test folder on the card for the log to be created in.
    card.put("Test/.keep", "");
    const auto b = boot("tests/target/images/format_app.elf", card);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->result.reason, StopReason::Exit) << format_report(b->result);

    std::vector<std::string> expected;
// The list expands in the same order here as in the image, so expected[i] is case i and the log's
// lines follow the same order.
#define HOST_CASE(...) expected.push_back(host_line(__VA_ARGS__));
    STEERWELL_FORMAT_CASES(HOST_CASE)
#undef HOST_CASE
    const std::string log = card.get("Test/Vexla.log");
    EXPECT_EQ(log, crlf_lines(expected));
    // A few lines stated outright, so a fault shared by both builds cannot hide.
    EXPECT_EQ(expected[0], "-5");
    // The last two values are above 2147483647, so a signed division would print them wrong.
    EXPECT_EQ(expected[9], "10 100000 3000000000 4000000009");
    // Eleven arguments after the format are more than ARM's four argument registers hold, so most
    // are read from the stack.
    EXPECT_EQ(expected[16], "1 -2 3 -4 5 -6 7 -8 9 -10 end");
    EXPECT_EQ(expected.back().size(), 255u);
}

TEST(Target, MemoryRoutinesInArmAssemblyMatchThePortableOnes) {
    CardFolder card;
    card.put("Test/.keep", "");
    const auto b = boot("tests/target/images/memory_app.elf", card);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->result.reason, StopReason::Exit) << format_report(b->result);

    std::string expected;
    // Word-aligned like the image's buffer, since PXR_Memory_Set_W stores whole words.
    alignas(4) uint8_t buffer[MEMORY_BUFFER_SIZE];
    for (const MemoryCase &c : memory_cases) {
        // The fill and the switch mirror run_case in the image; a change to one has to be made in
        // the other, or the bytes differ for reasons unrelated to the routines.
        for (uint32_t i = 0; i < MEMORY_BUFFER_SIZE; ++i) buffer[i] = MEMORY_PATTERN(i);
        switch (c.op) {
        case MEMORY_SET_W: PXR_Memory_Set_W(buffer + c.dest, c.arg, c.count); break;
        case MEMORY_SET_HW: PXR_Memory_Set_HW(buffer + c.dest, c.arg, c.count); break;
        case MEMORY_SET: PXR_Memory_Set(buffer + c.dest, c.arg, c.count); break;
        default: PXR_Memory_Copy(buffer + c.dest, buffer + c.arg, c.count); break;
        }
        expected.append(reinterpret_cast<const char *>(buffer), MEMORY_BUFFER_SIZE);
    }
    const std::string got = card.get("Test/memory.bin");
    // Stops here on a missing or short file: substr below throws when its start lies past the end.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < std::size(memory_cases); ++i) {
        // Compared one 64-byte slice at a time, so a failure names its case.
        EXPECT_EQ(got.substr(i * MEMORY_BUFFER_SIZE, MEMORY_BUFFER_SIZE),
                  expected.substr(i * MEMORY_BUFFER_SIZE, MEMORY_BUFFER_SIZE))
            << "case " << i;
    }
    // The portable routines themselves, for the two cases whose result is easy to state.
    EXPECT_EQ(static_cast<uint8_t>(expected[64 * 9 + 1]), MEMORY_PATTERN(0));   // smeared upward
    // Byte 20 is the last one written by the copy of 20 bytes from 0 to 1. A copy that kept the
    // source intact would leave pattern byte 19 there, 136 instead of 3.
    EXPECT_EQ(static_cast<uint8_t>(expected[64 * 9 + 20]), MEMORY_PATTERN(0));
    // Cases 2 and 4 set nothing, so both buffers should still be the bare pattern.
    EXPECT_EQ(expected.substr(64 * 2, 64), expected.substr(64 * 4, 64));       // counts of 0
}

TEST(Target, FirstExampleRunsToExitWithItsLogAndNote) {
    CardFolder card;
    card.put("Test/.keep", "");
    const auto b = boot("examples/first_app.elf", card);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->result.reason, StopReason::Exit) << format_report(b->result);
    // These are the 24 characters that the log below reports as written and read back.
    EXPECT_EQ(card.get("Test/first.txt"), "Hello from the first app");
    EXPECT_EQ(card.get("Test/Vexla.log"),
              crlf_lines({"first_app: Start (file system 0)",
                          "keys 0x00: lamp key up, motion keys up, push button up",
                          "battery 7400 (7.400 V), motor currents 0 and 0, ADC 0: 0",
                          "slept 25000 us: timer 2 counted 24",
                          "motors +8000 and -8000, LED on, lamp on",
                          "A:\\Test\\first.txt: wrote 24 bytes, read 24 back, same",
                          "read back 'Hello from the first app', first character 'H', last p",
                          "|   -42|42    |-00042|beef|BEEF|010|",
                          "extremes -2147483648 4294967295 2147483647",
                          "first_app: End"}));
    // End closed what Start opened.
    EXPECT_FALSE(b->model->motors().open);
    // The log says the lamp and LED were switched on, so these checks show that they were released
    // again and didn't just stay at their initial state.
    EXPECT_FALSE(b->model->lamp().control);
    EXPECT_FALSE(b->model->led_on());
    EXPECT_FALSE(b->model->file_system_open());
    EXPECT_EQ(b->model->card().open_handles(), 0);
    // Printed and recorded for information only; no limit is checked, so a slower image still
    // passes.
    std::cout << "first_app: " << b->result.instructions << " instructions, " << b->result.service_calls
              << " service calls, " << b->result.time_ns << " ns of virtual time\n";
    ::testing::Test::RecordProperty("instructions", std::to_string(b->result.instructions));
}
