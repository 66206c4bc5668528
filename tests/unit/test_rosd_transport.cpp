// The remote display's transport: sending, acknowledgement by index, retries, the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pxr.h"
#include "rosd_test_support.h"
#include "vexla.h"

namespace {

using Services = std::vector<std::pair<uint32_t, uint32_t>>;
using Lines = std::vector<std::string>;

// Drives the display's send functions over fakes that share one gate, and checks when a sealed
// frame counts as delivered, is kept or is dropped. The ack member scripts the firmware's answers,
// card collects the log lines, sent collects the transmitted frames, and the gate's record gives
// the order of service calls. Answers are scripted before the send call, because the reads happen
// inside it. The frame state lives outside the fixture, so SetUp resets it before each test.
class RosdTransport : public ::testing::Test {
protected:
    void SetUp() override { reset_remote_display_state(); }

    // A sealed frame with index n waiting; the gate's record starts after it.
    void seal_frame_with_index(uint8_t n) {
        // Sealing moves the index on by one, so it is set one below the wanted value: 7 is reached
        // from 6.
        CMD_Index = static_cast<uint8_t>(n - 1);
        PXR_ROsd_Open();
        PXR_ROsd_Draw_Text(5, 0, "HI");
        PXR_ROsd_Show();
        // A failed ASSERT here leaves this helper but not the calling test, which would go on with
        // an uncleared gate record.
        ASSERT_EQ(CMD_Index, n);
        gate.clear();
    }

    // After delivery the buffer already holds a new header, while CMD_Length is 0 because no
    // sealed frame is waiting.
    void expect_reset_to_a_fresh_frame() {
        EXPECT_EQ(CMD_Length, 0);
        EXPECT_TRUE(PXR_ROsd_Is_Cmd_Sent());
        EXPECT_EQ(written_bytes().size(), static_cast<size_t>(ROSD_HEADER_SIZE));
        EXPECT_EQ(buffer_bytes(0, 4), (Bytes{'C', 'M', 'D', 'S'}));
    }

    // Both ends are included: from 1 to 100 gives 100 lines. The index is printed in decimal.
    static Lines wrong_lines(int from, int to, int index) {
        Lines out;
        for (int i = from; i <= to; ++i)
            out.push_back("      Call " + std::to_string(i) + ": Wrong Index " + std::to_string(index));
        return out;
    }

    static Lines join(std::initializer_list<Lines> parts) {
        Lines out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // The gate must stay the first member: members are built in order of declaration, and the
    // three below are constructed from it.
    FakeGate gate;
    FakeCard card{gate};
    AckScript ack{gate};
    SentFrames sent{gate};
};

TEST_F(RosdTransport, DeliveredAtTheFirstRead) {
    seal_frame_with_index(7);
    const Bytes frame = written_bytes();
    ack.push(7);
    EXPECT_TRUE(PXR_ROsd_Send_Cmd_Times(20));
    // Attempts are numbered from 0 and reads from 1, while the closing line gives a count, so
    // success at attempt 0 logs "took 1". Its trailing space is part of the text.
    EXPECT_EQ(card.log_lines(), (Lines{"    Write Attempt 0", "      Waiting for Index 7",
                                       "      Call 1: Right Index 7", "    Send took 1 "}));
    // The sleep follows the matching read as well, and the channel is closed after it.
    EXPECT_EQ(radio_services(gate), (Services{{F0, OSAPI_OPENRFV}, {F0, OSAPI_SENDRFV}, {F0, OSAPI_GETCMDACK},
                                              {F0, OSAPI_SLEEP}, {F0, OSAPI_CLOSERFV}}));
    ASSERT_EQ(sent.frames().size(), 1u);
    EXPECT_EQ(sent.frames()[0], frame);
    for (const auto &c : gate.calls()) {
        if (c.is(F0, OSAPI_SLEEP)) {
            EXPECT_EQ(c.args[0], 0u) << "PXR_Sleep(1) reaches the firmware as 0";
        }
        if (c.is(F0, OSAPI_SENDRFV)) {
            // The firmware is handed CMD_Buf itself, not a copy, with the full sealed length.
            EXPECT_EQ(c.args[0], reinterpret_cast<uintptr_t>(CMD_Buf));
            EXPECT_EQ(c.args[1], frame.size());
        }
    }
    expect_reset_to_a_fresh_frame();
}

// The first attempt uses up the hundred answers of 8, the index before the awaited one. The second
// reads 0, then 10, then the matching 9.
TEST_F(RosdTransport, DeliveredAtTheThirdReadOfTheSecondAttempt) {
    seal_frame_with_index(9);
    ack.push(8, 100);
    ack.push(0);
    ack.push(0x0A);
    ack.push(9);
    EXPECT_TRUE(PXR_ROsd_Send_Cmd_Times(20));
    const Lines expected = join({
        {"    Write Attempt 0", "      Waiting for Index 9"},
        wrong_lines(1, 100, 8),
        {"    Write Attempt 1", "      Waiting for Index 9", "      Call 1: Wrong Index 0",
         "      Call 2: Wrong Index 10", "      Call 3: Right Index 9", "    Send took 2 "},
    });
    EXPECT_EQ(card.log_lines(), expected);
    EXPECT_EQ(sent.frames().size(), 2u);
    // 100 reads in the failed attempt plus 3 in the second make 103, with one sleep per read.
    EXPECT_EQ(count_calls(gate, OSAPI_GETCMDACK), 103u);
    EXPECT_EQ(count_calls(gate, OSAPI_SLEEP), 103u);
    EXPECT_EQ(count_calls(gate, OSAPI_OPENRFV), 1u) << "the channel is opened once per call";
    EXPECT_EQ(count_calls(gate, OSAPI_CLOSERFV), 1u);
    expect_reset_to_a_fresh_frame();
}

TEST_F(RosdTransport, ZeroAttemptsOpenAndCloseTheChannelOnly) {
    seal_frame_with_index(3);
    // The scripted answer would match, so the false result comes from making no attempt, not from
    // a wrong index.
    ack.after(3);
    EXPECT_FALSE(PXR_ROsd_Send_Cmd_Times(0));
    EXPECT_EQ(gate.services(), (Services{{F0, OSAPI_OPENRFV}, {F0, OSAPI_CLOSERFV}}));
    EXPECT_TRUE(card.log_lines().empty());
    EXPECT_FALSE(PXR_ROsd_Is_Cmd_Sent());
}

TEST_F(RosdTransport, FailedAttemptsLeaveTheFrameWaiting) {
    seal_frame_with_index(4);
    const Bytes frame = written_bytes();
    ack.after(5);
    EXPECT_FALSE(PXR_ROsd_Send_Cmd_Times(2));
    // Each failed attempt logs 102 lines: the attempt, the awaited index and 100 wrong reads.
    EXPECT_EQ(card.log_lines().size(), 2u * 102u) << "no send-took line after a failure";
    EXPECT_FALSE(PXR_ROsd_Is_Cmd_Sent());
    // The bytes and the length are untouched, so the same frame can be sent again by a later call.
    EXPECT_EQ(written_bytes(), frame);
    EXPECT_EQ(CMD_Length, frame.size());
}

TEST_F(RosdTransport, OnlyTheLowByteOfTheAcknowledgementCounts) {
    seal_frame_with_index(0x21);
    // The low byte is 0x21, logged as decimal 33. The upper three bytes neither spoil the match
    // nor reach the log.
    ack.push(0xABCDEF21);
    EXPECT_TRUE(PXR_ROsd_Send_Cmd_Times(1));
    EXPECT_EQ(card.log_lines()[2], "      Call 1: Right Index 33");
}

// Before the first seal CMD_Index is 0: a firmware answering 0 has not acknowledged anything.
TEST_F(RosdTransport, AnAcknowledgementOfZeroNeverMatches) {
    PXR_ROsd_Open();
    ack.after(0);
    EXPECT_FALSE(PXR_ROsd_Send_Cmd_Times_Wait(3));
    EXPECT_FALSE(PXR_ROsd_Send_Cmd_Times(1));
    // The waiting variant above logs nothing, so these lines come from the single attempt after
    // it, and entry 2 is its first read.
    EXPECT_EQ(card.log_lines()[2], "      Call 1: Wrong Index 0");
    EXPECT_EQ(written_bytes().size(), 11u) << "the open frame is kept: no reset";
}

TEST_F(RosdTransport, DebugTransCmdIsOneTransmission) {
    seal_frame_with_index(1);
    Debug_TransCmd();
    // No acknowledgement is read here, which is why the frame stays waiting.
    EXPECT_EQ(gate.services(), (Services{{F0, OSAPI_OPENRFV}, {F0, OSAPI_SENDRFV}, {F0, OSAPI_CLOSERFV}}));
    EXPECT_EQ(gate.calls()[1].args[1], CMD_Length);
    EXPECT_FALSE(PXR_ROsd_Is_Cmd_Sent()) << "a transmission alone delivers nothing";
}

TEST_F(RosdTransport, SendCmdWithNothingWaitingCallsNoService) {
    PXR_ROsd_Open();
    gate.clear();
    PXR_ROsd_Send_Cmd();
    EXPECT_TRUE(gate.calls().empty());
}

TEST_F(RosdTransport, SendCmdIsOneTransmissionAndOneRead) {
    const struct {
        uint32_t answer;
        bool delivered;
    } cases[] = {{6, true}, {0x106, true}, {5, false}, {0, false}};
    for (const auto &k : cases) {
        // An undelivered case leaves its frame waiting, so each case starts from a reset state.
        reset_remote_display_state();
        seal_frame_with_index(6);
        ack.push(k.answer);
        PXR_ROsd_Send_Cmd();
        // The single read comes after the channel is closed, unlike in the retrying senders, which
        // read while it is open.
        EXPECT_EQ(gate.services(), (Services{{F0, OSAPI_OPENRFV}, {F0, OSAPI_SENDRFV}, {F0, OSAPI_CLOSERFV},
                                             {F0, OSAPI_GETCMDACK}}))
            << k.answer;
        EXPECT_EQ(PXR_ROsd_Is_Cmd_Sent(), k.delivered) << k.answer;
    }
}

TEST_F(RosdTransport, SendCmdTimesWaitReadsOncePerAttemptWithoutSleepOrLog) {
    seal_frame_with_index(2);
    // Two answers of 1 fail the first two attempts and the 2 ends the third, so two of the five
    // allowed attempts are unused.
    ack.push(1, 2);
    ack.push(2);
    EXPECT_TRUE(PXR_ROsd_Send_Cmd_Times_Wait(5));
    EXPECT_EQ(gate.services(),
              (Services{{F0, OSAPI_OPENRFV}, {F0, OSAPI_SENDRFV}, {F0, OSAPI_GETCMDACK}, {F0, OSAPI_SENDRFV},
                        {F0, OSAPI_GETCMDACK}, {F0, OSAPI_SENDRFV}, {F0, OSAPI_GETCMDACK}, {F0, OSAPI_CLOSERFV}}));
    expect_reset_to_a_fresh_frame();

    seal_frame_with_index(3);
    ack.after(0);
    EXPECT_FALSE(PXR_ROsd_Send_Cmd_Times_Wait(4));
    // Sealing the second frame cleared the gate's record, so the three transmissions above are not
    // counted.
    EXPECT_EQ(count_calls(gate, OSAPI_SENDRFV), 4u);
    EXPECT_FALSE(PXR_ROsd_Is_Cmd_Sent());
}

TEST_F(RosdTransport, OverlayCloseForgetsAWaitingFrame) {
    seal_frame_with_index(1);
    PXR_Osd_Close();
    EXPECT_TRUE(PXR_ROsd_Is_Cmd_Sent());
}

// Show's policy: 20 attempts; on failure one more line and a fresh start of the remote display.
TEST_F(RosdTransport, ShowNeverAcknowledgedLogs2041LinesAndReopens) {
    OpenGraphics();
    DrawText(5, 0, "HI");
    ack.after(0x55);
    Show();
    const Lines lines = card.log_lines();
    // 20 attempts of 102 lines make 2040, and the error line is the last one.
    ASSERT_EQ(lines.size(), 2041u);
    for (int a = 0; a < 20; ++a) {
        EXPECT_EQ(lines[a * 102], "    Write Attempt " + std::to_string(a));
        EXPECT_EQ(lines[a * 102 + 1], "      Waiting for Index 1");
        EXPECT_EQ(Lines(lines.begin() + a * 102 + 2, lines.begin() + a * 102 + 102), wrong_lines(1, 100, 0x55));
    }
    EXPECT_EQ(lines.back(), "  Frame send error - not successful in 10 attempts");
    EXPECT_EQ(count_calls(gate, OSAPI_SENDRFV), 20u);
    EXPECT_EQ(count_calls(gate, OSAPI_GETCMDACK), 2000u);
    EXPECT_EQ(count_calls(gate, OSAPI_SLEEP), 2000u);

    // The frame was dropped: the display starts over with the open command and a new index.
    EXPECT_TRUE(PXR_ROsd_Is_Cmd_Sent());
    EXPECT_EQ(written_bytes().size(), 11u);
    ack.after(2);
    // Delivery of this frame shows that the reopened display works. Its only command is the open
    // command, so the "HI" of the dropped frame is not sent again.
    Show();
    ASSERT_EQ(sent.frames().size(), 21u);
    const FrameCheck next = check_frame(sent.frames().back());
    ASSERT_TRUE(next.ok) << next.why;
    EXPECT_EQ(next.index, 2);
    EXPECT_EQ(next.commands, Bytes{ROSD_CMD_OPEN});
    EXPECT_TRUE(PXR_ROsd_Is_Cmd_Sent());
}

}  // namespace
