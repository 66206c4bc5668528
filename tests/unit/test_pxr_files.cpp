// The App API's files: service calls and words, results passed on, the moved counts of ReadFile
// and WriteFile, and the same refusal of overlong paths as the core library.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "fake_gate.h"
#include "pxr.h"

namespace {

using P = std::pair<uint32_t, uint32_t>;

// The word must be the address of a zero-terminated string of 16-bit units. A unit of 0x100 or
// more comes back as '?', so a byte that was sign-extended while widening, such as 0xFFE9, shows
// up as a mismatch.
std::string narrow_at(uintptr_t word) {
    std::string out;
    for (auto *p = reinterpret_cast<const unsigned short *>(word); *p; ++p) {
        out.push_back(*p < 0x100 ? static_cast<char>(*p) : '?');
    }
    return out;
}

class AppFiles : public ::testing::Test {
protected:
    FakeGate gate;
};

TEST_F(AppFiles, HandleCallsPassTheirWordsAndResultsOn) {
    // Functions without a result are wrapped to return 0 and marked false in passes_result, so
    // that 0 is never compared with the service's answer. The offset -1 is expected as the 32-bit
    // pattern 0xFFFFFFFF.
    const struct {
        const char *name;
        std::function<int32_t()> call;
        uint32_t service;
        std::vector<uintptr_t> args;
        bool passes_result;
    } cases[] = {
        {"OpenFileSystem", [] { return OpenFileSystem(); }, OSAPI_FS_OPEN, {}, true},
        {"CloseFileSystem", [] { CloseFileSystem(); return 0; }, OSAPI_FS_CLOSE, {}, false},
        {"CloseFile", [] { CloseFile(7); return 0; }, OSAPI_FS_FILECLOSE, {7}, false},
        {"SeekFile", [] { return SeekFile(7, -1); }, OSAPI_FS_FILESEEK, {7, 0xFFFFFFFF}, true},
        {"SeekFile(far)", [] { return SeekFile(2, 0x7FFFFFFF); }, OSAPI_FS_FILESEEK, {2, 0x7FFFFFFF}, true},
        {"FlushFile", [] { return FlushFile(6); }, OSAPI_FS_FILEFLUSH, {6}, true},
    };
    for (const auto &c : cases) {
        // Zero, a positive value and all bits set: the last must come back as -1, so error codes
        // keep their sign.
        for (uint32_t answer : {0u, 5u, 0xFFFFFFFFu}) {
            gate.clear();
            gate.answer(F0, c.service, answer);
            const int32_t result = c.call();
            // Stops here on a wrong count, since the checks below read call 0.
            ASSERT_EQ(gate.calls().size(), 1u) << c.name;
            EXPECT_TRUE(gate.calls()[0].is(F0, c.service)) << c.name;
            for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(gate.calls()[0].args[i], c.args[i]) << c.name;
            if (c.passes_result) {
                EXPECT_EQ(result, static_cast<int32_t>(answer)) << c.name;
            }
        }
    }
}

TEST_F(AppFiles, CreateOpenAndDeleteWidenThePath) {
    std::vector<std::string> paths;
    // Create carries its path in the second word, open and delete in the first, so each handler
    // reads a different slot.
    gate.on(F0, OSAPI_FS_FILECREATE, [&](const GateCall &c) {
        paths.push_back(narrow_at(c.args[1]));
        return static_cast<uint32_t>(-4);  // not looked at
    });
    gate.on(F0, OSAPI_FS_FILEOPEN, [&](const GateCall &c) {
        paths.push_back(narrow_at(c.args[0]));
        return 8u;
    });
    gate.on(F0, OSAPI_FS_FILEDELETE, [&](const GateCall &c) {
        paths.push_back(narrow_at(c.args[0]));
        return static_cast<uint32_t>(-9);
    });
    // CreateFile makes two calls, create and then open, and returns the handle from the open. The
    // -4 from the create service does not stop the open or reach the caller.
    EXPECT_EQ(CreateFile("A:\\Rec\\new.wav"), 8);
    EXPECT_EQ(OpenFile("A:\\Rec\\old.wav"), 8);
    EXPECT_EQ(DeleteFile("A:\\Rec\\gone.wav"), -9);
    // Four services for three functions, and for the same reason new.wav appears twice in the
    // paths below.
    EXPECT_EQ(gate.services(), (std::vector<P>{{F0, OSAPI_FS_FILECREATE},
                                               {F0, OSAPI_FS_FILEOPEN},
                                               {F0, OSAPI_FS_FILEOPEN},
                                               {F0, OSAPI_FS_FILEDELETE}}));
    EXPECT_EQ(gate.calls()[0].args[0], 0u);
    EXPECT_EQ(paths, (std::vector<std::string>{"A:\\Rec\\new.wav", "A:\\Rec\\new.wav", "A:\\Rec\\old.wav",
                                               "A:\\Rec\\gone.wav"}));
}

TEST_F(AppFiles, OverlongPathsAreRefusedWithoutAServiceCall) {
    // 3 + 508 = 511 characters, which with the terminator make 512 units. That is the longest path
    // accepted; one more character is refused.
    const std::string fits = "A:\\" + std::string(508, 'p');
    const std::string too_long = fits + "q";
    EXPECT_EQ(CreateFile(too_long.c_str()), -1);
    EXPECT_EQ(OpenFile(too_long.c_str()), -1);
    EXPECT_EQ(DeleteFile(too_long.c_str()), -1);
    // Nothing may reach the gate: for CreateFile this means neither of its two services.
    EXPECT_TRUE(gate.calls().empty());

    gate.answer(F0, OSAPI_FS_FILEOPEN, 4);
    EXPECT_EQ(OpenFile(fits.c_str()), 4);
    ASSERT_EQ(gate.calls().size(), 1u);
    EXPECT_EQ(narrow_at(gate.calls()[0].args[0]), fits);
}

TEST_F(AppFiles, ReadAndWriteReturnTheMovedCountAndDropTheStatus) {
    // The caller gets the count the service stored, never the status: status 0xFFFFFFFF with 7
    // bytes moved returns 7, and a status of 5 with none moved returns 0.
    const struct {
        uint32_t status;
        std::optional<uint32_t> moved;  // what the service stores, if anything
        int32_t returned;
    } cases[] = {
        {0, 100, 100},
        {0, std::nullopt, 0},            // reports no bytes: 0, whatever its status
        {0xFFFFFFFF, std::nullopt, 0},
        {5, 0, 0},
        {0xFFFFFFFF, 7, 7},              // a failure status is dropped
        {0, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (uint32_t service : {OSAPI_FS_FILEREAD, OSAPI_FS_FILEWRITE}) {
        for (const auto &c : cases) {
            gate.clear();
            // A start value other than 0, so the check below also fails if the handler never ran.
            uint32_t count_on_entry = 0xDEAD;
            gate.on(F0, service, [&](const GateCall &call) {
                // The fourth word is the address of a 32-bit count that the service fills in. It
                // is read before it is written, to see what the caller had put there.
                auto *count = reinterpret_cast<uint32_t *>(call.args[3]);
                count_on_entry = *count;
                // With no value given the count is left untouched, and the function must then
                // return the 0 it started with.
                if (c.moved) *count = *c.moved;
                return c.status;
            });
            // The handler never touches this buffer, so a case may claim 0x7FFFFFFF bytes moved
            // without any being copied.
            char data[16] = {};
            const int32_t got = service == OSAPI_FS_FILEREAD ? ReadFile(3, data, 16) : WriteFile(3, data, 16);
            EXPECT_EQ(got, c.returned) << service << " status " << c.status;
            EXPECT_EQ(count_on_entry, 0u);  // the count starts at 0
            ASSERT_EQ(gate.calls().size(), 1u);
            const GateCall &call = gate.calls()[0];
            EXPECT_TRUE(call.is(F0, service));
            EXPECT_EQ(call.args[0], 3u);
            // The service gets the caller's own buffer, not a copy.
            EXPECT_EQ(call.args[1], reinterpret_cast<uintptr_t>(data));
            EXPECT_EQ(call.args[2], 16u);
        }
    }
}

}  // namespace
