// Test support for the remote display: resetting the drawing state to what a fresh image holds,
// reading frames back, an independent frame check, a scripted acknowledgement and a small card
// that keeps the log file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "drawing_state_support.h"
#include "fake_gate.h"
#include "vexla.h"

using Bytes = std::vector<uint8_t>;

// The drawing state and the command stream as the image starts with them.
inline void reset_remote_display_state() {
    reset_drawing_state();
    for (auto &b : CMD_Buf) b = 0;
    pCmd = nullptr;
    CMD_Length = 0;
    CMD_Index = 0;
    Log_Handle = -1;
}

// Everything written so far: from the start of CMD_Buf up to the write position.
inline Bytes written_bytes() {
    Bytes out;
    if (pCmd == nullptr) return out;
    for (const volatile uint8_t *p = CMD_Buf; p != pCmd; ++p) out.push_back(uint8_t(*p));
    return out;
}

inline Bytes buffer_bytes(size_t from, size_t count) {
    Bytes out;
    for (size_t i = from; i < from + count; ++i) out.push_back(uint8_t(CMD_Buf[i]));
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text_bytes(const std::string &s) {
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// What the remote control checks before it draws a frame, worked out from the bytes alone.
struct FrameCheck {
    bool ok = false;
    std::string why;
    uint8_t index = 0;
    uint8_t end_command = 0;
    Bytes commands;  // between the header and the end command
};

inline FrameCheck check_frame(const Bytes &f) {
    FrameCheck r;
    auto fail = [&r](const std::string &why) {
        r.why = why;
        return r;
    };
    if (f.size() < 15) return fail("shorter than header and seal");
    if (std::memcmp(f.data(), "CMDS", 4) != 0) return fail("magic");
    const size_t length = f[8] | f[9] << 8;
    if (length != f.size()) return fail("length field " + std::to_string(length));
    if (std::memcmp(f.data() + length - 4, "ENDS", 4) != 0) return fail("trailer");
    uint32_t sum = 0;
    for (size_t i = 8; i < length; ++i) sum += f[i];
    const uint32_t stored = f[4] | f[5] << 8 | f[6] << 16;
    if (stored != (sum & 0xFFFFFF)) return fail("checksum");
    r.index = f[7];
    if (r.index == 0) return fail("index 0");
    r.end_command = f[length - 5];
    r.commands.assign(f.begin() + 10, f.begin() + length - 5);
    r.ok = true;
    return r;
}

// Answers GetCmdAck from a script, then with `after` once the script is used up.
class AckScript {
public:
    explicit AckScript(FakeGate &gate, uint32_t after = 0) : after_(after) {
        gate.on(F0, OSAPI_GETCMDACK, [this](const GateCall &) {
            if (script_.empty()) return after_;
            uint32_t v = script_.front();
            script_.pop_front();
            return v;
        });
    }
    void push(uint32_t answer, size_t times = 1) { script_.insert(script_.end(), times, answer); }
    void after(uint32_t answer) { after_ = answer; }

private:
    std::deque<uint32_t> script_;
    uint32_t after_;
};

// A card holding files by path, enough for the log: create empties, open hands out a handle,
// write appends, delete removes.
class FakeCard {
public:
    explicit FakeCard(FakeGate &gate) {
        gate.on(F0, OSAPI_FS_FILECREATE, [this](const GateCall &c) {
            files_[path(c.args[1])].clear();
            return 0u;
        });
        gate.on(F0, OSAPI_FS_FILEOPEN, [this](const GateCall &c) {
            const std::string p = path(c.args[0]);
            if (!files_.count(p)) return static_cast<uint32_t>(-1);
            handles_[next_handle_] = p;
            return next_handle_++;
        });
        gate.on(F0, OSAPI_FS_FILEDELETE, [this](const GateCall &c) {
            return files_.erase(path(c.args[0])) ? 0u : static_cast<uint32_t>(-1);
        });
        gate.on(F0, OSAPI_FS_FILEWRITE, [this](const GateCall &c) {
            auto it = handles_.find(static_cast<uint32_t>(c.args[0]));
            if (it == handles_.end()) return static_cast<uint32_t>(-1);
            const auto *data = reinterpret_cast<const char *>(c.args[1]);
            files_[it->second].append(data, c.args[2]);
            if (c.args[3]) *reinterpret_cast<uint32_t *>(c.args[3]) = static_cast<uint32_t>(c.args[2]);
            return 0u;
        });
    }

    std::string file(const std::string &p) const {
        auto it = files_.find(p);
        return it == files_.end() ? std::string() : it->second;
    }

    // The log's lines without their "\r\n"; a last line without one is kept as it is.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        const std::string all = file(PXR_LOG_PATH);
        size_t from = 0;
        while (from < all.size()) {
            size_t end = all.find("\r\n", from);
            if (end == std::string::npos) {
                out.push_back(all.substr(from) + "<no line end>");
                break;
            }
            out.push_back(all.substr(from, end - from));
            from = end + 2;
        }
        return out;
    }

private:
    static std::string path(uintptr_t wide) {
        std::string out;
        for (auto *p = reinterpret_cast<const unsigned short *>(wide); *p; ++p) out.push_back(static_cast<char>(*p));
        return out;
    }

    std::map<std::string, std::string> files_;
    std::map<uint32_t, std::string> handles_;
    uint32_t next_handle_ = 3;
};

// Records the bytes of every frame handed to SendRfVideo, copied at the time of the call.
class SentFrames {
public:
    explicit SentFrames(FakeGate &gate) {
        gate.on(F0, OSAPI_SENDRFV, [this](const GateCall &c) {
            const auto *p = reinterpret_cast<const uint8_t *>(c.args[0]);
            frames_.emplace_back(p, p + static_cast<uint32_t>(c.args[1]));
            return 0u;
        });
    }
    const std::vector<Bytes> &frames() const { return frames_; }

private:
    std::vector<Bytes> frames_;
};

// The radio, acknowledgement and sleep services of a run, without the log's file services.
inline std::vector<std::pair<uint32_t, uint32_t>> radio_services(const FakeGate &gate) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto &c : gate.calls()) {
        if (c.gate != F0) continue;
        switch (c.service) {
            case OSAPI_OPENRFV:
            case OSAPI_SENDRFV:
            case OSAPI_CLOSERFV:
            case OSAPI_GETCMDACK:
            case OSAPI_SLEEP:
                out.emplace_back(c.gate, c.service);
                break;
            default:
                break;
        }
    }
    return out;
}

inline size_t count_calls(const FakeGate &gate, uint32_t service) {
    size_t n = 0;
    for (const auto &c : gate.calls()) n += c.is(F0, service);
    return n;
}
