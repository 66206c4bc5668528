// The debugger's side of one connection: packets in, replies out, on a socket that is already
// connected. It answers every query from the DebugTarget while the target is halted and hands
// resuming back to its caller (debug_session.h), which runs the target and reports the stop.
//
// NOTES
// - Packets: see docs/debugging.md for the list. Unknown packets get the empty reply, which the
//   debugger reads as "not supported".
// - Acks: '+' after each good packet and '-' after a bad one until QStartNoAckMode; a '-' from
//   the debugger resends our last packet.
// - One thread, "1"; the thread queries answer for it alone and H/T accept any id.
// - Breakpoints: Z0 and Z1 land in the same target breakpoint (no memory is patched either way);
//   the stop reply says swbreak or hwbreak as the debugger set it.
// - Bad input (garbage, wrong checksums, over-long packets, malformed fields) is answered with '-'
//   or an error reply and changes nothing; a client gone away mid-packet is a disconnect.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "debug_target.h"
#include "rsp_packet.h"

namespace steerwell::sim::gdb {

// What stopped the target, as the debugger is told.
struct StopReply {
    int signal = kSigTrap;
    DebugEvent event;     // which debug event, if any
    std::string message;  // written on the debugger's console first (a fault's report)
};

class GdbServer {
public:
    enum class Action { Continue, Step, Detach, Kill, Disconnected };
    // The answer to "monitor TEXT": the text to print.
    using Monitor = std::function<std::string(const std::string &)>;

    GdbServer(int fd, DebugTarget &target, Monitor monitor);
    ~GdbServer();
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    // Serves the debugger while the target is halted, until it resumes, detaches, kills or goes.
    Action serve();
    // The reply to the resume that serve() returned (or to '?' later).
    void report_stop(const StopReply &stop);
    // The run ended with this exit status ('W'); the connection is closed after it.
    void report_exit(int status);
    // While the target runs: reads what arrived without waiting; true on the interrupt byte.
    bool interrupt_requested();
    // Text on the debugger's console ('O'); only while the debugger waits for a stop.
    void console(const std::string &text);
    bool connected() const { return fd_ >= 0; }

    // One packet's reply, for tests and the fuzz target: the action it asks for, or nullopt when
    // the debugger expects the reply at once (then reply holds it).
    std::optional<Action> handle(const std::string &packet, std::string &reply);

private:
    bool read_some(bool wait);  // false: the connection is gone
    void send_packet(std::string_view payload);
    void close_connection();
    std::string stop_text(const StopReply &stop) const;
    std::optional<Action> resume_packet(std::string_view args, bool step);
    std::optional<Action> vcont(std::string_view args, std::string &reply);
    std::string query(std::string_view packet);
    std::string read_registers();
    std::string write_registers(std::string_view hex);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view args, bool insert);
    std::string monitor(std::string_view hex);

    int fd_;
    DebugTarget &target_;
    Monitor monitor_;
    PacketParser parser_;
    std::deque<std::string> queue_;  // packets read and not yet served
    bool no_ack_ = false;
    std::string last_sent_;
    StopReply last_stop_;
    bool interrupt_ = false;
    bool disconnect_ = false;
    // Breakpoints the debugger set, per address: by Z0, by Z1.
    std::map<uint32_t, std::pair<bool, bool>> breakpoints_;
};

}  // namespace steerwell::sim::gdb
