// The App API's graphics: what each call appends, DrawText's two passes, Show's policy.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pxr.h"
#include "rosd_test_support.h"
#include "vexla.h"

namespace {

// Each test starts with a frame already open, holding the ten header bytes and the open command.
class PxrGraphics : public ::testing::Test {
protected:
    void SetUp() override {
        reset_remote_display_state();
        OpenGraphics();
    }

    // What one call appends to the open frame.
    static Bytes appended_by(const std::function<void()> &call) {
        // Takes the difference between the bytes before and after the call, so the call may only
        // append. One that starts a new, shorter frame would put the start of the range past its
        // end.
        const size_t before = written_bytes().size();
        call();
        const Bytes all = written_bytes();
        return Bytes(all.begin() + before, all.end());
    }

    FakeGate gate;
};

TEST_F(PxrGraphics, OpenGraphicsStartsAFrameWithTheOpenCommand) {
    // The zeros are the checksum, index and length fields, which stay empty until the frame is
    // sealed.
    EXPECT_EQ(written_bytes(), (Bytes{'C', 'M', 'D', 'S', 0, 0, 0, 0, 0, 0, ROSD_CMD_OPEN}));
    EXPECT_TRUE(gate.calls().empty());
}

TEST_F(PxrGraphics, CallsAppendWhatTheCoreFunctionsAppend) {
    const Color c{0x11, 0x22, 0x33, 0x44};
    // Colours go to the App functions by value and to the core functions by pointer. SetRectangle
    // is paired with the core's outline call, not with PXR_ROsd_Set_Rectangle, which appends a
    // filled rectangle.
    const struct {
        const char *name;
        std::function<void()> app, core;
    } cases[] = {
        {"DrawRectangle", [&] { DrawRectangle(1, -2, 300, 70000, c); },
         [&] { PXR_ROsd_Draw_Rectangle(1, -2, 300, 70000, &c); }},
        {"SetRectangle", [&] { SetRectangle(1, -2, 300, 70000, c); },
         [&] { PXR_ROsd_Draw_Rectangle(1, -2, 300, 70000, &c); }},
        {"ClearRectangle", [] { ClearRectangle(4, 3, 2, 1); }, [] { PXR_ROsd_Clear_Rectangle(4, 3, 2, 1); }},
        {"ScrollRectangle", [] { ScrollRectangle(1, 2, 3, 4, -5, 6); },
         [] { PXR_ROsd_ScrollRectangle(1, 2, 3, 4, -5, 6); }},
        {"SetScreen", [&] { SetScreen(c); }, [&] { PXR_ROsd_Set_Screen(&c); }},
        {"ClearScreen", [] { ClearScreen(); }, [] { PXR_ROsd_Clear_Screen(); }},
    };
    for (const auto &k : cases) {
        const Bytes app = appended_by(k.app);
        // Two calls that both append nothing would compare equal, so the App call must first show
        // that it wrote something.
        EXPECT_FALSE(app.empty()) << k.name;
        EXPECT_EQ(app, appended_by(k.core)) << k.name;
    }
}

TEST_F(PxrGraphics, SetRectangleIsTheSameOutlineAsDrawRectangle) {
    const Color c{1, 2, 3, 1};
    SetLineWidth(4);
    const Bytes set = appended_by([&] { SetRectangle(10, 20, 30, 40, c); });
    EXPECT_EQ(set, appended_by([&] { DrawRectangle(10, 20, 30, 40, c); }));
    // Command 5, four coordinates of two bytes each, the colour's three channels, then the line
    // width of 4. The colour's fourth field, 1 here, is not sent.
    EXPECT_EQ(set, (Bytes{0x05, 10, 0, 20, 0, 30, 0, 40, 0, 1, 2, 3, 4}));
}

TEST_F(PxrGraphics, SetLineWidthActsOnTheNextRectangles) {
    // The width is the last byte of the command, hence back(). It is held between 1 and 10, and -1
    // ends up at the upper limit, not the lower one.
    const struct {
        int w;
        uint8_t sent;
    } cases[] = {{3, 3}, {0, 1}, {10, 10}, {11, 10}, {-1, 10}};
    for (const auto &k : cases) {
        SetLineWidth(k.w);
        EXPECT_EQ(appended_by([] { DrawRectangle(0, 0, 1, 1, Color{0, 0, 0, 0}); }).back(), k.sent) << k.w;
    }
}

TEST_F(PxrGraphics, SetTextColorTakesRgbAndStaysOpaque) {
    SetTextColor(Color{9, 8, 7, 1});
    const Bytes cmd = appended_by([] { DrawText(0, 0, "a"); });
    // The colour follows the command byte and five two-byte fields (length, left, right and the
    // two intervals), so it starts at 11. Its fourth byte is 0 although the colour passed in had
    // 1.
    EXPECT_EQ(Bytes(cmd.begin() + 11, cmd.begin() + 15), (Bytes{9, 8, 7, 0}));
}

TEST_F(PxrGraphics, DrawTextFormatsOnceAndDrawsThePercentSign) {
    int len = 0;
    const Bytes cmd = appended_by([&] { len = DrawText(5, 0, "%d%%", 7); });
    EXPECT_EQ(len, 3);
    // The text begins at 19, after four colour bytes and four position bytes. The returned 3
    // counts "7%" and its terminator.
    EXPECT_EQ(Bytes(cmd.begin() + 19, cmd.end()), text_bytes("7%"));
    // A conversion that the first pass produced is drawn as text, not formatted again.
    const Bytes literal = appended_by([&] { len = DrawText(0, 0, "%s", "100%d %s"); });
    EXPECT_EQ(len, 9);
    EXPECT_EQ(Bytes(literal.begin() + 19, literal.end()), text_bytes("100%d %s"));
}

TEST_F(PxrGraphics, DrawTextOfNothingIsTwentyBytes) {
    int len = 0;
    EXPECT_EQ(appended_by([&] { len = DrawText(0, 0, "%s", ""); }).size(), 20u);
    EXPECT_EQ(len, 1);
}

TEST_F(PxrGraphics, DrawTextIsCutTo255Characters) {
    const std::string text(300, 'z');
    int len = 0;
    const Bytes cmd = appended_by([&] { len = DrawText(0, 0, "%s!", text.c_str()); });
    // 255 characters and the terminator. The cut falls within the 300 z's, so the '!' never
    // appears.
    EXPECT_EQ(len, 256);
    EXPECT_EQ(Bytes(cmd.begin() + 19, cmd.end()), text_bytes(std::string(255, 'z')));
}

TEST_F(PxrGraphics, ShowWithNothingDrawnAfterADeliveredFrameSendsFifteenBytes) {
    AckScript ack(gate);
    SentFrames sent(gate);
    FakeCard card(gate);
    // An acknowledgement with the frame's index is queued before each Show. Only a frame that was
    // delivered lets the next one start without the open command.
    ack.push(1);
    Show();
    ack.push(2);
    Show();
    ASSERT_EQ(sent.frames().size(), 2u);
    // Ten header bytes and five of seal. The checksum adds up the length bytes and all that
    // follows: 15 + 3 + 69 + 78 + 68 + 83 = 316, or 0x13C.
    EXPECT_EQ(sent.frames()[1], (Bytes{0x43, 0x4D, 0x44, 0x53, 0x3C, 0x01, 0x00, 0x02, 0x0F, 0x00, 0x03, 0x45,
                                       0x4E, 0x44, 0x53}));
    EXPECT_EQ(card.log_lines().size(), 8u);
    EXPECT_TRUE(PXR_ROsd_Is_Cmd_Sent());
}

TEST_F(PxrGraphics, BeforeOpenGraphicsNothingIsDrawnOrSent) {
    // Undoes the OpenGraphics of SetUp, which leaves pCmd null; the calls below must leave it so.
    reset_remote_display_state();
    EXPECT_EQ(DrawText(0, 0, "x"), 0);
    ClearScreen();
    Show();
    CloseGraphics();
    EXPECT_TRUE(gate.calls().empty());
    EXPECT_EQ(pCmd, nullptr);
}

TEST_F(PxrGraphics, CloseGraphicsSealsAClosingFrameAndSendsNothing) {
    DrawText(0, 0, "bye");
    CloseGraphics();
    EXPECT_TRUE(gate.calls().empty());
    EXPECT_FALSE(PXR_ROsd_Is_Cmd_Sent());
    const FrameCheck f = check_frame(written_bytes());
    ASSERT_TRUE(f.ok) << f.why;
    EXPECT_EQ(f.end_command, ROSD_CMD_CLOSE);
    // The last command before the seal is a screen fill with colour 0, 0, 0, 1, the same bytes
    // that a clear-screen appends.
    EXPECT_EQ(Bytes(f.commands.end() - 5, f.commands.end()), (Bytes{0x09, 0, 0, 0, 1}));
}

TEST_F(PxrGraphics, DrawTextOnAFullFrameReturnsZero) {
    // 406 fills of 5 bytes take 2030 of the 2032 available after the open command. The two left
    // cannot hold even an empty text of 20 bytes.
    for (int i = 0; i < 406; ++i) ClearScreen();
    EXPECT_EQ(DrawText(0, 0, "no room"), 0);
    // The core's Show only seals the frame and sends nothing, so no acknowledgement has to be
    // prepared.
    PXR_ROsd_Show();
    const FrameCheck f = check_frame(written_bytes());
    EXPECT_TRUE(f.ok) << f.why;
}

}  // namespace
