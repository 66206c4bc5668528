// The shipped application on the host runtime: Start's title frames, and Run pass by pass against
// a scripted key status.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "pxr.h"
#include "rosd_test_support.h"
#include "start_frames.h"
#include "vexla.h"

extern "C" {
extern int KeyState;
extern bool IR;
extern bool LASTIR;
}

namespace {

using Events = std::vector<std::string>;

// Key bits answered by successive status reads; after the script, no key. The status word
// carries the key bits from bit 8 up; the low byte is noise the app must not see.
class KeyScript {
public:
    explicit KeyScript(FakeGate &gate) {
        gate.on(F0, OSAPI_GETCTRLSTATUS, [this](const GateCall &) {
            uint32_t keys = 0;
            if (!keys_.empty()) {
                keys = keys_.front();
                keys_.pop_front();
            }
            return keys << 8 | 0x5A;
        });
    }
    void hold(std::initializer_list<uint32_t> keys) { keys_.insert(keys_.end(), keys); }
    void hold(uint32_t keys, size_t reads) { keys_.insert(keys_.end(), reads, keys); }
    size_t left() const { return keys_.size(); }

private:
    std::deque<uint32_t> keys_;
};

int32_t word(uintptr_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }

// The device calls of a run, one readable event each.
Events events(const FakeGate &gate) {
    Events out;
    for (const auto &c : gate.calls()) {
        if (c.gate != F0) continue;
        switch (c.service) {
            case OSAPI_GETCTRLSTATUS: out.push_back("keys"); break;
            case OSAPI_SETMOTORLEFT: out.push_back("left " + std::to_string(word(c.args[0]))); break;
            case OSAPI_SETMOTORRIGHT: out.push_back("right " + std::to_string(word(c.args[0]))); break;
            case OSAPI_IRON: out.push_back("ir on"); break;
            case OSAPI_IROFF: out.push_back("ir off"); break;
            case OSAPI_SLEEP: out.push_back("sleep " + std::to_string(word(c.args[0]))); break;
            case OSAPI_MOTOROPEN: out.push_back("motor open"); break;
            case OSAPI_MOTORCLOSE: out.push_back("motor close"); break;
            case OSAPI_SENDRFV: out.push_back("send"); break;
            default: break;
        }
    }
    return out;
}

Events motors(int left, int right) { return {"left " + std::to_string(left), "right " + std::to_string(right)}; }

Events operator+(Events a, const Events &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Events times(size_t n, const Events &e) {
    Events out;
    for (size_t i = 0; i < n; ++i) out = out + e;
    return out;
}

const Events kRead = {"keys"};

class App : public ::testing::Test {
protected:
    void SetUp() override {
        reset_remote_display_state();
        KeyState = 0;
        IR = false;
        LASTIR = false;
    }

    // The state Start leaves: the display open after the last title frame.
    void after_start() {
        gate.on(F0, OSAPI_GETCMDACK, [this](const GateCall &) {
            return sent.frames().empty() ? 0u : uint32_t(sent.frames().back()[7]);
        });
        Start();
        gate.clear();
    }

    FakeGate gate;
    FakeCard card{gate};
    SentFrames sent{gate};
    KeyScript keys{gate};
};

TEST_F(App, StartShowsTheTitleOneWordAtATime) {
    gate.on(F0, OSAPI_GETCMDACK, [this](const GateCall &) { return uint32_t(sent.frames().back()[7]); });
    Start();
    EXPECT_EQ(sent.frames(), start_frames::expected());
    for (const auto &f : sent.frames()) EXPECT_TRUE(check_frame(f).ok);
    const Events expected = Events{"motor open"} + motors(0, 0) +
                            times(3, Events{"send", "sleep 0", "sleep 166"}) + Events{"send", "sleep 0"};
    EXPECT_EQ(events(gate), expected);
    // The last clear-screen waits in the open frame; nothing is waiting to be sent.
    EXPECT_EQ(written_bytes(), (Bytes{'C', 'M', 'D', 'S', 0x2F, 0x05, 0x00, 0x04, 0x29, 0x00, 0x09, 0, 0, 0, 1}));
    EXPECT_TRUE(PXR_ROsd_Is_Cmd_Sent());
    EXPECT_EQ(card.log_lines().size(), 16u) << "four lines per frame delivered at the first read";
}

TEST_F(App, PassWithNoKey) {
    after_start();
    EXPECT_TRUE(::Run());
    using S = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(gate.services(), (S{{F0, OSAPI_GETCTRLSTATUS}, {F0, OSAPI_GETCTRLSTATUS}, {F0, OSAPI_GETCTRLSTATUS},
                                  {F0, OSAPI_GETCTRLSTATUS}, {F0, OSAPI_GETCTRLSTATUS}, {F0, OSAPI_SETMOTORLEFT},
                                  {F0, OSAPI_SETMOTORRIGHT}}));
    EXPECT_EQ(events(gate), times(5, kRead) + motors(0, 0));
    EXPECT_EQ(KeyState, 0);
}

// The motion loops run in the order 64, 128, 32, 16; each asks for the status on every turn.
TEST_F(App, EachMotionKeyDrivesWhileHeldThenTheMotorsStop) {
    const struct {
        uint32_t key;
        int left, right;
    } cases[] = {{64, 8000, -8000}, {128, -8000, 8000}, {32, 10000, 10000}, {16, -10000, -10000}};
    for (size_t position = 0; position < 4; ++position) {
        const auto &k = cases[position];
        SetUp();
        after_start();
        keys.hold(k.key, 6);  // the pass's key read, then status reads until released
        EXPECT_TRUE(::Run());
        const size_t held_turns = 5 - position;  // the loops before this key's took one read each
        const Events expected = kRead + times(position, kRead) + times(held_turns, kRead + motors(k.left, k.right)) +
                                kRead + times(3 - position, kRead) + motors(0, 0);
        EXPECT_EQ(events(gate), expected) << k.key;
        EXPECT_EQ(KeyState, static_cast<int>(k.key)) << "the low byte of the status is not a key";
    }
}

TEST_F(App, TwoMotionKeysDriveOneAfterTheOther) {
    after_start();
    keys.hold({96, 96, 96, 32, 32, 32, 32});
    EXPECT_TRUE(::Run());
    const Events expected = kRead + times(2, kRead + motors(8000, -8000)) + kRead  // 64 released
                            + kRead                                               // 128 not held
                            + times(2, kRead + motors(10000, 10000)) + kRead      // 32 released
                            + kRead + motors(0, 0);
    EXPECT_EQ(events(gate), expected);
}

TEST_F(App, LampKeyTogglesTheLampOnEveryPassItIsReported) {
    after_start();
    const Events lamp_pass_tail = {"sleep 166", "left 0", "right 0"};
    for (int pass = 0; pass < 6; ++pass) {
        gate.clear();
        keys.hold({4});
        EXPECT_TRUE(::Run());
        const bool on = pass % 2 == 0;  // the lamp starts off; the first toggle switches it on
        EXPECT_EQ(events(gate), times(5, kRead) + Events{on ? "ir on" : "ir off"} + lamp_pass_tail) << pass;
        EXPECT_EQ(IR, on);
        EXPECT_EQ(LASTIR, on);
    }
    gate.clear();
    EXPECT_TRUE(::Run());
    EXPECT_EQ(events(gate), times(5, kRead) + motors(0, 0)) << "no key: the lamp stays as it is";
}

TEST_F(App, LampUsesTheKeysReadAtTheStartOfThePass) {
    after_start();
    keys.hold({4 | 64, 64, 64});  // lamp and turn together; both released during the turn
    EXPECT_TRUE(::Run());
    const Events expected = kRead + times(2, kRead + motors(8000, -8000)) + times(4, kRead) +
                            Events{"ir on", "sleep 166"} + motors(0, 0);
    EXPECT_EQ(events(gate), expected);

    gate.clear();
    keys.hold({0, 4, 4, 4, 4});  // the lamp key shows up only after the pass's key read
    EXPECT_TRUE(::Run());
    EXPECT_EQ(events(gate), times(5, kRead) + motors(0, 0));
    EXPECT_TRUE(LASTIR);
}

TEST_F(App, EachToggleQueuesAClearScreenThatIsNeverSent) {
    after_start();
    const size_t before = written_bytes().size();
    keys.hold({4});
    ::Run();
    EXPECT_EQ(written_bytes().size(), before + 5);
    EXPECT_EQ(count_calls(gate, OSAPI_SENDRFV), 0u);
}

// Left running with the lamp key for hours: the queued clear-screens fill the frame, then are
// dropped; nothing is written past the command buffer and the frame stays a valid one.
TEST_F(App, LampToggledForLongNeverOverrunsTheCommandBuffer) {
    after_start();
    for (int pass = 0; pass < 5000; ++pass) {
        gate.clear();
        keys.hold({4});
        ASSERT_TRUE(::Run());
        ASSERT_LE(written_bytes().size(), static_cast<size_t>(ROSD_CMD_BUF_SIZE - ROSD_SEAL_SIZE));
        ASSERT_EQ(IR, pass % 2 == 0);
    }
    EXPECT_EQ(written_bytes().size(), static_cast<size_t>(ROSD_CMD_BUF_SIZE - ROSD_SEAL_SIZE - 3))
        << "clear-screens of 5 bytes up to the last one that fits";
    PXR_ROsd_Show();
    const FrameCheck f = check_frame(written_bytes());
    EXPECT_TRUE(f.ok) << f.why;
}

TEST_F(App, EndStopsTheMotorsAndLeavesTheClosingFrameUnsent) {
    after_start();
    End();
    EXPECT_EQ(events(gate), (motors(0, 0) + Events{"motor close"}));
    EXPECT_FALSE(PXR_ROsd_Is_Cmd_Sent());
    const FrameCheck f = check_frame(written_bytes());
    ASSERT_TRUE(f.ok) << f.why;
    EXPECT_EQ(f.end_command, ROSD_CMD_CLOSE);
}

}  // namespace
