// The virtual remote control fed by the real runtime: frames built with PXR_ROsd_*, packs sent
// by PXR_ROsd_Pack_Bmps_Send, the transport's acknowledgement polling through a gate that hands
// every radio call to the remote.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "png_file.h"
#include "psf_font.h"
#include "radio_channel.h"
#include "pxr.h"
#include "remote_control.h"
#include "remote_draw.h"
#include "rosd_test_support.h"

using namespace steerwell::sim;

// The host library's lifecycle needs the app hooks; these tests never run it.
void Start(void) {}
bool Run(void) { return false; }
void End(void) {}

namespace {

constexpr RemoteRgba kClear{};
constexpr RemoteRgba kWhite{255, 255, 255, 255};
// What Color{200, 10, 20, 0} becomes on the screen: the fourth byte of Color stands for
// transparency, so 0 turns into an alpha of 255.
constexpr RemoteRgba kRed{200, 10, 20, 255};
constexpr RemoteRgba kBlack{0, 0, 0, 255};

// Recomputes the checksum after a test has changed a frame: the bytes from 8 to the end are added
// up and the low 24 bits stored in bytes 4 to 6, low byte first. The index in byte 7 stays outside
// the sum, so changing it needs no reseal. For an empty frame the sum is 15 + 0 + 3 + 69 + 78 + 68
// + 83 = 316, stored as 0x3C, 0x01, 0x00. The frame must have at least 7 bytes.
Bytes reseal(Bytes f) {
    uint32_t sum = 0;
    for (size_t i = 8; i < f.size(); ++i) sum += f[i];
    f[4] = uint8_t(sum);
    f[5] = uint8_t(sum >> 8);
    f[6] = uint8_t(sum >> 16);
    return f;
}

// Overwrites four existing bytes, low byte first; b is not grown, so it must already reach to at +
// 4.
void put_le32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

int count_of(const RemoteScreen &s, RemoteRgba c) {
    int n = 0;
    for (auto p : s.pixels()) n += p == c;
    return n;
}

// Offers two ways to the remote. show() and deliver() hand it the sealed frame directly, while
// PXR_ROsd_Send_Cmd_Times goes through the gate handlers and the radio, where faults, resends and
// polling play a part. Time is simulated: it moves where the fixture or a test adds to it.
class Remote : public ::testing::Test {
protected:
    FakeGate gate;
    // Simulated nanoseconds; a gate handler adds 1000 for a microsecond.
    uint64_t now = 0;
    // Declared before radio, which is built on *remote: members are destroyed in reverse order, so
    // the radio goes first.
    std::unique_ptr<RemoteControl> remote;
    std::unique_ptr<RadioChannel> radio;  // the robot's calls reach the remote through it
    int sends = 0, transfers = 0;

    void SetUp() override {
        // The PXR_ROsd_* calls share global state such as CMD_Index and CMD_Length. Without this
        // reset a test would inherit the frame of the one before it, and expectations such as
        // index 1 for a first frame would depend on test order.
        reset_remote_display_state();
        PXR_ROsd_Pack_Bmps_Open();
        make({});
        // The handlers capture this and look up radio when they are called, so a test may replace
        // it with make() after SetUp without registering them again. The length argument is cut to
        // 32 bits before it is widened to size_t.
        gate.on(0xF0, OSAPI_SENDRFV, [this](const GateCall &c) {
            ++sends;
            radio->send_frame({reinterpret_cast<const uint8_t *>(c.args[0]), size_t(uint32_t(c.args[1]))}, now);
            now += 1000;
            return 0u;
        });
        // Time moves before the word is read, so polling by itself lets the remote's
        // acknowledgement delay run out; with a standing clock the transport would poll in vain.
        gate.on(0xF0, OSAPI_GETCMDACK, [this](const GateCall &) {
            now += 1000;
            return radio->command_ack(now);
        });
        // The bool from the radio becomes the call's result, 1 for a stored pack and 0 for a
        // failed transfer. The attempt is counted before its outcome is known, so failures count
        // too.
        gate.on(0xF0, OSAPI_TRANSFILE, [this](const GateCall &c) {
            ++transfers;
            return uint32_t(radio->transfer({reinterpret_cast<const uint8_t *>(c.args[0]), size_t(uint32_t(c.args[1]))}, now));
        });
    }
    // Replaces the remote and its radio with fresh ones: a blank screen, no events, no pack. The
    // old channel is dropped first because it was built on the remote that is about to be
    // destroyed. The seed is fixed at 1, so injected faults repeat from run to run. The frame
    // under construction on the API side is left as it is.
    void make(RemoteSettings s, RadioFaults faults = {}) {
        radio.reset();
        remote = std::make_unique<RemoteControl>(std::move(s));
        radio = std::make_unique<RadioChannel>(*remote, 1);
        radio->set_faults(faults);
    }

    // The first CMD_Length bytes of the frame buffer. They form a complete frame once a call such
    // as PXR_ROsd_Show has sealed it.
    Bytes sealed() const { return buffer_bytes(0, CMD_Length); }
    // Goes round the gate and the radio: no faults, no change to sends, and the clock stands
    // still.
    FrameVerdict deliver(const Bytes &f) { return remote->receive_frame(f, now); }
    // Seals what was drawn, hands it over and lets its acknowledgement arrive.
    FrameVerdict show() {
        PXR_ROsd_Show();
        FrameVerdict v = deliver(sealed());
        // A millisecond is five times the default delay of 200'000 ns, so an accepted frame is
        // acknowledged by now. The buffer is reset just when the acknowledged index is that of the
        // current frame; after a refusal the drawn commands stay in it.
        now += 1'000'000;
        if (remote->acknowledged_index(now) == CMD_Index) PXR_ROsd_Reset();
        return v;
    }
};

TEST_F(Remote, EmptyFirstFrameIsShownAndAcknowledgedAfterTheRadioDelay) {
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    EXPECT_EQ(deliver(sealed()), FrameVerdict::shown);
    // An index of 0 means that nothing has been acknowledged yet. deliver() does not move the
    // clock, so the delay is counted from now: one nanosecond before 200'000 the answer is still
    // 0, and at exactly 200'000 it is the frame's index.
    EXPECT_EQ(remote->acknowledged_index(now), 0u);
    EXPECT_EQ(remote->acknowledged_index(now + 199'999), 0u);
    EXPECT_EQ(remote->acknowledged_index(now + 200'000), 1u);
    EXPECT_TRUE(remote->display_open());
    ASSERT_FALSE(remote->events().empty());
    EXPECT_EQ(remote->events().back().kind, "frame_shown");
    EXPECT_EQ(remote->events().back().index, 1);
}

TEST_F(Remote, TransportDeliversThroughTheRemote) {
    RemoteSettings s;
    // With a send at time 0 the clock stands at 1000 afterwards and gains 1000 per poll, so the
    // delay has run out at the 49th poll. The default of 200'000 would take 199.
    s.ack_delay_ns = 50'000;  // within the first attempt's polls, each a microsecond here
    make(s);
    PXR_ROsd_Open();
    const Color dark{1, 2, 3, 0};
    PXR_ROsd_Set_Screen(&dark);
    PXR_ROsd_Show();
    EXPECT_TRUE(PXR_ROsd_Send_Cmd_Times(20));
    EXPECT_TRUE(PXR_ROsd_Is_Cmd_Sent());
    // One send shows that the acknowledgement was seen in time; a late one would have led to a
    // resend.
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(remote->screen().at(80, 60), (RemoteRgba{1, 2, 3, 255}));
    // The frame after it carries no open command and still draws on the same screen.
    Color red{200, 10, 20, 0};
    // Both corners belong to the rectangle, so equal corners fill exactly one pixel and (1, 0)
    // keeps the screen colour of the first frame.
    PXR_ROsd_Set_Rectangle(0, 0, 0, 0, &red);
    PXR_ROsd_Show();
    EXPECT_TRUE(PXR_ROsd_Send_Cmd_Times(20));
    EXPECT_EQ(remote->screen().at(0, 0), kRed);
    EXPECT_EQ(remote->screen().at(1, 0), (RemoteRgba{1, 2, 3, 255}));
}

// One way to damage a frame: spoil gets its own copy of the good frame and returns the damaged
// one, and verdict names the check that has to catch it.
struct Refusal {
    const char *name;
    std::function<Bytes(Bytes)> spoil;
    FrameVerdict verdict;
};

TEST_F(Remote, BadFramesAreRefusedWholeWithoutAcknowledgement) {
    PXR_ROsd_Open();
    Color red{200, 10, 20, 0};
    PXR_ROsd_Set_Rectangle(0, 0, 159, 119, &red);
    PXR_ROsd_Draw_Text(0, 0, "HI");
    PXR_ROsd_Show();
    const Bytes good = sealed();
    // Cases that change a summed byte reseal the frame, so the checksum passes and the intended
    // check has to refuse it; the checksum and command byte cases leave the sum stale on purpose.
    // Bytes 8 and 9 hold the length of the whole frame, at least 15: one more than arrived reads
    // as truncated, one less as bad length. The end command sits 5 bytes before the end, in front
    // of the 4-byte trailer.
    const std::vector<Refusal> cases = {
        {"magic", [](Bytes f) { f[0] = 'X'; return f; }, FrameVerdict::bad_magic},
        {"length field too large", [](Bytes f) { f[8] += 1; return reseal(f); }, FrameVerdict::truncated},
        {"length field too small", [](Bytes f) { f[8] -= 1; return reseal(f); }, FrameVerdict::bad_length},
        {"length field below a frame", [](Bytes f) { f[8] = 14; f[9] = 0; return reseal(f); }, FrameVerdict::bad_length},
        {"trailer", [](Bytes f) { f[f.size() - 1] = 'X'; return reseal(f); }, FrameVerdict::bad_trailer},
        {"checksum", [](Bytes f) { f[4] ^= 1; return f; }, FrameVerdict::bad_checksum},
        {"command byte", [](Bytes f) { f[12] ^= 0x40; return f; }, FrameVerdict::bad_checksum},
        {"truncated", [](Bytes f) { f.resize(f.size() - 3); return f; }, FrameVerdict::truncated},
        {"oversize", [](Bytes f) { f.resize(2049, 0); return f; }, FrameVerdict::oversize},
        {"too short", [](Bytes f) { f.resize(3); return f; }, FrameVerdict::too_short},
        {"header cut", [](Bytes f) { f.resize(9); return f; }, FrameVerdict::too_short},
        {"empty", [](Bytes) { return Bytes{}; }, FrameVerdict::too_short},
        {"index 0", [](Bytes f) { f[7] = 0; return f; }, FrameVerdict::bad_index},
        {"end command", [](Bytes f) { f[f.size() - 5] = 9; return reseal(f); }, FrameVerdict::bad_end},
        {"unknown opcode", [](Bytes f) { f[10] = 11; return reseal(f); }, FrameVerdict::bad_command},
        // The text command's len now reaches past the end command.
        {"text runs over", [](Bytes f) { f[25] = 40; return reseal(f); }, FrameVerdict::bad_command},
    };
    // The cases write to fixed places, byte 25 being the length of the text command whose opcode
    // is at 24. If the drawing calls above change, this stops the test before a case damages some
    // other field.
    ASSERT_EQ(good[24], 7);  // open 10, fill 11..23, text from 24
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh remote per case keeps the count at one event and makes sure that no earlier
        // frame has left an acknowledgement or a pixel behind.
        make({});
        EXPECT_EQ(deliver(c.spoil(good)), c.verdict);
        EXPECT_EQ(remote->acknowledged_index(now + 10'000'000), 0u);
        // The good frame fills the whole screen red before its text and end command. A remote that
        // drew while it was still checking would leave red pixels in the cases where the fault
        // lies behind the fill.
        EXPECT_EQ(count_of(remote->screen(), kClear), 160 * 120);
        ASSERT_EQ(remote->events().size(), 1u);
        EXPECT_EQ(remote->events()[0].kind, "frame_refused");
        // rfind with position 0 matches at the very start or not at all, so this asks that the
        // detail begins with the verdict's name.
        EXPECT_EQ(remote->events()[0].detail.rfind(frame_verdict_name(c.verdict), 0), 0u) << remote->events()[0].detail;
    }
    make({});
    // The undamaged frame is accepted, so the refusals above come from the damage and not from the
    // frame itself.
    EXPECT_EQ(deliver(good), FrameVerdict::shown);
}

TEST_F(Remote, SecondSealWithoutResetStillDraws) {
    PXR_ROsd_Open();
    Color red{200, 10, 20, 0};
    PXR_ROsd_Set_Rectangle(3, 3, 3, 3, &red);
    PXR_ROsd_Show();
    // Close is called on a frame that is already sealed and not reset, and it seals again by
    // itself. The one frame delivered below therefore carries the open, the fill and the closing
    // commands.
    PXR_ROsd_Close();
    EXPECT_EQ(deliver(sealed()), FrameVerdict::closed);
    EXPECT_FALSE(remote->display_open());
    EXPECT_EQ(count_of(remote->screen(), kClear), 160 * 120);  // Close cleared the screen after the fill
}

TEST_F(Remote, ResentFrameIsAcknowledgedAgainButNotDrawnAgain) {
    PXR_ROsd_Open();
    Color red{200, 10, 20, 0};
    PXR_ROsd_Set_Rectangle(0, 0, 0, 0, &red);
    // A scroll gives a different picture when it is repeated, unlike a fill. Drawn once, the red
    // pixel moves from column 0 to 1; drawn again for the resend, it would end up in column 2.
    PXR_ROsd_ScrollRectangle(0, 0, 159, 119, 1, 0);
    PXR_ROsd_Show();
    EXPECT_EQ(deliver(sealed()), FrameVerdict::shown);
    EXPECT_EQ(deliver(sealed()), FrameVerdict::repeat);
    EXPECT_EQ(remote->screen().at(1, 0), kRed);
    EXPECT_EQ(remote->screen().at(2, 0), kClear);
    EXPECT_EQ(remote->acknowledged_index(now + 1'000'000), 1u);
}

TEST_F(Remote, RectanglesScreenAndScrollFollowTheOverlayGeometry) {
    Color red{200, 10, 20, 0}, clear{0, 0, 0, 1};
    PXR_ROsd_Open();
    PXR_ROsd_Set_Rectangle(10, 10, 5, 5, &red);  // corners sorted
    ASSERT_EQ(show(), FrameVerdict::shown);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(remote->screen().at(x, y), (x >= 5 && x <= 10 && y >= 5 && y <= 10) ? kRed : kClear) << x << "," << y;

    PXR_ROsd_Set_Screen(&clear);
    PXR_Osd_Set_Linewidth(3);
    PXR_ROsd_Draw_Rectangle(150, 110, 158, 118, &red);
    ASSERT_EQ(show(), FrameVerdict::shown);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            // With a line width of 3 the top and left lines grow inwards, over rows 110..112 and
            // columns 150..152. The bottom and right lines start on the corner and grow outwards,
            // from 118 and 158 to 120 and 160, where the screen cuts them off at 119 and 159. That
            // is why the condition has no upper limits.
            const bool band = x >= 150 && y >= 110 && (y <= 112 || y >= 118 || x <= 152 || x >= 158);
            ASSERT_EQ(remote->screen().at(x, y), band ? kRed : kClear) << x << "," << y;
        }

    // Scroll left by 30: columns 0..29 receive 30..59, 30..59 become transparent.
    PXR_ROsd_Set_Screen(&clear);
    PXR_ROsd_Set_Rectangle(30, 0, 59, 9, &red);
    // The scrolled area starts at column 20, so 20..29 would land at -10..-1 and drop off the
    // screen. Columns 30..59 land on 0..29, partly outside the area itself, and the 30 * 10 red
    // pixels all survive.
    PXR_ROsd_ScrollRectangle(20, 0, 59, 9, -30, 0);
    ASSERT_EQ(show(), FrameVerdict::shown);
    EXPECT_EQ(count_of(remote->screen(), kRed), 30 * 10);
    EXPECT_EQ(remote->screen().at(0, 0), kRed);
    EXPECT_EQ(remote->screen().at(29, 9), kRed);
    EXPECT_EQ(remote->screen().at(30, 0), kClear);

    // A fill with a non-zero Transparent byte punches a transparent hole.
    PXR_ROsd_Set_Screen(&red);
    PXR_ROsd_Clear_Rectangle(0, 0, 9, 9);
    ASSERT_EQ(show(), FrameVerdict::shown);
    // Corners 0 and 9 are both included, which gives 10 * 10 transparent pixels.
    EXPECT_EQ(count_of(remote->screen(), kClear), 100);
}

TEST_F(Remote, OpenCommandClearsAndMaskScalesTheCameraChroma) {
    Color red{200, 10, 20, 0};
    PXR_ROsd_Open();
    PXR_ROsd_Set_Screen(&red);
    ASSERT_EQ(show(), FrameVerdict::shown);
    // The screen is still red from the frame before, so a fully clear screen afterwards can only
    // come from the open command.
    PXR_ROsd_Open();
    PXR_ROsd_Yuv_Mask_Open(0, 0);  // no chroma: grey camera picture
    ASSERT_EQ(show(), FrameVerdict::shown);
    EXPECT_EQ(count_of(remote->screen(), kClear), 160 * 120);

    RemoteScreen camera;
    camera.fill({0, 0, 255, 255});
    const RemoteRgba grey = remote->compose(&camera).at(0, 0);
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);
    // Blue weighs 0.114 in the luma, and 0.114 * 255 is 29.07; the tolerance of 1 leaves room for
    // integer rounding.
    EXPECT_NEAR(grey.r, 29, 1);  // the luma of pure blue
    PXR_ROsd_Yuv_Mask_Close();
    ASSERT_EQ(show(), FrameVerdict::shown);
    EXPECT_EQ(remote->compose(&camera).at(0, 0), (RemoteRgba{0, 0, 255, 255}));
}

// Parses the built-in font a second time, so expected glyphs come from the font's own bits and not
// from stored pictures. This holds as long as the remote is made with default font settings.
class RemoteText : public Remote {
protected:
    std::unique_ptr<PsfFont> font;
    void SetUp() override {
        Remote::SetUp();
        std::string why;
        font = PsfFont::parse(builtin_remote_font(), why);
        ASSERT_TRUE(font) << why;
    }
    // The glyph of ch in colour c at (x, y), and nothing else in its cell.
    void expect_glyph(char ch, int x, int y, RemoteRgba c) {
        // The cast keeps character codes above 127 from turning negative; a negative result means
        // that the font has no such glyph. The assertions here leave just this helper, and the
        // calling test goes on.
        const int g = font->glyph_of(uint8_t(ch));
        ASSERT_GE(g, 0);
        for (int gy = 0; gy < 16; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                ASSERT_EQ(remote->screen().at(x + gx, y + gy), font->ink(g, gx, gy) ? c : kClear)
                    << ch << " " << gx << "," << gy;
    }
};

TEST_F(RemoteText, DefaultFontIsAnEightBySixteenConsoleFontInAsciiPlaces) {
    EXPECT_EQ(font->width(), 8);
    EXPECT_EQ(font->height(), 16);
    // The VGA 'H': two full-height stems, rows 2..8 of columns 0 and 5 (0xC6 rows).
    const int h = font->glyph_of('H');
    // 0xC6 is 1100 0110 with the leftmost column in the high bit, so columns 0, 1, 5 and 6 carry
    // ink; one column of each stem is checked.
    for (int y = 3; y <= 8; ++y) EXPECT_TRUE(font->ink(h, 0, y) && font->ink(h, 5, y)) << y;
    EXPECT_FALSE(font->ink(font->glyph_of(' '), 3, 8));
}

TEST_F(RemoteText, TextUsesTheSettingsCarriedInTheCommand) {
    PXR_ROsd_Open();
    PXR_ROsd_Draw_Text(5, 0, "HI");
    ASSERT_EQ(show(), FrameVerdict::shown);
    expect_glyph('H', 7, 0, kWhite);  // x is measured from the left boundary 2
    expect_glyph('I', 17, 0, kWhite); // 8 wide + interval 2
    // White and clear add up to the whole screen, so the text was drawn without blended edge
    // colours.
    EXPECT_EQ(count_of(remote->screen(), kWhite) + count_of(remote->screen(), kClear), 160 * 120);

    // Colour and intervals travel with the command; a newline is drawn as '?'.
    Color red{200, 10, 20, 9};
    PXR_ROsd_Clear_Screen();
    PXR_Osd_Set_Text_Color(&red);
    // The step from glyph to glyph is now 8 + 4 = 12, which puts the three cells at columns 2, 14
    // and 26. The '?' takes a full cell, and the line does not break there.
    PXR_Osd_Set_Text_Interval(4, 0);
    PXR_ROsd_Draw_Text(0, 40, "A\nB");
    ASSERT_EQ(show(), FrameVerdict::shown);
    expect_glyph('A', 2, 40, kRed);
    expect_glyph('?', 14, 40, kRed);
    expect_glyph('B', 26, 40, kRed);
}

TEST_F(RemoteText, LinesBreakBeforeTheRightBoundary) {
    PXR_ROsd_Open();
    PXR_ROsd_Draw_Text(0, 0, "AAAAAAAAAAAAAAAB");  // 15 fit (columns 2..142), the 16th wraps
    ASSERT_EQ(show(), FrameVerdict::shown);
    expect_glyph('A', 142, 0, kWhite);
    // The new line starts at the left boundary 2, and 18 rows down: 16 for the glyph and 2 for the
    // line interval.
    expect_glyph('B', 2, 18, kWhite);
    for (int y = 0; y < 16; ++y)
        for (int x = 150; x < 160; ++x) ASSERT_EQ(remote->screen().at(x, y), kClear);

    // A right boundary no glyph fits before: every glyph is skipped, the frame still draws.
    PXR_ROsd_Clear_Screen();
    // The right boundary is given as a distance from the edge, 160 - 155 = 5. A glyph that starts
    // at 2 needs columns up to 9, and wrapping to a new line would not make it fit either.
    PXR_Osd_Set_Text_Boundary(2, 155);  // right boundary 5
    PXR_ROsd_Draw_Text(0, 0, "XYZ");
    ASSERT_EQ(show(), FrameVerdict::shown);
    EXPECT_EQ(count_of(remote->screen(), kClear), 160 * 120);
}

// The built-in image of the App API: a black 13 x 13 square on a white 17 x 17 field.
TEST_F(Remote, DefaultImagesArriveAsAPackAndDrawWithTheirSeeThroughColour) {
    RegisterDefaultImages();
    EXPECT_EQ(transfers, 1);
    ASSERT_EQ(remote->pack().size(), 560u);
    PXR_ROsd_Open();
    Color red{200, 10, 20, 0};
    PXR_ROsd_Set_Screen(&red);
    DrawImage(Image3, 10, 20, Color{255, 255, 255, 0});  // white sees through
    // No pixel of the image has the colour {1, 1, 1}, so nothing is seen through and the white
    // border is drawn. The 17 columns from 150 would reach 166; what lies beyond 159 is cut off.
    DrawImage(Image0, 150, 110, Color{1, 1, 1, 0});      // clipped at the corner
    ASSERT_EQ(show(), FrameVerdict::shown);
    for (int y = 20; y < 37; ++y)
        for (int x = 10; x < 27; ++x) {
            // The black square sits 2 pixels inside the field, so an image at (10, 20) has it at
            // columns 12..24 and rows 22..34.
            const bool square = x >= 12 && x <= 24 && y >= 22 && y <= 34;
            ASSERT_EQ(remote->screen().at(x, y), square ? kBlack : kRed) << x << "," << y;
        }
    EXPECT_EQ(remote->screen().at(150, 110), kWhite);
    EXPECT_EQ(remote->screen().at(152, 112), kBlack);
    EXPECT_EQ(remote->screen().at(159, 119), kBlack);

    // An index beyond the pack draws nothing and says so.
    DrawImage(4, 0, 0, Color{255, 255, 255, 0});
    ASSERT_EQ(show(), FrameVerdict::shown);
    EXPECT_EQ(remote->screen().at(0, 0), kRed);
    const auto &events = remote->events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const RemoteEvent &e) { return e.kind == "image_missing"; }), 1);
}

// Builds a pack: the magic, the entry count, a table of count + 1 offsets, the entries back to
// back and the trailer. For one entry of 70 bytes the table holds 16 and 86, and the pack is 90
// bytes long. The entries are taken as they are, so a test can put broken images into a sound
// pack.
Bytes small_pack(const std::vector<Bytes> &entries) {
    Bytes p = {'B', 'M', 'P', 'S', 0, 0, 0, 0};
    put_le32(p, 4, uint32_t(entries.size()));
    p.resize(8 + 4 * (entries.size() + 1));
    uint32_t at = uint32_t(p.size());
    // One round more than there are entries: the last offset marks the end of the last entry, so
    // an entry's size is the difference of two neighbouring offsets.
    for (size_t k = 0; k <= entries.size(); ++k) {
        put_le32(p, 8 + 4 * k, at);
        if (k < entries.size()) at += uint32_t(entries[k].size());
    }
    for (const Bytes &e : entries) p.insert(p.end(), e.begin(), e.end());
    for (char c : std::string("ENDS")) p.push_back(uint8_t(c));
    return p;
}

// A 2 x 2 BMP of the given depth, every pixel palette index 1 (red).
Bytes tiny_bmp(unsigned bits) {
    const size_t colours = size_t(1) << bits;
    // 54 bytes of headers, 4 bytes per palette entry and two rows padded to 4 bytes: 70 bytes at
    // depth 1, 78 at depth 2 and 126 at depth 4. Header fields not set below stay 0.
    Bytes b(54 + 4 * colours + 8, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_le32(b, 18, 2);
    put_le32(b, 22, 2);
    b[28] = uint8_t(bits);
    b[54 + 4 + 2] = 200;  // entry 1: blue, green, red
    // Two pixels of index 1, packed from the high bits down: 11 at depth 1, 01 01 at depth 2 and
    // 0001 0001 at depth 4.
    const uint8_t row = bits == 1 ? 0xC0 : bits == 2 ? 0x50 : 0x11;
    b[54 + 4 * colours] = row;
    b[54 + 4 * colours + 4] = row;
    return b;
}

TEST_F(Remote, ImagesOfEachDepthDraw) {
    ASSERT_TRUE(remote->receive_transfer(small_pack({tiny_bmp(1), tiny_bmp(2), tiny_bmp(4)}), now));
    const Color odd{1, 2, 3, 0};
    PXR_ROsd_Open();
    for (int k = 0; k < 3; ++k) PXR_ROsd_Draw_Bitmap(uint8_t(k), 10 * k, 0, &odd);
    ASSERT_EQ(show(), FrameVerdict::shown);
    // Three images of 2 x 2 pixels make 12; the see-through colour matches none of them.
    EXPECT_EQ(count_of(remote->screen(), RemoteRgba{200, 0, 0, 255}), 12);
    EXPECT_EQ(remote->screen().at(21, 1), (RemoteRgba{200, 0, 0, 255}));
}

TEST_F(Remote, HostilePacksAreRefusedAndTheOldPackStays) {
    const Bytes good = small_pack({tiny_bmp(1)});
    ASSERT_TRUE(remote->receive_transfer(good, now));
    struct Case {
        const char *name;
        std::function<Bytes(Bytes)> spoil;
    };
    // With one entry, byte 8 holds the first offset, which has to be 16, right behind the table,
    // and byte 12 holds the end of the entry, so 15 would go backwards. Header, table and trailer
    // take 8 + 8 + 4 = 20 bytes, so an entry of 49152 - 20 fills the limit exactly and one byte
    // more exceeds it.
    const std::vector<Case> cases = {
        {"magic", [](Bytes p) { p[0] = 'X'; return p; }},
        {"count 0", [](Bytes p) { put_le32(p, 4, 0); return p; }},
        {"count 257", [](Bytes p) { put_le32(p, 4, 257); return p; }},
        {"count beyond the table", [](Bytes p) { put_le32(p, 4, 5); return p; }},
        {"first offset wrong", [](Bytes p) { put_le32(p, 8, 12); return p; }},
        {"offset past the end", [](Bytes p) { put_le32(p, 12, 0xFFFFFFF0u); return p; }},
        {"offsets going back", [](Bytes p) { put_le32(p, 12, 15); return p; }},
        {"no trailer", [](Bytes p) { p.back() = 'X'; return p; }},
        {"extra bytes", [](Bytes p) { p.push_back(0); return p; }},
        {"cut", [](Bytes p) { p.resize(10); return p; }},
        {"empty", [](Bytes) { return Bytes{}; }},
        {"oversize", [](Bytes) { return small_pack({Bytes(49152 - 20 + 1, 0)}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(remote->receive_transfer(c.spoil(good), now));
        EXPECT_EQ(remote->events().back().kind, "pack_refused");
        // A refused transfer leaves no trace in the stored pack, which is compared with the first
        // one byte for byte.
        EXPECT_EQ(remote->pack(), good);
    }
    EXPECT_TRUE(remote->receive_transfer(small_pack({Bytes(49152 - 20, 0)}), now));  // exactly full
    EXPECT_TRUE(remote->receive_transfer(small_pack({Bytes{}}), now));  // an empty entry is a pack too
}

TEST_F(Remote, HostileImagesInAGoodPackDrawNothing) {
    Bytes deep = tiny_bmp(4);
    // The pixel data is still that of a depth 4 image; just the depth field claims 8.
    deep[28] = 8;
    Bytes short_rows = tiny_bmp(1);
    short_rows.resize(short_rows.size() - 1);
    Bytes negative = tiny_bmp(1);
    // The width at offset 18 reads as -1 when taken as signed; below, the height at 22 is so large
    // that 4 bytes per row no longer fit in 32 bits.
    put_le32(negative, 18, 0xFFFFFFFFu);
    Bytes huge = tiny_bmp(1);
    put_le32(huge, 22, 0x7FFFFFFFu);
    Bytes not_bm = tiny_bmp(1);
    not_bm[1] = 'A';
    // The pack is accepted because its framing is sound. What is inside an entry matters when a
    // command draws it, and there each bad image is reported once.
    ASSERT_TRUE(remote->receive_transfer(small_pack({deep, short_rows, negative, huge, not_bm, Bytes{}}), now));
    const Color odd{1, 2, 3, 0};
    PXR_ROsd_Open();
    for (int k = 0; k < 6; ++k) PXR_ROsd_Draw_Bitmap(uint8_t(k), 0, 0, &odd);
    ASSERT_EQ(show(), FrameVerdict::shown);
    EXPECT_EQ(count_of(remote->screen(), kClear), 160 * 120);
    int missing = 0;
    for (const RemoteEvent &e : remote->events()) missing += e.kind == "image_missing";
    EXPECT_EQ(missing, 6);
}

TEST_F(Remote, TransferFailuresReachTheRegistryResult) {
    RadioFaults faults;
    faults.transfer_failure = 1.0;
    make({}, faults);
    PXR_ROsd_Pack_Bmps_Open();
    // Not a valid image, which does not matter here because no transfer gets through.
    static const uint8_t image[4] = {1, 2, 3, 4};
    PXR_ROsd_Pack_Bmps(reinterpret_cast<const char *>(image), 4);
    EXPECT_EQ(uint32_t(PXR_ROsd_Pack_Bmps_Send()), 0x80000001u);
    // The send tries the transfer four times before it reports failure.
    EXPECT_EQ(transfers, 4);
    EXPECT_TRUE(remote->pack().empty());
}

TEST_F(Remote, LostAcknowledgementsMakeTheTransportFail) {
    RadioFaults faults;
    faults.ack_loss = 1.0;
    make({}, faults);
    PXR_ROsd_Open();
    PXR_ROsd_Show();
    EXPECT_FALSE(PXR_ROsd_Send_Cmd_Times(3));
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(remote->frames_drawn(), 1u);  // drawn once; the resends are repeats
    // The radio and the remote disagree here: the robot still reads 0 a second later, while the
    // remote has acknowledged index 1.
    EXPECT_EQ(radio->command_ack(now + 1'000'000'000), 0u);
    EXPECT_EQ(remote->acknowledged_index(now + 1'000'000'000), 1u);  // the remote did acknowledge
}

// A frame of index 5 that shows an empty screen, and the radio's record of what it did to it.
const Bytes kGoodFrame = reseal({'C', 'M', 'D', 'S', 0, 0, 0, 5, 15, 0, 3, 'E', 'N', 'D', 'S'});

struct FaultRecord {
    std::vector<std::string> seen;  // "fault length index how detail"
    void operator()(const InjectedFault &f) {
        seen.push_back(std::string(radio_fault_name(f.fault)) + " " + std::to_string(f.length) + " " +
                       std::to_string(f.index) + (f.how.empty() ? "" : " " + f.how + ": " + f.detail));
    }
};

TEST(RadioFaults, EachFaultDoesWhatItSaysToFramesAndTransfers) {
    const Bytes pack = small_pack({tiny_bmp(1)});
    // Starts from settings without faults and lets set change them, so a case names just what
    // differs.
    auto with = [](auto set) {
        RadioFaults f;
        set(f);
        return f;
    };
    auto corrupt = [&](CorruptKind kind) {
        return with([kind](RadioFaults &f) {
            f.corrupt = 1;
            f.corrupt_kind = kind;
        });
    };
    // For a transfer the record has -1 in place of a frame index, as in "transfer_failed 90 -1"
    // for the 90-byte pack. An empty list means that the handler was not called.
    const struct {
        const char *name;
        RadioFaults faults;
        FrameVerdict verdict;  // of kGoodFrame sent once
        uint32_t ack;          // what the robot reads long after
        bool stored;           // a pack sent after the frame
        std::vector<std::string> faults_seen;
    } cases[] = {
        {"clean", {}, FrameVerdict::shown, 5, true, {}},
        {"frame lost", with([](RadioFaults &f) { f.frame_loss = 1; }), FrameVerdict::lost, 0, true,
         {"frame_lost 15 5"}},
        {"magic", corrupt(CorruptKind::Magic), FrameVerdict::bad_magic, 0, true,
         {"frame_corrupted 15 5 magic: byte 0 bit 5"}},
        {"length", corrupt(CorruptKind::Length), FrameVerdict::truncated, 0, true,
         {"frame_corrupted 15 5 length: length field 16"}},
        {"truncate", corrupt(CorruptKind::Truncate), FrameVerdict::truncated, 0, true,
         {"frame_corrupted 15 5 truncate: last byte dropped"}},
        {"trailer", corrupt(CorruptKind::Trailer), FrameVerdict::bad_trailer, 0, true,
         {"frame_corrupted 15 5 trailer: byte 14 bit 0"}},
        {"checksum", corrupt(CorruptKind::Checksum), FrameVerdict::bad_checksum, 0, true,
         {"frame_corrupted 15 5 checksum: byte 4 bit 0"}},
        // Shown, and acknowledged by the remote, but the robot goes on reading the old word.
        {"ack lost", with([](RadioFaults &f) { f.ack_loss = 1; }), FrameVerdict::shown, 0, true, {"ack_lost 15 5"}},
        {"transfer failed", with([](RadioFaults &f) { f.transfer_failure = 1; }), FrameVerdict::shown, 5, false,
         {"transfer_failed " + std::to_string(pack.size()) + " -1"}},
    };
    for (const auto &c : cases) {
        RemoteControl remote{RemoteSettings{}};
        RadioChannel radio(remote, 1);
        radio.set_faults(c.faults);
        FaultRecord record;
        // std::ref makes the handler write into this record; passed by value it would be copied,
        // and seen would stay empty here.
        radio.set_fault_handler(std::ref(record));
        EXPECT_EQ(radio.send_frame(kGoodFrame, 0).verdict, c.verdict) << c.name;
        EXPECT_EQ(radio.command_ack(1'000'000'000), c.ack) << c.name;
        EXPECT_EQ(radio.transfer(pack, 1'000'000'000), c.stored) << c.name;
        EXPECT_EQ(remote.pack().empty(), !c.stored) << c.name;
        EXPECT_EQ(record.seen, c.faults_seen) << c.name;
    }
}

TEST(RadioFaults, AHeldAcknowledgementLastsUntilTheNextTransmission) {
    RemoteControl remote{RemoteSettings{}};
    RadioChannel radio(remote, 1);
    // The same bytes as kGoodFrame but for the index, and so the same checksum.
    const Bytes second = reseal({'C', 'M', 'D', 'S', 0, 0, 0, 6, 15, 0, 3, 'E', 'N', 'D', 'S'});
    ASSERT_EQ(radio.send_frame(kGoodFrame, 0).verdict, FrameVerdict::shown);
    RadioFaults lose_acks;
    lose_acks.ack_loss = 1;
    radio.set_faults(lose_acks);
    ASSERT_EQ(radio.send_frame(second, 1'000'000).verdict, FrameVerdict::shown);
    EXPECT_EQ(radio.command_ack(900'000'000), 5u);  // the word read before the lost acknowledgement
    radio.set_faults({});
    ASSERT_EQ(radio.send_frame(second, 1'000'000'000).verdict, FrameVerdict::repeat);  // a resend
    // The resend reaches the robot's side at once: the remote had acknowledged index 6 at
    // 1'200'000, long before, and the new transmission merely lifts the hold on the old word.
    EXPECT_EQ(radio.command_ack(1'000'000'000), 6u);  // the remote acknowledged it before
    EXPECT_EQ(radio.counts().acks_lost, 1u);
    EXPECT_EQ(radio.counts().repeats, 1u);
    EXPECT_EQ(radio.counts().shown, 2u);
}

// 200 frames and 200 transfers with every fault at once; what happened, in order.
std::vector<std::string> run_faults(uint64_t seed, RadioFaults faults) {
    RemoteControl remote{RemoteSettings{}};
    RadioChannel radio(remote, seed);
    radio.set_faults(faults);
    FaultRecord record;
    radio.set_fault_handler(std::ref(record));
    std::vector<std::string> out;
    uint64_t t = 0;
    for (int i = 1; i <= 200; ++i) {
        // The index runs through 1..255 and skips 0, which would be refused. Neighbouring frames
        // differ in it, so an undamaged one is not taken for a resend.
        const Bytes f = reseal({'C', 'M', 'D', 'S', 0, 0, 0, uint8_t(i % 255 + 1), 15, 0, 3, 'E', 'N', 'D', 'S'});
        out.push_back(frame_verdict_name(radio.send_frame(f, t).verdict));
        // The clock moves a millisecond inside this call, after the send and before the transfer,
        // which leaves the default acknowledgement delay time to pass. A round adds three entries:
        // verdict, acknowledged index and transfer result.
        out.push_back(std::to_string(radio.command_ack(t += 1'000'000)));
        out.push_back(radio.transfer(small_pack({tiny_bmp(1)}), t) ? "stored" : "failed");
    }
    // The fault records follow the 600 entries of the rounds, which is why the callers stop their
    // loops at 600.
    out.insert(out.end(), record.seen.begin(), record.seen.end());
    return out;
}

RadioFaults every_fault() {
    RadioFaults f;
    f.frame_loss = 0.2;
    f.ack_loss = 0.3;
    f.corrupt = 0.3;
    f.transfer_failure = 0.5;
    return f;
}

TEST(RadioFaults, SameSeedRepeatsExactlyAndFaultsHappenAtTheirRates) {
    const auto a = run_faults(7, every_fault()), b = run_faults(7, every_fault()), c = run_faults(8, every_fault());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int lost = 0, refused = 0, shown = 0, failed = 0;
    for (size_t i = 0; i < 600; i += 3) {
        lost += a[i] == "lost";
        refused += a[i] != "lost" && a[i] != "shown";
        shown += a[i] == "shown";
        failed += a[i + 2] == "failed";
    }
    // Of 200 frames a share of 0.2 gives about 40 lost. Of the remaining 160 about 48 are
    // corrupted and 112 left alone, and half of the 200 transfers fail. The seed is fixed, so the
    // counts do not vary between runs.
    EXPECT_NEAR(lost, 40, 20);
    EXPECT_GT(refused, 20);  // a flipped bit breaks the checksum or the framing, but for the index byte
    EXPECT_GT(shown, 80);
    EXPECT_NEAR(failed, 100, 30);
}

TEST(RadioFaults, ChangingOneShareLeavesTheOtherFaultsChoicesAlone) {
    RadioFaults only_loss;
    only_loss.frame_loss = 0.2;
    auto lost_frames = [](const std::vector<std::string> &run) {
        std::vector<size_t> lost;
        for (size_t i = 0; i < 600; i += 3)
            if (run[i] == "lost") lost.push_back(i);
        return lost;
    };
    const auto alone = lost_frames(run_faults(7, only_loss));
    // Without a single lost frame the comparison below could hold for two empty lists and prove
    // nothing.
    ASSERT_FALSE(alone.empty());
    // If the faults drew from one common random sequence, the extra draws for corruption and
    // acknowledgements would shift which frames are lost.
    EXPECT_EQ(lost_frames(run_faults(7, every_fault())), alone);
}

TEST_F(Remote, PictureIsTheScreenScaledUpOverTheCamera) {
    PXR_ROsd_Open();
    Color red{200, 10, 20, 0};
    PXR_ROsd_Set_Rectangle(0, 0, 0, 0, &red);
    ASSERT_EQ(show(), FrameVerdict::shown);
    std::filesystem::create_directories(REMOTE_TEST_WORK_DIR);
    const std::string path = std::string(REMOTE_TEST_WORK_DIR) + "/screen.png";
    RemoteScreen camera;
    camera.fill({0, 90, 0, 255});
    ASSERT_TRUE(remote->write_png(path, 4, &camera));
    EXPECT_FALSE(remote->write_png(path + ".bad", 0));

    std::string why;
    const auto picture = read_png_pixels(path, PixelLayout::Rgba, 1024, why);
    ASSERT_TRUE(picture) << why;
    EXPECT_EQ(picture->width, 640u);
    EXPECT_EQ(picture->height, 480u);
    const std::vector<uint8_t> &px = picture->bytes;
    auto at = [&](int x, int y) { return std::vector<uint8_t>(&px[(y * 640 + x) * 4], &px[(y * 640 + x) * 4 + 4]); };
    // At scale 4 the screen pixel (0, 0) covers picture pixels 0..3 both ways: (3, 3) is its last
    // one, and (4, 0) already shows the camera behind the next, clear pixel.
    EXPECT_EQ(at(3, 3), (std::vector<uint8_t>{200, 10, 20, 255}));
    EXPECT_EQ(at(4, 0), (std::vector<uint8_t>{0, 90, 0, 255}));
}

// The built-in font is the console-setup-linux file it was made from, byte for byte; a font named
// in the settings is read from its file instead.
TEST(RemoteFont, BuiltInFontIsTheConsoleFont) {
    gzFile in = gzopen(REMOTE_FONT_FILE, "rb");
    ASSERT_NE(in, nullptr);
    Bytes file(65536);
    // gzread returns the number of unpacked bytes, or -1 on an error, so it is checked before the
    // cast to size_t. A font larger than the buffer would be cut and fail the comparison.
    const int n = gzread(in, file.data(), unsigned(file.size()));
    gzclose(in);
    ASSERT_GT(n, 0);
    file.resize(size_t(n));
    const auto builtin = builtin_remote_font();
    EXPECT_EQ(Bytes(builtin.begin(), builtin.end()), file);

    RemoteSettings from_file;
    from_file.font = REMOTE_FONT_FILE;
    EXPECT_EQ(RemoteControl(from_file).font_path(), REMOTE_FONT_FILE);
    EXPECT_TRUE(RemoteControl(RemoteSettings{}).font_path().empty());
}

TEST(RemoteFont, BadFontsAreRefused) {
    RemoteSettings s;
    s.font = "/nonexistent/font.psf.gz";
    EXPECT_THROW(RemoteControl{s}, std::runtime_error);
    // The header announces 16 bytes per glyph, and a single byte of glyph data follows.
    const Bytes cut = {0x36, 0x04, 0x00, 0x10, 0xFF};
    EXPECT_THROW(RemoteControl(RemoteSettings{}, cut), std::runtime_error);
    Bytes psf2(32, 0);
    put_le32(psf2, 0, 0x864AB572u);
    put_le32(psf2, 8, 32);
    put_le32(psf2, 16, 1);
    // One glyph of 0xFFFFFFFF bytes behind a 32-byte header: in 32-bit arithmetic the end would
    // wrap round to 31 and seem to lie within the file.
    put_le32(psf2, 20, 0xFFFFFFFFu);
    EXPECT_THROW(RemoteControl(RemoteSettings{}, psf2), std::runtime_error);
}

}  // namespace
