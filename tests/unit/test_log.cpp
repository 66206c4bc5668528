// The log file's exact bytes and the service calls behind them, against a small in-memory card.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "fake_gate.h"
#include "pxr.h"
#include "vexla.h"

namespace {

using P = std::pair<uint32_t, uint32_t>;

// Files by widened path. Create empties (or makes) a file unless told to fail; open hands out
// the next handle for an existing file and open_missing for a missing one; write appends to the
// handle's file; delete removes; close forgets the handle.
class LogCard {
public:
    explicit LogCard(FakeGate &gate) {
        gate.on(F0, OSAPI_FS_FILECREATE, [this](const GateCall &c) {
            if (create_fails > 0) {
                --create_fails;
                return static_cast<uint32_t>(-5);
            }
            files[path(c.args[1])].clear();
            return 0u;
        });
        gate.on(F0, OSAPI_FS_FILEOPEN, [this](const GateCall &c) {
            const std::u16string p = path(c.args[0]);
            if (!files.count(p)) return static_cast<uint32_t>(open_missing);
            handles[next_handle] = p;
            return static_cast<uint32_t>(next_handle++);
        });
        gate.on(F0, OSAPI_FS_FILEDELETE, [this](const GateCall &c) {
            return files.erase(path(c.args[0])) ? 0u : static_cast<uint32_t>(-2);
        });
        gate.on(F0, OSAPI_FS_FILEWRITE, [this](const GateCall &c) {
            auto it = handles.find(static_cast<int32_t>(c.args[0]));
            if (it == handles.end()) return static_cast<uint32_t>(-3);
            files[it->second].append(reinterpret_cast<const char *>(c.args[1]), c.args[2]);
            *reinterpret_cast<uint32_t *>(c.args[3]) = static_cast<uint32_t>(c.args[2]);
            return 0u;
        });
        gate.on(F0, OSAPI_FS_FILECLOSE, [this](const GateCall &c) {
            handles.erase(static_cast<int32_t>(c.args[0]));
            return 0u;
        });
    }

    std::string log() const {
        auto it = files.find(kLogPath);
        return it == files.end() ? std::string("<no file>") : it->second;
    }
    bool has_log() const { return files.count(kLogPath) != 0; }

    static constexpr const char16_t *kLogPath = u"A:\\Test\\Vexla.log";

    std::map<std::u16string, std::string> files;
    std::map<int32_t, std::u16string> handles;
    int32_t next_handle = 3;
    int32_t open_missing = -1;
    int create_fails = 0;

private:
    static std::u16string path(uintptr_t word) {
        std::u16string out;
        for (auto *p = reinterpret_cast<const unsigned short *>(word); *p; ++p) out.push_back(char16_t(*p));
        return out;
    }
};

class LogFile : public ::testing::Test {
protected:
    void SetUp() override { Log_Handle = -1; }
    void TearDown() override { Log_Handle = -1; }

    // The services after the opening: what the lines themselves cost.
    std::vector<P> services_from(size_t first) const {
        auto all = gate.services();
        return std::vector<P>(all.begin() + static_cast<long>(first), all.end());
    }

    FakeGate gate;
    LogCard card{gate};
};

const std::vector<P> kOpening = {
    {F0, OSAPI_FS_OPEN}, {F0, OSAPI_FS_FILEDELETE}, {F0, OSAPI_FS_FILECREATE}, {F0, OSAPI_FS_FILEOPEN}};
const std::vector<P> kLine = {{F0, OSAPI_FS_FILEWRITE}, {F0, OSAPI_FS_FILEWRITE}, {F0, OSAPI_FS_FILEFLUSH}};

TEST_F(LogFile, FirstLineDeletesTheOldLogAndLeavesExactlyItsBytes) {
    card.files[LogCard::kLogPath] = "lines of an earlier run\r\n";
    PXR_Log("x=%d", 5);
    EXPECT_EQ(card.log(), "x=5\r\n");

    std::vector<P> expected = kOpening;
    expected.insert(expected.end(), kLine.begin(), kLine.end());
    EXPECT_EQ(gate.services(), expected);
    const auto &calls = gate.calls();
    EXPECT_EQ(calls[2].args[0], 0u);  // the create's first word
    EXPECT_EQ(Log_Handle, 3);
    EXPECT_EQ(calls[4].args[0], 3u);  // text, line end and flush all go to the open handle
    EXPECT_EQ(calls[4].args[2], 3u);  // the text without its terminator
    EXPECT_EQ(calls[5].args[0], 3u);
    EXPECT_EQ(calls[5].args[2], 2u);
    EXPECT_EQ(calls[6].args[0], 3u);
}

TEST_F(LogFile, FirstLineWithoutAnOldLogCreatesIt) {
    PXR_Log("hello");
    EXPECT_EQ(card.log(), "hello\r\n");
}

TEST_F(LogFile, LineBytesAreTheFormattedTextAndCrLf) {
    const struct {
        const char *name;
        std::function<void()> log;
        std::string bytes;
    } cases[] = {
        {"empty", [] { PXR_Log(""); }, "\r\n"},
        {"null text", [] { PXR_Log(nullptr); }, "\r\n"},
        {"arguments", [] { PXR_Log("%s %d %x", "ab", -3, 255u); }, "ab -3 ff\r\n"},
        {"blanks kept", [] { PXR_Log("    Write Attempt %d", 1); }, "    Write Attempt 1\r\n"},
        {"percent from an argument", [] { PXR_Log("%s", "100%d"); }, "100%d\r\n"},
    };
    for (const auto &c : cases) {
        Log_Handle = -1;
        c.log();
        EXPECT_EQ(card.log(), c.bytes) << c.name;
    }
}

TEST_F(LogFile, EveryLineIsFlushedAndTheFileOpenedOnlyOnce) {
    PXR_Log("one");
    PXR_Log("two");
    PXR_Log("three");
    EXPECT_EQ(card.log(), "one\r\ntwo\r\nthree\r\n");
    std::vector<P> lines;
    for (int i = 0; i < 3; ++i) lines.insert(lines.end(), kLine.begin(), kLine.end());
    EXPECT_EQ(services_from(kOpening.size()), lines);
}

TEST_F(LogFile, CloseThenLogEmptiesTheFileBeforeTheNewLine) {
    PXR_Log("before");
    PXR_Log_Close();
    EXPECT_EQ(card.log(), "before\r\n");  // the lines stay on the card
    EXPECT_EQ(Log_Handle, -1);
    gate.clear();
    PXR_Log("after");
    EXPECT_EQ(card.log(), "after\r\n");
    std::vector<P> expected = kOpening;
    expected.insert(expected.end(), kLine.begin(), kLine.end());
    EXPECT_EQ(gate.services(), expected);
}

TEST_F(LogFile, AppLogAndCoreLogShareOneFileInCallOrder) {
    PXR_Log("core %d", 1);
    Log("app %s", "2");
    PXR_Log("core %c", '3');
    Log("");
    EXPECT_EQ(card.log(), "core 1\r\napp 2\r\ncore 3\r\n\r\n");
    size_t deletes = 0;
    for (const auto &c : gate.calls()) deletes += c.is(F0, OSAPI_FS_FILEDELETE);
    EXPECT_EQ(deletes, 1u);
}

TEST_F(LogFile, AppLogOpensTheLogOnFirstUse) {
    card.files[LogCard::kLogPath] = "old";
    Log("v=%u", 7u);
    EXPECT_EQ(card.log(), "v=7\r\n");
}

TEST_F(LogFile, LinesLongerThan255CharactersAreCutTo255) {
    const std::string s254(254, 'a'), s255(255, 'b'), s256(256, 'c'), s400(400, 'd');
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {{s254, s254}, {s255, s255}, {s256, s256.substr(0, 255)}, {s400, s400.substr(0, 255)}};
    for (const auto &c : cases) {
        Log_Handle = -1;
        PXR_Log("%s", c.text.c_str());
        EXPECT_EQ(card.log(), c.kept + "\r\n") << c.text.size();
        Log_Handle = -1;
        PXR_Log(c.text.c_str());  // a long format text is bounded the same way
        EXPECT_EQ(card.log(), c.kept + "\r\n") << c.text.size();
        Log_Handle = -1;
        Log("%s", c.text.c_str());
        EXPECT_EQ(card.log(), c.kept + "\r\n") << c.text.size();
    }
    EXPECT_EQ(Log_Buffer[255], 0);
}

TEST_F(LogFile, LinePartsCutAfterTheBoundStillFormatTheRest) {
    // Everything up to 255 characters survives, including what came from the arguments.
    PXR_Log("%s|%d|%s", std::string(250, 'e').c_str(), 12345, "tail");
    EXPECT_EQ(card.log(), std::string(250, 'e') + "|1234\r\n");
}

TEST_F(LogFile, AFailedCreateLeavesTheLogClosedAndTheNextLineTriesAgain) {
    // The log's handle is the open's result after the create; each of these is a failure.
    for (int32_t failure : {-1, -2, -7, INT32_MIN}) {
        Log_Handle = -1;
        card.files.clear();
        card.create_fails = 1;
        card.open_missing = failure;
        gate.clear();
        PXR_Log("lost");
        EXPECT_EQ(Log_Handle, -1) << failure;
        EXPECT_EQ(gate.services(), kOpening) << failure;  // no write or flush on an invalid handle
        EXPECT_FALSE(card.has_log());

        gate.clear();
        PXR_Log("kept %d", 2);  // the card is back: the whole opening again
        EXPECT_EQ(card.log(), "kept 2\r\n") << failure;
        std::vector<P> expected = kOpening;
        expected.insert(expected.end(), kLine.begin(), kLine.end());
        EXPECT_EQ(gate.services(), expected) << failure;
        EXPECT_GE(Log_Handle, 0);
    }
}

TEST_F(LogFile, HandleZeroIsAnOpenLog) {
    card.next_handle = 0;
    PXR_Log("a");
    PXR_Log("b");
    EXPECT_EQ(Log_Handle, 0);
    EXPECT_EQ(card.log(), "a\r\nb\r\n");
    EXPECT_EQ(services_from(kOpening.size()).size(), 2 * kLine.size());
}

TEST_F(LogFile, RefusedWritesDoNotCloseTheLog) {
    PXR_Log("first");
    card.handles.clear();  // the card forgets the handle: every write now fails
    gate.clear();
    PXR_Log("second");
    PXR_Log("third");
    EXPECT_EQ(gate.services().size(), 2 * kLine.size());  // no reopening, a flush per line all the same
    EXPECT_EQ(card.log(), "first\r\n");
}

TEST_F(LogFile, LogOpenAloneOpensAfreshWithoutWriting) {
    card.files[LogCard::kLogPath] = "old";
    PXR_Log_Open();
    EXPECT_EQ(gate.services(), kOpening);
    EXPECT_EQ(card.log(), "");
    EXPECT_EQ(Log_Handle, 3);
}

}  // namespace
