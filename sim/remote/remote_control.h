// The hand-held remote control of the virtual robot: it receives the command frames sent on the
// radio video channel, draws them on its 160 x 120 screen, acknowledges them by index after a
// modelled radio delay, and stores the bitmap packs sent with the file transfer. No CPU needed:
// whoever models the radio (the robot model) hands it the bytes and the virtual time.
//
// NOTES
// - Every byte that arrives is outside input: frames and packs are bounds-checked whole before
//   anything is drawn or stored. A bad frame is refused as a whole (no drawing, no
//   acknowledgement, a "frame_refused" event saying why); a bad pack is not stored.
// - A frame is checked in this order: size (at most 2048 bytes, at least 15), magic "CMDS", the
//   length field against the bytes received, trailer "ENDS", the 24-bit checksum over offset 8 to
//   the end, the index (1..255), the end command (3 show, 4 close), then every command.
// - A frame with the same index and the same bytes as the last accepted one is a resend after a
//   lost acknowledgement: it is acknowledged again but not drawn again (a scroll would move twice).
// - A second seal without a reset leaves an end command and "ENDS" inside the command list; that
//   pair is skipped there, so the frame still draws.
// - Drawing follows the robot's own overlay rules (inclusive corners, outlines growing right and
//   down, scrolling leaving transparent pixels, bitmaps drawn bottom row first with a see-through
//   colour), in full 8-bit colour. Command 2 (open) clears the screen to transparent. Commands 0
//   and 1 switch the chroma scaling of the camera picture under the screen (64 leaves it as is).
// - Text: command 7 carries the boundaries, intervals, colour and position; glyphs come from a
//   PSF console font (default: the built-in Lat15-VGA16, 8 x 16, from Debian's
//   console-setup-linux; psf_font.h). The pen starts at x + left boundary; a glyph whose right edge would
//   reach the right boundary goes to the next line, 16 + line interval rows lower; each glyph
//   advances by the font width + character interval; bytes below 0x20 or from 0x80 on are '?'.
// - Images: command 8 draws entry `index` of the most recently stored pack; without a pack, or
//   with an index beyond it or an entry that is not a whole 1, 2 or 4 bit BMP, nothing is drawn
//   ("image_missing" event). The frame itself still counts as good.
// - The remote itself never loses or breaks anything: radio faults are the radio's
//   (radio_channel.h), injected between the robot and this receiver.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace steerwell::sim {

// One pixel of the remote's screen: a == 0 is transparent (the camera picture shows), 255 opaque.
struct RemoteRgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const RemoteRgba &) const = default;
};

class RemoteScreen {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;

    RemoteScreen() { fill({}); }
    // Outside the screen: a transparent pixel.
    RemoteRgba at(int x, int y) const;
    // Outside the screen: nothing is written.
    void set(int x, int y, RemoteRgba c);
    void fill(RemoteRgba c) { pixels_.fill(c); }
    const std::array<RemoteRgba, kWidth * kHeight> &pixels() const { return pixels_; }
    bool operator==(const RemoteScreen &) const = default;

private:
    std::array<RemoteRgba, kWidth * kHeight> pixels_;
};

struct RemoteSettings {
    uint64_t ack_delay_ns = 200'000;  // a good frame's index is acknowledged this long after it came
    std::filesystem::path font;       // PSF 1 or 2, plain or .gz; empty: builtin_remote_font()
};

enum class FrameVerdict {
    shown,         // good, end command 3: drawn and acknowledged
    closed,        // good, end command 4: drawn, acknowledged, the display is closed
    repeat,        // the last good frame again: acknowledged again, not drawn again
    lost,          // never arrived (a radio fault; the remote itself never says so)
    too_short,     // fewer than 15 bytes (or fewer than the header)
    oversize,      // more than 2048 bytes
    bad_magic,     // not "CMDS"
    truncated,     // fewer bytes than the length field says
    bad_length,    // length field below 15, above 2048, or fewer than the bytes received
    bad_trailer,   // not "ENDS" at the end
    bad_checksum,  // byte sum from offset 8 does not match
    bad_index,     // index 0
    bad_end,       // end command neither 3 nor 4
    bad_command,   // unknown opcode or a command running past the end command
};

const char *frame_verdict_name(FrameVerdict v);
// True for shown, closed and repeat: the frame was taken and its index will be acknowledged
// (unless the acknowledgement is lost).
bool frame_accepted(FrameVerdict v);

// What the remote did, for the run's trace. kind: "frame_shown", "frame_closed", "frame_repeat",
// "frame_refused", "pack_stored", "pack_refused", "image_missing". index: the frame index or
// image index, -1 when none.
struct RemoteEvent {
    uint64_t time_ns = 0;
    std::string kind;
    std::string detail;  // why (for refusals: the verdict's name and the offending value)
    int index = -1;
};

class PsfFont;

class RemoteControl {
public:
    // Reads settings.font (gzip or plain), or takes the built-in font when it is empty. Throws
    // std::runtime_error when it is not a PSF font.
    explicit RemoteControl(RemoteSettings settings = {});
    // The font given as the bytes of an uncompressed PSF file (settings.font is not read).
    RemoteControl(RemoteSettings settings, std::span<const uint8_t> psf_bytes);
    ~RemoteControl();
    RemoteControl(const RemoteControl &) = delete;
    RemoteControl &operator=(const RemoteControl &) = delete;

    // One transmission on the radio video channel (OSAPI_SendRfVideo), arriving at now_ns.
    FrameVerdict receive_frame(std::span<const uint8_t> bytes, uint64_t now_ns);
    // What OSAPI_GetCmdAck answers at now_ns: the index of the last frame acknowledged by then,
    // 0 before the first. Acknowledgements become visible in the order the frames came.
    uint32_t acknowledged_index(uint64_t now_ns) const;
    // When acknowledged_index next changes by itself after now_ns; UINT64_MAX: nothing pending.
    uint64_t next_ack_ns(uint64_t now_ns) const;
    // One pack transfer (OSAPI_TransFile): true when the pack was stored; false for a pack the
    // remote refuses (the old pack stays).
    bool receive_transfer(std::span<const uint8_t> bytes, uint64_t now_ns);

    const RemoteScreen &screen() const { return screen_; }
    bool display_open() const { return open_; }
    // The screen over a camera picture (opaque pixels; nullptr: the screen alone), with the
    // chroma scaling of commands 0 and 1 applied to the picture.
    RemoteScreen compose(const RemoteScreen *background = nullptr) const;
    // PNG (RGBA, 8 bits) of compose(background), each pixel a scale x scale block; scale 1..16.
    bool write_png(const std::filesystem::path &path, int scale = 4,
                   const RemoteScreen *background = nullptr) const;

    // Every event so far, and an optional handler called as each happens.
    const std::vector<RemoteEvent> &events() const { return events_; }
    void set_event_handler(std::function<void(const RemoteEvent &)> handler) { handler_ = std::move(handler); }

    uint32_t frames_drawn() const { return frames_drawn_; }
    uint32_t frames_refused() const { return frames_refused_; }
    // The stored pack's bytes (empty before the first good transfer).
    const std::vector<uint8_t> &pack() const { return pack_; }
    const std::filesystem::path &font_path() const { return font_path_; }  // empty: the built-in font

private:
    struct PendingAck {
        uint64_t due_ns;
        uint8_t index;
    };

    void emit(uint64_t now_ns, std::string kind, std::string detail, int index = -1);
    // Acknowledgements due by now_ns become the one acknowledged.
    void settle_acks(uint64_t now_ns);
    FrameVerdict check_frame(std::span<const uint8_t> f, std::string &why) const;
    void draw_frame(std::span<const uint8_t> f, uint64_t now_ns);
    void draw_text(std::span<const uint8_t> cmd);
    void draw_image(std::span<const uint8_t> cmd, uint64_t now_ns);

    RemoteSettings settings_;
    std::filesystem::path font_path_;
    std::unique_ptr<PsfFont> font_;
    RemoteScreen screen_;
    bool open_ = false;
    bool mask_on_ = false;
    uint16_t mask_cb_ = 64, mask_cr_ = 64;
    std::vector<uint8_t> last_frame_;
    uint8_t acked_ = 0;                 // acknowledgements already due before pending_.front()
    std::deque<PendingAck> pending_;
    std::vector<uint8_t> pack_;
    std::vector<RemoteEvent> events_;
    std::function<void(const RemoteEvent &)> handler_;
    uint32_t frames_drawn_ = 0;
    uint32_t frames_refused_ = 0;
};

}  // namespace steerwell::sim
