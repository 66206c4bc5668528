// The remote's frame parser and drawing, its acknowledgements and its pack store. Reading fonts
// from files and writing pictures live in remote_files.cpp, so this file needs no library beyond
// the C++ one (the fuzzers build it as it stands).
#include "remote_control.h"

#include <algorithm>
#include <stdexcept>

#include "psf_font.h"
#include "remote_draw.h"

namespace steerwell::sim {

namespace {

constexpr size_t kFrameLimit = 2048;
constexpr size_t kHeader = 10;      // magic, checksum and index, length
constexpr size_t kSeal = 5;         // end command, "ENDS"
// 15 bytes: a frame whose command list is empty.
constexpr size_t kSmallestFrame = kHeader + kSeal;
constexpr int kLineHeight = 16;

enum Opcode : uint8_t {
    kMaskOpen = 0, kMaskClose = 1, kOpen = 2, kShow = 3, kClose = 4, kOutline = 5, kFill = 6,
    kText = 7, kImage = 8, kScreen = 9, kScroll = 10,
};
// Bytes of each fixed-size command, opcode included; the text command has 19 + its len.
constexpr std::array<size_t, 11> kCommandSize = {5, 1, 1, 1, 1, 13, 13, 19, 10, 5, 13};

uint16_t le16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// The cast to int16_t restores the sign, so bytes FF FF give -1 and coordinates may lie left of or
// above the screen.
int s16(std::span<const uint8_t> b, size_t at) { return int16_t(le16(b, at)); }

bool is_trailer(std::span<const uint8_t> b, size_t at) {
    return at + 4 <= b.size() && b[at] == 'E' && b[at + 1] == 'N' && b[at + 2] == 'D' && b[at + 3] == 'S';
}

// Splits the command list [kHeader, end) into commands; false and why at the first that is
// unknown or does not end before `end`. An end command followed by "ENDS" inside the list is
// the mark of a second seal and is skipped.
bool split_commands(std::span<const uint8_t> f, size_t end, std::vector<std::span<const uint8_t>> *out,
                    std::string &why) {
    // i always stands on an opcode, and every size in the table is at least 1, so the loop
    // advances each time round.
    size_t i = kHeader;
    while (i < end) {
        const uint8_t op = f[i];
        if (op >= kCommandSize.size()) {
            why = "unknown opcode " + std::to_string(op) + " at offset " + std::to_string(i);
            return false;
        }
        // This test must come before the refusal below: 03 'E' 'N' 'D' 'S' inside the list is
        // stepped over as five bytes, while a bare 03 makes the frame bad.
        if ((op == kShow || op == kClose) && i + kSeal <= end && is_trailer(f, i + 1)) {
            i += kSeal;
            continue;
        }
        if (op == kShow || op == kClose) {
            why = "end command " + std::to_string(op) + " inside the frame at offset " + std::to_string(i);
            return false;
        }
        size_t size = kCommandSize[op];
        // The text length is read only when its two bytes lie before end. If they do not, the
        // fixed 19 bytes alone already fail the next check. A text of 5 bytes makes a command of
        // 24.
        if (op == kText && i + 3 <= end) size += le16(f, i + 1);
        if (i + size > end) {
            why = "command " + std::to_string(op) + " at offset " + std::to_string(i) + " runs past the end command";
            return false;
        }
        // The pieces are views into f, not copies, so they are valid only as long as f's bytes
        // are.
        if (out) out->push_back(f.subspan(i, size));
        i += size;
    }
    return true;
}

RemoteRgba colour_of(std::span<const uint8_t> c) {  // R, G, B, Transparent
    // Any nonzero fourth byte gives a fully transparent pixel; there is no partial transparency.
    if (c[3] != 0) return {};
    return {c[0], c[1], c[2], 255};
}

// Adding 0.5 makes the cast round to nearest, and clamping first keeps it in range: 99.6 gives
// 100, 300 gives 255, -3 gives 0.
uint8_t clamp_byte(double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); }

// The camera picture's chroma scaled as the robot's own mask does it: 64 leaves it unchanged.
RemoteRgba masked(RemoteRgba p, unsigned cb_factor, unsigned cr_factor) {
    // Brightness y is never scaled, only the two colour differences. Factor 0 therefore gives a
    // grey picture and 128 doubles the colour, while a grey pixel has both differences at zero and
    // stays as it is under any factor.
    const double y = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    const double cb = (-0.168736 * p.r - 0.331264 * p.g + 0.5 * p.b) * cb_factor / 64.0;
    const double cr = (0.5 * p.r - 0.418688 * p.g - 0.081312 * p.b) * cr_factor / 64.0;
    return {clamp_byte(y + 1.402 * cr), clamp_byte(y - 0.344136 * cb - 0.714136 * cr), clamp_byte(y + 1.772 * cb), 255};
}

}  // namespace

const char *frame_verdict_name(FrameVerdict v) {
    switch (v) {
        case FrameVerdict::shown: return "shown";
        case FrameVerdict::closed: return "closed";
        case FrameVerdict::repeat: return "repeat";
        case FrameVerdict::lost: return "lost";
        case FrameVerdict::too_short: return "too_short";
        case FrameVerdict::oversize: return "oversize";
        case FrameVerdict::bad_magic: return "bad_magic";
        case FrameVerdict::truncated: return "truncated";
        case FrameVerdict::bad_length: return "bad_length";
        case FrameVerdict::bad_trailer: return "bad_trailer";
        case FrameVerdict::bad_checksum: return "bad_checksum";
        case FrameVerdict::bad_index: return "bad_index";
        case FrameVerdict::bad_end: return "bad_end";
        case FrameVerdict::bad_command: return "bad_command";
    }
    return "?";
}

bool frame_accepted(FrameVerdict v) {
    return v == FrameVerdict::shown || v == FrameVerdict::closed || v == FrameVerdict::repeat;
}

RemoteControl::RemoteControl(RemoteSettings settings, std::span<const uint8_t> psf_bytes)
    : settings_(std::move(settings)) {
    std::string why;
    font_ = PsfFont::parse(psf_bytes, why);
    // Throwing here means no object built from these bytes exists without a font, which is why
    // draw_text uses font_ without a null check.
    if (!font_) throw std::runtime_error("remote control font: " + why);
}

// Defined here because the header only declares PsfFont, and unique_ptr needs the whole type to
// delete it.
RemoteControl::~RemoteControl() = default;

void RemoteControl::emit(uint64_t now_ns, std::string kind, std::string detail, int index) {
    events_.push_back({now_ns, std::move(kind), std::move(detail), index});
    // The handler gets a reference into events_. A later event can make the vector reallocate, so
    // a handler that wants to keep the event must copy it.
    if (handler_) handler_(events_.back());
}

void RemoteControl::settle_acks(uint64_t now_ns) {
    // The delay is the same for each frame, so the queue is in due order when frames arrive in
    // time order. If several are due, the last one wins: with 5 and 6 both due, acked_ ends as 6.
    while (!pending_.empty() && pending_.front().due_ns <= now_ns) {
        acked_ = pending_.front().index;
        pending_.pop_front();
    }
}

// The order of the checks matters, since each one makes the reads after it valid. It changes no
// state, so a refused frame leaves the screen and the last good frame as they were.
FrameVerdict RemoteControl::check_frame(std::span<const uint8_t> f, std::string &why) const {
    if (f.size() > kFrameLimit) {
        why = std::to_string(f.size()) + " bytes";
        return FrameVerdict::oversize;
    }
    if (f.size() < 4) {
        why = std::to_string(f.size()) + " bytes";
        return FrameVerdict::too_short;
    }
    if (f[0] != 'C' || f[1] != 'M' || f[2] != 'D' || f[3] != 'S') {
        why = "no \"CMDS\"";
        return FrameVerdict::bad_magic;
    }
    if (f.size() < kHeader) {
        why = std::to_string(f.size()) + " bytes, no whole header";
        return FrameVerdict::too_short;
    }
    const size_t length = le16(f, 8);
    // The lower limit also keeps length - 4 and length - kSeal below from wrapping round zero.
    if (length < kSmallestFrame || length > kFrameLimit) {
        why = "length field " + std::to_string(length);
        return FrameVerdict::bad_length;
    }
    if (f.size() < length) {
        why = "length field " + std::to_string(length) + ", " + std::to_string(f.size()) + " bytes came";
        return FrameVerdict::truncated;
    }
    if (f.size() > length) {
        why = "length field " + std::to_string(length) + ", " + std::to_string(f.size()) + " bytes came";
        return FrameVerdict::bad_length;
    }
    if (!is_trailer(f, length - 4)) {
        why = "no \"ENDS\" at the end";
        return FrameVerdict::bad_trailer;
    }
    // At most 2040 bytes are added, so the sum stays at or below 520200 and fits the 24 bits
    // carried in the frame.
    uint32_t sum = 0;
    for (size_t i = 8; i < length; ++i) sum += f[i];
    const uint32_t carried = f[4] | f[5] << 8 | f[6] << 16;
    if ((sum & 0xFFFFFF) != carried) {
        why = "sum " + std::to_string(sum & 0xFFFFFF) + ", frame says " + std::to_string(carried);
        return FrameVerdict::bad_checksum;
    }
    if (f[7] == 0) {
        why = "index 0";
        return FrameVerdict::bad_index;
    }
    const uint8_t end_command = f[length - kSeal];
    if (end_command != kShow && end_command != kClose) {
        why = "end command " + std::to_string(end_command);
        return FrameVerdict::bad_end;
    }
    // A null list means check only; draw_frame splits the same range again to collect the
    // commands.
    if (!split_commands(f, length - kSeal, nullptr, why)) return FrameVerdict::bad_command;
    return end_command == kShow ? FrameVerdict::shown : FrameVerdict::closed;
}

FrameVerdict RemoteControl::receive_frame(std::span<const uint8_t> bytes, uint64_t now_ns) {
    settle_acks(now_ns);
    // A copy of its own, because an accepted frame is kept to recognise a resend.
    std::vector<uint8_t> frame(bytes.begin(), bytes.end());
    std::string why;
    FrameVerdict v = check_frame(frame, why);
    if (!frame_accepted(v)) {
        ++frames_refused_;
        // Byte 7 is reported as it came, even when the frame is broken, so this index may not be
        // the one sent.
        emit(now_ns, "frame_refused", std::string(frame_verdict_name(v)) + ": " + why,
             frame.size() >= 8 ? frame[7] : -1);
        return v;
    }
    const uint8_t index = frame[7];
    // The whole frame is compared, so a new frame that reuses an index is still drawn. Refused
    // frames never replace last_frame_: a good frame, a broken one and then the good one again
    // still counts as a repeat.
    if (frame == last_frame_) {
        v = FrameVerdict::repeat;
        emit(now_ns, "frame_repeat", "acknowledged again, not drawn again", index);
    } else {
        // Drawing comes before the event below, so image_missing events precede the frame_shown or
        // frame_closed of their frame.
        draw_frame(frame, now_ns);
        ++frames_drawn_;
        // Done after drawing, so a frame that holds an open command but ends with close leaves the
        // display closed.
        if (v == FrameVerdict::closed) open_ = false;
        emit(now_ns, v == FrameVerdict::shown ? "frame_shown" : "frame_closed",
             std::to_string(frame.size()) + " bytes", index);
        last_frame_ = std::move(frame);
    }
    // Repeats are queued as well, since the sender is still waiting for the index. With the
    // default delay, a frame arriving at 1,000,000 ns is acknowledged at 1,200,000 ns.
    pending_.push_back({now_ns + settings_.ack_delay_ns, index});
    return v;
}

uint32_t RemoteControl::acknowledged_index(uint64_t now_ns) const {
    uint8_t v = acked_;
    // Gives the answer settle_acks would leave in acked_, but without removing entries, so reading
    // the word changes nothing.
    for (const PendingAck &p : pending_) {
        if (p.due_ns > now_ns) break;
        v = p.index;
    }
    return v;
}

uint64_t RemoteControl::next_ack_ns(uint64_t now_ns) const {
    for (const PendingAck &p : pending_) {
        if (p.due_ns > now_ns) return p.due_ns;
    }
    return UINT64_MAX;
}

void RemoteControl::draw_frame(std::span<const uint8_t> f, uint64_t now_ns) {
    std::vector<std::span<const uint8_t>> commands;
    std::string why;
    split_commands(f, f.size() - kSeal, &commands, why);  // checked already
    for (std::span<const uint8_t> c : commands) {
        switch (c[0]) {
            case kMaskOpen:
                mask_on_ = true;
                mask_cb_ = le16(c, 1);
                mask_cr_ = le16(c, 3);
                break;
            case kMaskClose: mask_on_ = false; break;
            case kOpen:
                open_ = true;
                // Only the pixels are reset; the chroma scaling chosen by an earlier mask command
                // stays in force, across frames too.
                screen_.fill({});
                break;
            case kOutline:
                // Byte 12 is passed on separately, not as transparency, so an outline is always
                // opaque, unlike a fill.
                outline_rectangle(screen_, s16(c, 1), s16(c, 3), s16(c, 5), s16(c, 7), c[12],
                                  RemoteRgba{c[9], c[10], c[11], 255});
                break;
            case kFill: fill_rectangle(screen_, s16(c, 1), s16(c, 3), s16(c, 5), s16(c, 7), colour_of(c.subspan(9, 4))); break;
            case kText: draw_text(c); break;
            case kImage: draw_image(c, now_ns); break;
            case kScreen: screen_.fill(colour_of(c.subspan(1, 4))); break;
            case kScroll: scroll_rectangle(screen_, s16(c, 1), s16(c, 3), s16(c, 5), s16(c, 7), s16(c, 9), s16(c, 11)); break;
            default: break;  // embedded seals were dropped by split_commands
        }
    }
}

// Text in the console font, laid out as the robot's overlay lays out its own text.
void RemoteControl::draw_text(std::span<const uint8_t> c) {
    const int left = s16(c, 3), right = s16(c, 5), char_interval = s16(c, 7), line_interval = s16(c, 9);
    const RemoteRgba ink{c[11], c[12], c[13], 255};  // text is opaque whatever the fourth byte says
    // The command's x counts only for the first line, as a wrap sets the pen to left alone. With x
    // 10, left 0, right 40, width 8 and no interval, glyphs stand at 10, 18 and 26; the next would
    // end at 42, so it goes to 0, one line down.
    int px = s16(c, 15) + left, py = s16(c, 17);
    bool line_start = false;
    const int w = font_->width();
    const int unknown = font_->glyph_of('?');
    for (uint8_t ch : c.subspan(19)) {
        // A zero byte ends the text even when the length field covers more.
        if (ch == 0) break;
        if (ch < 0x20 || ch >= 0x80) ch = '?';
        // Spaces never wrap: they may push the pen past the right boundary, and the next visible
        // glyph then starts the new line. An edge exactly on the boundary wraps too.
        if (ch != ' ' && px + w >= right) {
            // A glyph that does not fit even at the start of a line would never fit: skip it.
            if (line_start) continue;
            px = left;
            py += kLineHeight + line_interval;
            line_start = true;
            // line_start stays true here, so a run of glyphs too wide for the line moves down
            // once, not once per glyph.
            if (px + w >= right) continue;
        }
        int glyph = font_->glyph_of(ch);
        if (glyph < 0) glyph = unknown;
        for (int gy = 0; gy < font_->height(); ++gy)
            for (int gx = 0; gx < w; ++gx)
                if (font_->ink(glyph, gx, gy)) screen_.set(px + gx, py + gy, ink);
        // Spaces and glyphs the font lacks advance the pen by the same step as any other.
        px += w + char_interval;
        line_start = false;
    }
}

void RemoteControl::draw_image(std::span<const uint8_t> c, uint64_t now_ns) {
    const unsigned index = c[9];
    if (pack_.empty()) {
        emit(now_ns, "image_missing", "no pack stored", int(index));
        return;
    }
    auto entry = pack_entry(pack_, index);
    if (!entry) {
        emit(now_ns, "image_missing", "beyond the stored pack", int(index));
        return;
    }
    std::string why;
    // Each failure to draw an image ends in an event only, so the commands after it in the frame
    // are still drawn.
    if (!draw_bmp(screen_, *entry, s16(c, 1), s16(c, 3), Rgb{c[5], c[6], c[7]}, why))
        emit(now_ns, "image_missing", why, int(index));
}

bool RemoteControl::receive_transfer(std::span<const uint8_t> bytes, uint64_t now_ns) {
    settle_acks(now_ns);
    std::string why;
    if (!check_pack(bytes, why)) {
        emit(now_ns, "pack_refused", why);
        return false;
    }
    // The old pack is replaced only after the check has passed. Images already on the screen are
    // pixels by now and do not change with the pack.
    pack_.assign(bytes.begin(), bytes.end());
    emit(now_ns, "pack_stored", std::to_string(bytes.size()) + " bytes", int(bytes[4] | bytes[5] << 8 | bytes[6] << 16));
    return true;
}

RemoteScreen RemoteControl::compose(const RemoteScreen *background) const {
    // Works on a copy, so the camera picture never gets into screen_ and the next call can use
    // another one.
    RemoteScreen out = screen_;
    if (!background) return out;
    for (int y = 0; y < RemoteScreen::kHeight; ++y)
        for (int x = 0; x < RemoteScreen::kWidth; ++x) {
            // Whatever the remote drew hides the picture and is not touched by the chroma scaling,
            // which applies to picture pixels alone.
            if (out.at(x, y).a != 0) continue;
            RemoteRgba p = background->at(x, y);
            // Forced opaque, so with a background the result has no transparent pixels.
            p.a = 255;
            out.set(x, y, mask_on_ ? masked(p, mask_cb_, mask_cr_) : p);
        }
    return out;
}

}  // namespace steerwell::sim
