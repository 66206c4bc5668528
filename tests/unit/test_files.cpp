// The core library's file layer: service calls and words, results passed on, path widening and
// the refusal of paths that do not fit the path buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "fake_gate.h"
#include "vexla.h"

namespace {

using P = std::pair<uint32_t, uint32_t>;

// The wide path a service was handed, read at the time of the call (the buffer is shared).
std::u16string wide_at(uintptr_t word) {
    std::u16string out;
    // Stops at the zero unit and leaves it out, so the result compares directly with a u""
    // literal.
    for (auto *p = reinterpret_cast<const unsigned short *>(word); *p; ++p) out.push_back(char16_t(*p));
    return out;
}

// Builds the expected wide path independently of the library. Looping over unsigned char keeps
// bytes from 0x80 up from being sign-extended where char is signed.
std::u16string widened(const std::string &s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(char16_t(c));
    return out;
}

class Files : public ::testing::Test {
protected:
    // Installs one handler for each service that takes a path. It copies the path during the call,
    // since a later widening overwrites the buffer, and answers from results, or 0 when the test
    // has set nothing there.
    void SetUp() override {
        for (uint32_t service : {OSAPI_FS_FILECREATE, OSAPI_FS_FILEOPEN, OSAPI_FS_FILEDELETE}) {
            // Create carries its path in the second word, open and delete in the first.
            const int word = service == OSAPI_FS_FILECREATE ? 1 : 0;
            // word and service are captured by value because the handler runs long after this loop
            // has ended.
            gate.on(F0, service, [this, word, service](const GateCall &c) {
                paths.push_back(wide_at(c.args[word]));
                return results.count(service) ? results[service] : 0u;
            });
        }
    }
    FakeGate gate;
    std::vector<std::u16string> paths;    // every path handed to a service, in order
    std::map<uint32_t, uint32_t> results; // answers of the path services
};

// Every service answers 0xFFFFFFFE, which must come back as -2 from the functions that return a
// result. Negative arguments are expected as 32-bit patterns: -3 is passed as 0xFFFFFFFD, without
// extension to a wider word.
TEST_F(Files, HandleCallsPassTheirWordsAndResultsOn) {
    char data[8];
    uint32_t moved = 0;
    // The buffer and count rows expect these exact addresses, so the library may not put a copy of
    // its own in between.
    const auto data_word = reinterpret_cast<uintptr_t>(data);
    const auto moved_word = reinterpret_cast<uintptr_t>(&moved);
    const struct {
        const char *name;
        std::function<int32_t()> call;  // the function's result, or 0 for those that return nothing
        uint32_t service;
        std::vector<uintptr_t> args;
        bool passes_result;
    } cases[] = {
        {"FileSystem_Open", [] { PXR_FileSystem_Open(); return 0; }, OSAPI_FS_OPEN, {}, false},
        {"FileSystem_Close", [] { PXR_FileSystem_Close(); return 0; }, OSAPI_FS_CLOSE, {}, false},
        {"File_Close", [] { PXR_File_Close(7); return 0; }, OSAPI_FS_FILECLOSE, {7}, false},
        {"File_Close(-3)", [] { PXR_File_Close(-3); return 0; }, OSAPI_FS_FILECLOSE, {0xFFFFFFFD}, false},
        {"FS_FileSeek", [] { return PXR_FS_FileSeek(7, -5); }, OSAPI_FS_FILESEEK, {7, 0xFFFFFFFB}, true},
        {"File_Read", [&] { return PXR_File_Read(7, data, 8, &moved); }, OSAPI_FS_FILEREAD,
         {7, data_word, 8, moved_word}, true},
        {"File_Write", [&] { return PXR_File_Write(9, data, 3, &moved); }, OSAPI_FS_FILEWRITE,
         {9, data_word, 3, moved_word}, true},
        {"File_Flush", [] { return PXR_File_Flush(4); }, OSAPI_FS_FILEFLUSH, {4}, true},
    };
    for (const auto &c : cases) {
        gate.clear();
        gate.answer(F0, c.service, 0xFFFFFFFE);
        const int32_t result = c.call();
        ASSERT_EQ(gate.calls().size(), 1u) << c.name;
        EXPECT_TRUE(gate.calls()[0].is(F0, c.service)) << c.name;
        for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(gate.calls()[0].args[i], c.args[i]) << c.name << " word " << i;
        // The rows for functions without a result return a fixed 0 from the lambda, which says
        // nothing about the service's answer.
        if (c.passes_result) {
            EXPECT_EQ(result, -2) << c.name;
        }
    }
}

// The fourth word is where the service stores its count. With a null pointer from the caller the
// library must supply some other address, so a non-zero word is all that is checked.
TEST_F(Files, ReadAndWriteWithoutACountWordStillGiveTheServiceOne) {
    char data[4];
    PXR_File_Read(1, data, 4, nullptr);
    PXR_File_Write(1, data, 4, nullptr);
    ASSERT_EQ(gate.calls().size(), 2u);
    EXPECT_NE(gate.calls()[0].args[3], 0u);
    EXPECT_NE(gate.calls()[1].args[3], 0u);
}

// The create's result does not decide anything: with 0xFFFFFFFF from the create and 5 from the
// open the caller gets 5. In the last row the two differ, -5 and -1, and the open's -1 is
// returned.
TEST_F(Files, CreateCreatesThenOpensAndReturnsTheOpensHandle) {
    const struct {
        uint32_t create_result;
        uint32_t open_result;
        int32_t handle;
    } cases[] = {{0, 5, 5}, {0xFFFFFFFF, 5, 5}, {0, 0xFFFFFFFE, -2}, {0xFFFFFFFB, 0xFFFFFFFF, -1}};
    for (const auto &c : cases) {
        gate.clear();
        // The recorded paths belong to the fixture, so clearing the gate does not empty them.
        paths.clear();
        results[OSAPI_FS_FILECREATE] = c.create_result;
        results[OSAPI_FS_FILEOPEN] = c.open_result;
        EXPECT_EQ(PXR_File_Create("A:\\Data\\x.bin"), c.handle) << c.create_result << "/" << c.open_result;
        EXPECT_EQ(gate.services(), (std::vector<P>{{F0, OSAPI_FS_FILECREATE}, {F0, OSAPI_FS_FILEOPEN}}));
        EXPECT_EQ(gate.calls()[0].args[0], 0u);  // the create's first word is always 0
        EXPECT_EQ(paths, (std::vector<std::u16string>{u"A:\\Data\\x.bin", u"A:\\Data\\x.bin"}));
    }
}

TEST_F(Files, OpenAndDeleteHandTheWidePathOnAndReturnTheResult) {
    results[OSAPI_FS_FILEOPEN] = 12;
    // As a signed 32-bit result this is -16.
    results[OSAPI_FS_FILEDELETE] = 0xFFFFFFF0;
    EXPECT_EQ(PXR_File_Open("A:\\a.wav"), 12);
    EXPECT_EQ(PXR_File_Delete("A:\\b.wav"), -16);
    EXPECT_EQ(gate.services(), (std::vector<P>{{F0, OSAPI_FS_FILEOPEN}, {F0, OSAPI_FS_FILEDELETE}}));
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"A:\\a.wav", u"A:\\b.wav"}));
}

TEST_F(Files, WideningZeroExtendsEachByteAndTerminates) {
    const struct {
        std::string in;
        std::vector<unsigned short> out;  // including the terminator
    } cases[] = {
        {"", {0}},
        {"\xFF", {0x00FF, 0}},  // char is signed on the host: no sign extension
        {"\x80\xE9", {0x0080, 0x00E9, 0}},
        {"A:\\x", {'A', ':', '\\', 'x', 0}},
    };
    for (const auto &c : cases) {
        const unsigned short *w = PXR_Char_To_WChar(c.in.c_str());
        // Reads as many units as the row lists, so the terminator is compared too.
        EXPECT_EQ(std::vector<unsigned short>(w, w + c.out.size()), c.out) << c.in;
    }
    EXPECT_TRUE(gate.calls().empty());
}

// The second call overwrites the first result, so a caller must be done with one wide path before
// widening another. The terminator after the four characters hides what remains of the longer
// path.
TEST_F(Files, WideningSharesOneBufferAndAShorterPathLeavesNoTail) {
    unsigned short *first = PXR_Char_To_WChar("A:\\longer\\name");
    unsigned short *second = PXR_Char_To_WChar("A:\\s");
    EXPECT_EQ(first, second);
    EXPECT_EQ(wide_at(reinterpret_cast<uintptr_t>(second)), u"A:\\s");
}

// The limit leaves room for the terminator: 511 characters and a zero fill 512 units. The prefix
// "A:\" is 3 characters, and 3 + 508 = 511.
TEST_F(Files, PathsOfUpTo511CharactersFitAndLongerOnesAreRefusedWithoutAServiceCall) {
    const std::string fits = "A:\\" + std::string(508, 'f');  // 511 characters
    const std::string too_long = fits + "g";                  // 512
    ASSERT_EQ(fits.size(), 511u);
    EXPECT_TRUE(PXR_Path_Fits(fits.c_str()));
    EXPECT_TRUE(PXR_Path_Fits(""));
    EXPECT_FALSE(PXR_Path_Fits(too_long.c_str()));
    EXPECT_FALSE(PXR_Path_Fits((std::string(5000, 'x')).c_str()));
    EXPECT_FALSE(PXR_Path_Fits(nullptr));

    results[OSAPI_FS_FILEOPEN] = 3;
    EXPECT_EQ(PXR_File_Open(fits.c_str()), 3);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], widened(fits));  // whole, not cut

    // Forgets the accepted open, so the final check covers the refused paths alone.
    gate.clear();
    // The cast gives both list elements the same type; a bare nullptr would keep the loop's list
    // type from being deduced.
    for (const char *refused : {too_long.c_str(), static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(PXR_File_Open(refused), -1);
        EXPECT_EQ(PXR_File_Create(refused), -1);
        EXPECT_EQ(PXR_File_Delete(refused), -1);
    }
    EXPECT_TRUE(gate.calls().empty());
}

// The widening itself cuts where the file functions refuse, so a direct caller gets a shortened
// path and no error. From 700 characters, units 0 to 510 are kept and unit 511 is the terminator.
TEST_F(Files, WideningAnOverlongPathKeeps511CharactersAndTheTerminator) {
    const std::string in(700, 'z');
    const unsigned short *w = PXR_Char_To_WChar(in.c_str());
    EXPECT_EQ(wide_at(reinterpret_cast<uintptr_t>(w)), widened(in.substr(0, 511)));
    EXPECT_EQ(w[511], 0);
    EXPECT_EQ(PXR_Char_To_WChar(nullptr)[0], 0);  // a null text widens to the empty path
}

}  // namespace
