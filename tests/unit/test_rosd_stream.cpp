// The remote display's frames: exact bytes of each command, the seal, the index, and the bounds of
// the command buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rosd_test_support.h"
#include "vexla.h"

namespace {

// The show command and the four trailer letters.
const Bytes kShowSeal = {0x03, 'E', 'N', 'D', 'S'};

// Unlike a fixture that opens a frame for its tests, this one leaves none open, so each test
// decides when PXR_ROsd_Open runs and the state before it can be tested too.
class RosdStream : public ::testing::Test {
protected:
    void SetUp() override { reset_remote_display_state(); }

    // The commands appended since the open command of a frame opened here.
    static Bytes appended() {
        // Skips ten header bytes and the open command. It suits only frames that begin with that
        // command, which those started by PXR_ROsd_Reset do not.
        Bytes all = written_bytes();
        return Bytes(all.begin() + 11, all.end());
    }

    FakeGate gate;
};

TEST_F(RosdStream, EmptyFirstFrame) {
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    // Bytes 4 to 6 are the checksum, low byte first, 7 the index, 8 and 9 the length. The sum
    // covers byte 8 onwards and leaves out the index: 16 + 2 + 3 + 69 + 78 + 68 + 83 = 319, or
    // 0x13F.
    const Bytes expected = {0x43, 0x4D, 0x44, 0x53, 0x3F, 0x01, 0x00, 0x01,
                            0x10, 0x00, 0x02, 0x03, 0x45, 0x4E, 0x44, 0x53};
    EXPECT_EQ(written_bytes(), expected);
    EXPECT_EQ(CMD_Length, 16);
    EXPECT_EQ(CMD_Index, 1);
    EXPECT_EQ(Osd_Flag, OSD_FLAG_REMOTE_PENDING);
    EXPECT_TRUE(gate.calls().empty()) << "building a frame sends nothing";
}

TEST_F(RosdStream, FrameAfterAcknowledgementHasNoOpenCommand) {
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    // Reset does what an acknowledgement calls for: the pending bit is cleared and writing goes
    // back to just behind the header, so the next frame has no open command.
    PXR_ROsd_Reset();
    EXPECT_EQ(CMD_Length, 0);
    EXPECT_EQ(Osd_Flag & OSD_FLAG_REMOTE_PENDING, 0u);
    EXPECT_EQ(written_bytes(), (Bytes{'C', 'M', 'D', 'S', 0x3F, 0x01, 0x00, 0x01, 0x10, 0x00}))
        << "the header waits for the next seal";
    PXR_ROsd_Show();
    const Bytes expected = {0x43, 0x4D, 0x44, 0x53, 0x3C, 0x01, 0x00, 0x02,
                            0x0F, 0x00, 0x03, 0x45, 0x4E, 0x44, 0x53};
    EXPECT_EQ(written_bytes(), expected);
}

TEST_F(RosdStream, OpenClearsAWaitingFrameAndKeepsOtherFlags) {
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    // Two unrelated bits are set next to the pending one. The comparison for equality below fails
    // if Open clears too much as well as too little.
    Osd_Flag = Osd_Flag | OSD_FLAG_SHOWN | OSD_FLAG_PAGE;
    PXR_ROsd_Open();
    EXPECT_EQ(Osd_Flag, OSD_FLAG_SHOWN | OSD_FLAG_PAGE);
    EXPECT_EQ(CMD_Length, 0);
    EXPECT_EQ(written_bytes().size(), 11u);
}

TEST_F(RosdStream, HiTextWithInitialSettings) {
    PXR_ROsd_Open();
    // The result counts the terminator: two characters give 3, the same number as in the command's
    // length field. That leaves 0 free to mean that nothing was appended.
    EXPECT_EQ(PXR_ROsd_Draw_Text(5, 0, "HI"), 3);
    // In order: command 7, length 3, left 2, right 158 (160 - 2), intervals 2 and 2, white with a
    // fourth byte of 0, position 5 and 0, then the text with its terminator.
    const Bytes expected = {0x07, 0x03, 0x00, 0x02, 0x00, 0x9E, 0x00, 0x02, 0x00, 0x02, 0x00,
                            0xFF, 0xFF, 0xFF, 0x00, 0x05, 0x00, 0x00, 0x00, 0x48, 0x49, 0x00};
    EXPECT_EQ(appended(), expected);
}

TEST_F(RosdStream, TextCarriesTheCurrentSettingsAndFormatsItsArguments) {
    PXR_ROsd_Open();
    PXR_Osd_Set_Text_Boundary(0x0102, 170);  // right: 160 - 170 wraps to 0xFFFFFFF6
    PXR_Osd_Set_Text_Interval(3, 0x12345);
    const TAG_COLOR c{1, 2, 3, 9};
    PXR_Osd_Set_Text_Color(&c);
    // Each field keeps only its low sixteen bits: the interval 0x12345 goes out as 45 23, x = -2
    // as FE FF and y = 0x10007 as 07 00.
    EXPECT_EQ(PXR_ROsd_Draw_Text(-2, 0x10007, "%d:%s", -4, "ab"), 6);
    const Bytes expected = cat({{0x07, 0x06, 0x00, 0x02, 0x01, 0xF6, 0xFF, 0x03, 0x00, 0x45, 0x23,
                                 0x01, 0x02, 0x03, 0x00, 0xFE, 0xFF, 0x07, 0x00},
                                text_bytes("-4:ab")});
    EXPECT_EQ(appended(), expected);
}

TEST_F(RosdStream, EmptyTextIsTwentyBytes) {
    PXR_ROsd_Open();
    EXPECT_EQ(PXR_ROsd_Draw_Text(0, 0, ""), 1);
    const Bytes cmd = appended();
    ASSERT_EQ(cmd.size(), 20u);
    EXPECT_EQ(cmd[1], 1);
    EXPECT_EQ(cmd[2], 0);
    EXPECT_EQ(cmd.back(), 0);
}

TEST_F(RosdStream, CloseClearsTheScreenThenSealsWithTheCloseCommand) {
    PXR_ROsd_Open();
    PXR_ROsd_Close();
    // The clear-screen command (9) comes first, then the close command (4) in the place where Show
    // puts its 3.
    EXPECT_EQ(appended(), (Bytes{0x09, 0x00, 0x00, 0x00, 0x01, 0x04, 'E', 'N', 'D', 'S'}));
    const FrameCheck f = check_frame(written_bytes());
    ASSERT_TRUE(f.ok) << f.why;
    EXPECT_EQ(f.end_command, 4);
    EXPECT_EQ(Osd_Flag, OSD_FLAG_REMOTE_PENDING);
    EXPECT_TRUE(gate.calls().empty()) << "closing sends nothing";
}

// One row per appending function: the bytes it appends.
struct CommandCase {
    const char *name;
    std::function<void()> append;
    Bytes bytes;
};

TEST_F(RosdStream, EachCommandsBytes) {
    const TAG_COLOR c{0x0A, 0x14, 0x1E, 0x01};
    // Multi-byte fields go out low byte first. The outline ends with the line width where the fill
    // sends the colour's fourth field. A clear is a fill with 0, 0, 0, 1. The bitmap's first
    // argument, 200, is sent last, as one byte.
    const CommandCase cases[] = {
        {"mask open", [] { PXR_ROsd_Yuv_Mask_Open(64, 200); }, {0x00, 0x40, 0x00, 0xC8, 0x00}},
        {"mask close", [] { PXR_ROsd_Yuv_Mask_Close(); }, {0x01}},
        {"draw rectangle", [&] { PXR_ROsd_Draw_Rectangle(1, 2, 3, 4, &c); },
         {0x05, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x0A, 0x14, 0x1E, 0x07}},
        {"set rectangle", [&] { PXR_ROsd_Set_Rectangle(1, 2, 3, 4, &c); },
         {0x06, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x0A, 0x14, 0x1E, 0x01}},
        {"clear rectangle", [] { PXR_ROsd_Clear_Rectangle(300, 0, 0x7FFF, 0x8000); },
         {0x06, 0x2C, 0x01, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01}},
        {"draw bitmap", [&] { PXR_ROsd_Draw_Bitmap(200, 16, -16, &c); },
         {0x08, 0x10, 0x00, 0xF0, 0xFF, 0x0A, 0x14, 0x1E, 0x01, 0xC8}},
        {"set screen", [&] { PXR_ROsd_Set_Screen(&c); }, {0x09, 0x0A, 0x14, 0x1E, 0x01}},
        {"clear screen", [] { PXR_ROsd_Clear_Screen(); }, {0x09, 0x00, 0x00, 0x00, 0x01}},
        {"scroll", [] { PXR_ROsd_ScrollRectangle(0, 10, 159, 119, -1, 2); },
         {0x0A, 0x00, 0x00, 0x0A, 0x00, 0x9F, 0x00, 0x77, 0x00, 0xFF, 0xFF, 0x02, 0x00}},
    };
    for (const auto &k : cases) {
        reset_remote_display_state();
        PXR_ROsd_Open();
        // Set for every row, so a 7 in the wrong command would show; only the outline should carry
        // it.
        PXR_Osd_Set_Linewidth(7);
        k.append();
        EXPECT_EQ(appended(), k.bytes) << k.name;
    }
}

TEST_F(RosdStream, CoordinatesGoOutAsTheirLowSixteenBits) {
    PXR_ROsd_Open();
    const TAG_COLOR c{0, 0, 0, 0};
    // 65536 + 5 leaves 5, and INT32_MIN leaves 0, because all its set bits are in the upper half.
    PXR_ROsd_Set_Rectangle(-1, (1 << 16) + 5, 0x12345678, INT32_MIN, &c);
    const Bytes cmd = appended();
    EXPECT_EQ(Bytes(cmd.begin() + 1, cmd.begin() + 9), (Bytes{0xFF, 0xFF, 0x05, 0x00, 0x78, 0x56, 0x00, 0x00}));
}

TEST_F(RosdStream, MaskFactorsAreClampedTo16384) {
    // Each factor is limited on its own: 16385 becomes 16384 (00 40) while the 100 beside it stays
    // as it is. 16383 (FF 3F) is the largest value below the limit.
    const struct {
        unsigned cb, cr;
        Bytes bytes;
    } cases[] = {
        {16385, 100, {0x00, 0x00, 0x40, 0x64, 0x00}},
        {16384, 16383, {0x00, 0x00, 0x40, 0xFF, 0x3F}},
        {static_cast<unsigned>(-5), 0, {0x00, 0x00, 0x40, 0x00, 0x00}},  // a negative int is large
        {0, 0xFFFFFFFFu, {0x00, 0x00, 0x00, 0x00, 0x40}},
    };
    for (const auto &k : cases) {
        reset_remote_display_state();
        PXR_ROsd_Open();
        PXR_ROsd_Yuv_Mask_Open(k.cb, k.cr);
        EXPECT_EQ(appended(), k.bytes) << k.cb << " " << k.cr;
    }
}

TEST_F(RosdStream, SealCoversLengthCommandsEndAndTrailer) {
    PXR_ROsd_Open();
    const TAG_COLOR c{0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 100; ++i) PXR_ROsd_Set_Screen(&c);
    PXR_ROsd_Draw_Text(0, 0, "%s", "checksum");
    PXR_ROsd_Show();
    const Bytes f = written_bytes();
    // Checks the frame from its bytes alone, so the length, the sum and the trailer have to agree
    // with each other.
    const FrameCheck check = check_frame(f);
    ASSERT_TRUE(check.ok) << check.why;
    EXPECT_EQ(CMD_Length, f.size());
    EXPECT_EQ(check.index, 1);
    EXPECT_EQ(check.end_command, 3);
    // 100 screen fills summing 1029 each: the sum needs more than 16 bits, the third byte is used.
    EXPECT_GT(f[6], 0);
}

TEST_F(RosdStream, IndexRunsOneTo255AndWrapsToOneNeverZero) {
    PXR_ROsd_Open();
    std::vector<int> indices;
    // 512 seals pass the wrap twice: seal 254 has index 255 and seal 255 has index 1 again.
    for (int i = 0; i < 512; ++i) {
        PXR_ROsd_Show();
        indices.push_back(CMD_Buf[7]);
        // Without this each seal would be added behind the last one, and after 407 of them the
        // buffer would have no room for another five bytes.
        PXR_ROsd_Reset();
    }
    for (int i = 0; i < 512; ++i) ASSERT_EQ(indices[i], i % 255 + 1) << "seal " << i;
}

TEST_F(RosdStream, OpenAfterASealDoesNotReuseTheIndex) {
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    const FrameCheck f = check_frame(written_bytes());
    ASSERT_TRUE(f.ok) << f.why;
    // Opening a frame discards the waiting one but does not turn the index back, so the new frame
    // cannot be mistaken for the old one.
    EXPECT_EQ(f.index, 2);
    EXPECT_EQ(f.commands, Bytes{ROSD_CMD_OPEN});
}

TEST_F(RosdStream, SecondSealWithoutResetCoversBothTrailers) {
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    PXR_ROsd_Show();
    const Bytes f = written_bytes();
    // 11 bytes, then two seals of 5. The first seal has become part of the commands, and the
    // length and the sum are worked out anew to include it.
    EXPECT_EQ(f.size(), 21u);
    const FrameCheck check = check_frame(f);
    ASSERT_TRUE(check.ok) << check.why;
    EXPECT_EQ(check.index, 2);
    EXPECT_EQ(check.commands, cat({{ROSD_CMD_OPEN}, kShowSeal}));
}

// Before the first open there is no frame: nothing is written, nothing waits.
TEST_F(RosdStream, CallsBeforeTheFirstOpenDoNothing) {
    // A pattern other than zero, so that even a stray zero written to the buffer is noticed.
    for (auto &b : CMD_Buf) b = 0xA5;
    const TAG_COLOR c{1, 2, 3, 0};
    PXR_ROsd_Yuv_Mask_Open(1, 2);
    PXR_ROsd_Yuv_Mask_Close();
    PXR_ROsd_Draw_Rectangle(1, 2, 3, 4, &c);
    PXR_ROsd_Set_Rectangle(1, 2, 3, 4, &c);
    PXR_ROsd_Clear_Rectangle(1, 2, 3, 4);
    EXPECT_EQ(PXR_ROsd_Draw_Text(1, 2, "x"), 0);
    PXR_ROsd_Draw_Bitmap(1, 2, 3, &c);
    PXR_ROsd_Set_Screen(&c);
    PXR_ROsd_Clear_Screen();
    PXR_ROsd_ScrollRectangle(1, 2, 3, 4, 5, 6);
    PXR_ROsd_Show();
    PXR_ROsd_Close();
    for (auto b : CMD_Buf) ASSERT_EQ(b, 0xA5);
    // A null pCmd marks that no frame is open. None of the calls above may set it.
    EXPECT_EQ(pCmd, nullptr);
    EXPECT_EQ(CMD_Length, 0);
    EXPECT_EQ(CMD_Index, 0);
    EXPECT_EQ(Osd_Flag, 0u);
}

// 2048 bytes: 10 of header and 5 of seal leave 2033, the open command included.
class RosdStreamFull : public RosdStream {
protected:
    // Fills the open frame with screen fills (5 bytes) and mask closes (1 byte) up to `commands`
    // bytes after the open command.
    static void fill_to(size_t commands) {
        // Call this right after PXR_ROsd_Open: the size check counts from the open command. For
        // 2028 it appends 405 fills and 3 mask closes.
        const TAG_COLOR c{1, 1, 1, 0};
        for (size_t i = 0; i < commands / 5; ++i) PXR_ROsd_Set_Screen(&c);
        for (size_t i = 0; i < commands % 5; ++i) PXR_ROsd_Yuv_Mask_Close();
        // A failed ASSERT returns only from this helper. The test that called it carries on.
        ASSERT_EQ(written_bytes().size(), 11 + commands);
    }
    // 2048 - 10 - 5 - 1 = 2032 bytes, the last 1 being the open command.
    static constexpr size_t kRoom = ROSD_CMD_BUF_SIZE - ROSD_HEADER_SIZE - ROSD_SEAL_SIZE - 1;
};

TEST_F(RosdStreamFull, TheLastCommandThatFitsIsKeptAndTheFrameFillsTheBuffer) {
    PXR_ROsd_Open();
    fill_to(kRoom - 5);
    PXR_ROsd_Clear_Screen();  // exactly fits
    // 11 + 2032 = 2043, which leaves exactly the five bytes that the seal needs.
    EXPECT_EQ(written_bytes().size(), ROSD_CMD_BUF_SIZE - ROSD_SEAL_SIZE);
    PXR_ROsd_Show();
    EXPECT_EQ(CMD_Length, ROSD_CMD_BUF_SIZE);
    const FrameCheck f = check_frame(written_bytes());
    ASSERT_TRUE(f.ok) << f.why;
}

TEST_F(RosdStreamFull, ACommandThatWouldNotFitIsDroppedWhole) {
    const TAG_COLOR c{1, 2, 3, 0};
    // Mask close is not in the list: it is a single byte and would still fit in the four that are
    // left.
    const std::vector<std::pair<const char *, std::function<void()>>> appends = {
        {"mask open", [] { PXR_ROsd_Yuv_Mask_Open(1, 2); }},
        {"draw rectangle", [&] { PXR_ROsd_Draw_Rectangle(1, 2, 3, 4, &c); }},
        {"set rectangle", [&] { PXR_ROsd_Set_Rectangle(1, 2, 3, 4, &c); }},
        {"clear rectangle", [] { PXR_ROsd_Clear_Rectangle(1, 2, 3, 4); }},
        {"text", [] { EXPECT_EQ(PXR_ROsd_Draw_Text(1, 2, "abc"), 0); }},
        {"bitmap", [&] { PXR_ROsd_Draw_Bitmap(1, 2, 3, &c); }},
        {"set screen", [&] { PXR_ROsd_Set_Screen(&c); }},
        {"clear screen", [] { PXR_ROsd_Clear_Screen(); }},
        {"scroll", [] { PXR_ROsd_ScrollRectangle(1, 2, 3, 4, 5, 6); }},
    };
    for (const auto &[name, append] : appends) {
        reset_remote_display_state();
        PXR_ROsd_Open();
        fill_to(kRoom - 4);  // four bytes left: no command of 5 bytes or more fits
        const Bytes before = written_bytes();
        append();
        EXPECT_EQ(written_bytes(), before) << name;
        // A dropped command must not use up the space kept for the seal, so the frame can still be
        // finished.
        PXR_ROsd_Show();
        const FrameCheck f = check_frame(written_bytes());
        EXPECT_TRUE(f.ok) << name << ": " << f.why;
    }
}

TEST_F(RosdStreamFull, ATextIsNeverCut) {
    PXR_ROsd_Open();
    fill_to(kRoom - 22);  // room for a text of 2 characters (19 + 3), not of 3
    const Bytes before = written_bytes();
    // Three characters need 19 + 4 = 23 bytes and 22 are left. The whole text is refused, and the
    // shorter one after it still goes in.
    EXPECT_EQ(PXR_ROsd_Draw_Text(0, 0, "abc"), 0);
    EXPECT_EQ(written_bytes(), before);
    EXPECT_EQ(PXR_ROsd_Draw_Text(0, 0, "ab"), 3);
    EXPECT_EQ(written_bytes().size(), ROSD_CMD_BUF_SIZE - ROSD_SEAL_SIZE);
}

TEST_F(RosdStreamFull, CloseOnAFullFrameStillSeals) {
    PXR_ROsd_Open();
    // The two bytes left are too few for the clear-screen. The close command needs none of them,
    // as it lies in the five bytes reserved for the seal.
    fill_to(kRoom - 2);
    PXR_ROsd_Close();  // the clear-screen does not fit; the close command does
    const FrameCheck f = check_frame(written_bytes());
    ASSERT_TRUE(f.ok) << f.why;
    EXPECT_EQ(f.end_command, 4);
    EXPECT_EQ(Osd_Flag, OSD_FLAG_REMOTE_PENDING);
}

TEST_F(RosdStreamFull, ASecondSealThatDoesNotFitLeavesTheFrameAsItWas) {
    PXR_ROsd_Open();
    fill_to(kRoom);
    PXR_ROsd_Show();
    ASSERT_EQ(CMD_Length, ROSD_CMD_BUF_SIZE);
    const Bytes sealed = written_bytes();
    // The buffer is full to its last byte, so neither this seal nor the one from Close has room.
    // The index moves on only when a seal is written, and so it stays at 1.
    PXR_ROsd_Show();
    PXR_ROsd_Close();
    EXPECT_EQ(written_bytes(), sealed);
    EXPECT_EQ(CMD_Index, 1);
    EXPECT_EQ(CMD_Length, ROSD_CMD_BUF_SIZE);
}

TEST_F(RosdStream, LongTextIsBoundedByTheSharedBuffer) {
    PXR_ROsd_Open();
    const std::string long_text(700, 'x');
    // 700 characters are cut to one less than the buffer's size, and the terminator takes the last
    // place. The result is therefore the buffer's size itself.
    EXPECT_EQ(PXR_ROsd_Draw_Text(0, 0, "%s", long_text.c_str()), PXR_STDOUT_SIZE);
    const Bytes cmd = appended();
    ASSERT_EQ(cmd.size(), 19u + PXR_STDOUT_SIZE);
    EXPECT_EQ(cmd[1] | cmd[2] << 8, PXR_STDOUT_SIZE);
    EXPECT_EQ(Bytes(cmd.begin() + 19, cmd.end()), text_bytes(std::string(PXR_STDOUT_SIZE - 1, 'x')));
}

// Texts of the largest size, one after another: the fourth no longer fits and is dropped whole.
TEST_F(RosdStreamFull, LargestTextsUntilFull) {
    PXR_ROsd_Open();
    const std::string long_text(600, 'y');
    int appended_texts = 0;
    // Three texts bring the frame to 11 + 3 * 531 = 1604 bytes. A fourth would reach 2135, beyond
    // the 2043 that leave room for the seal, and the later attempts fail for the same reason.
    for (int i = 0; i < 6; ++i) appended_texts += PXR_ROsd_Draw_Text(0, 0, "%s", long_text.c_str()) != 0;
    EXPECT_EQ(appended_texts, 3);  // 531 bytes each: a fourth leaves no room for the seal
    PXR_ROsd_Show();
    EXPECT_TRUE(check_frame(written_bytes()).ok);
}

}  // namespace
