/*
 * Answers a debugger's packets from a halted target and tells the caller when to run it again.
 * Bytes from the socket pass through the parser into a queue; serve() takes packets from it one by
 * one, lets handle() pick the reply, and returns once a packet asks for an action. The caller then
 * runs the target, polls interrupt_requested() meanwhile, and calls report_stop() or report_exit()
 * before the debugger can go on. Both phases read through read_some(), so they share the parser
 * state, the queue and the interrupt flag. A lost connection shows as fd_ being -1, after which
 * sends do nothing.
 */
#include "gdb_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "target_description.h"

namespace steerwell::sim::gdb {
namespace {

constexpr const char *kSupported =
    "PacketSize=ff0;qXfer:features:read+;swbreak+;hwbreak+;vContSupported+;QStartNoAckMode+";
// The largest memory read one reply carries: two hex digits a byte, within the packet size.
constexpr uint32_t kMaxMemoryReply = (kMaxPacket - 16) / 2;

// The code is written in hex, so error(14) gives "E0e" and error(22) gives "E16".
std::string error(int code) {
    char text[4];
    std::snprintf(text, sizeof text, "E%02x", code & 0xFF);
    return text;
}

// "ADDR,LEN" (each a hex number); rest gets what follows a ':' if there is one.
bool parse_range(std::string_view args, uint32_t &address, uint32_t &length, std::string_view *rest = nullptr) {
    std::string_view head = args;
    // A caller that passes rest requires the ':'; without rest, a ':' stays in the length field
    // and makes it fail to parse.
    if (rest) {
        const size_t colon = args.find(':');
        if (colon == std::string_view::npos) return false;
        head = args.substr(0, colon);
        *rest = args.substr(colon + 1);
    }
    const size_t comma = head.find(',');
    if (comma == std::string_view::npos) return false;
    const auto a = parse_hex_number(head.substr(0, comma));
    const auto n = parse_hex_number(head.substr(comma + 1));
    if (!a || !n) return false;
    // Written only when both numbers are good, so a failed parse leaves the caller's address and
    // length as they were.
    address = *a;
    length = *n;
    return true;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Chooses the signal the debugger shows for a fault. None leaves the switch and becomes the plain
// trap used for ordinary stops.
int signal_of(FaultKind fault) {
    switch (fault) {
    case FaultKind::UnmappedRead:
    case FaultKind::UnmappedWrite:
    case FaultKind::UnmappedFetch:
    case FaultKind::ProtectedAccess:
    case FaultKind::BadServiceArgument: return kSigSegv;
    case FaultKind::UnalignedAccess: return kSigBus;
    case FaultKind::UndefinedInstruction:
    case FaultKind::CpuException: return kSigIll;
    case FaultKind::UnknownGate:
    case FaultKind::WrongGuardWord:
    case FaultKind::UnknownService: return kSigSys;
    case FaultKind::FrameOverrun: return kSigXcpu;
    case FaultKind::None: break;
    }
    return kSigTrap;
}

GdbServer::GdbServer(int fd, DebugTarget &target, Monitor monitor)
    : fd_(fd), target_(target), monitor_(std::move(monitor)) {}

GdbServer::~GdbServer() { close_connection(); }

void GdbServer::close_connection() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Does a single recv and feeds every byte to the parser, which keeps its state between calls: a
// packet may arrive over several reads, and one read may queue several packets. True means the
// connection still stands, not that a packet is ready, so serve() checks the queue again.
bool GdbServer::read_some(bool wait) {
    if (fd_ < 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
    // Zero bytes is an orderly close by the peer. EAGAIN and EINTR are no loss: n is then -1, the
    // loop below is skipped and the caller may try again.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_connection();
        return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
        switch (parser_.feed(buf[i])) {
        case PacketParser::Event::Packet:
            if (!no_ack_) (void)::send(fd_, "+", 1, MSG_NOSIGNAL);
            // The payload is copied because the parser clears its buffer at the next '$'.
            queue_.push_back(parser_.payload());
            break;
        case PacketParser::Event::BadChecksum:
        case PacketParser::Event::Overlong:
            if (!no_ack_) (void)::send(fd_, "-", 1, MSG_NOSIGNAL);
            break;
        case PacketParser::Event::Nack:
            // Only the latest packet is kept, so a '-' can bring back that one and no earlier one.
            if (!last_sent_.empty()) (void)::send(fd_, last_sent_.data(), last_sent_.size(), MSG_NOSIGNAL);
            break;
        case PacketParser::Event::Interrupt: interrupt_ = true; break;
        case PacketParser::Event::Ack:
        case PacketParser::Event::None: break;
        }
    }
    return true;
}

void GdbServer::send_packet(std::string_view payload) {
    if (fd_ < 0) return;
    // Stored before sending, both for a later '-' and because the loop below may need several
    // sends to get through it.
    last_sent_ = frame_packet(payload);
    size_t done = 0;
    while (done < last_sent_.size()) {
        const ssize_t n = ::send(fd_, last_sent_.data() + done, last_sent_.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that would
        // end the process. The next read_some() then returns false and serve() reports
        // Disconnected.
        if (n <= 0) return close_connection();
        done += static_cast<size_t>(n);
    }
}

GdbServer::Action GdbServer::serve() {
    // Drops an interrupt left from the previous run. One that arrives behind the resume packet in
    // the same read is set after this point and is seen by the first interrupt_requested().
    interrupt_ = false;
    for (;;) {
        while (queue_.empty()) {
            if (!read_some(true)) return Action::Disconnected;
        }
        const std::string packet = std::move(queue_.front());
        queue_.pop_front();
        std::string reply;
        const std::optional<Action> action = handle(packet, reply);
        if (action) {
            // A detach is confirmed before the socket closes, a kill gets no reply, and Continue
            // or Step leave the debugger waiting for report_stop() or report_exit().
            if (*action == Action::Detach || *action == Action::Kill) {
                if (*action == Action::Detach) send_packet("OK");
                close_connection();
            }
            return *action;
        }
        send_packet(reply);
        // Switched only after the "OK" is out; read_some() had already acknowledged this packet
        // under the old mode.
        if (packet == "QStartNoAckMode") no_ack_ = true;
    }
}

bool GdbServer::interrupt_requested() {
    if (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        // poll() with a zero timeout also wakes for a closed connection, so a debugger that leaves
        // during a run is noticed here: the result is false, but connected() turns false too.
        if (::poll(&p, 1, 0) > 0) read_some(false);
    }
    // Packets other than the interrupt have no meaning while the target runs; they are served
    // (and answered) once it stops, in order.
    const bool requested = interrupt_;
    // Reading the flag clears it, so one interrupt byte stops the target once.
    interrupt_ = false;
    return requested;
}

void GdbServer::console(const std::string &text) { send_packet("O" + to_hex(text)); }

// Builds the 'T' reply. Signal 5 with a write watchpoint on 0x20001000 gives
// "T05watch:20001000;thread:1;".
std::string GdbServer::stop_text(const StopReply &stop) const {
    char sig[4];
    std::snprintf(sig, sizeof sig, "%02x", stop.signal & 0xFF);
    std::string text = std::string("T") + sig;
    const DebugEvent &e = stop.event;
    if (e.kind == DebugEvent::Kind::Watchpoint) {
        const char *name = e.watch_kind == WatchKind::Write ? "watch" : e.watch_kind == WatchKind::Read ? "rwatch" : "awatch";
        char addr[12];
        std::snprintf(addr, sizeof addr, "%x", e.watch_address);
        text += std::string(name) + ":" + addr + ";";
    } else if (e.kind == DebugEvent::Kind::Breakpoint) {
        const uint32_t pc = target_.read_register(15);
        const auto it = breakpoints_.find(pc);
        // The pc is looked up among the debugger's own breakpoints. "hwbreak" needs an entry set
        // by Z1 alone; if Z0 set it too, or the address has no entry, the answer is "swbreak".
        text += it != breakpoints_.end() && !it->second.first ? "hwbreak:;" : "swbreak:;";
    }
    text += "thread:1;";
    return text;
}

void GdbServer::report_stop(const StopReply &stop) {
    // Kept so that a later '?' repeats this stop. The console text must go out before the stop
    // reply, because that reply ends the debugger's wait.
    last_stop_ = stop;
    if (!stop.message.empty()) console(stop.message + "\n");
    send_packet(stop_text(stop));
}

void GdbServer::report_exit(int status) {
    char text[4];
    // Only the low byte of the status fits: 256 is reported as "W00".
    std::snprintf(text, sizeof text, "W%02x", status & 0xFF);
    send_packet(text);
    close_connection();
}

// Dispatches on the first character. A nullopt with reply still empty is the protocol's "not
// supported", which is why unknown packets need no code of their own.
std::optional<GdbServer::Action> GdbServer::handle(const std::string &packet, std::string &reply) {
    reply.clear();
    if (packet.empty()) return std::nullopt;
    const std::string_view args = std::string_view(packet).substr(1);
    switch (packet[0]) {
    case '?': reply = stop_text(last_stop_); return std::nullopt;
    case 'g': reply = read_registers(); return std::nullopt;
    case 'G': reply = write_registers(args); return std::nullopt;
    case 'p': {
        const auto n = parse_hex_number(args);
        reply = n && *n < kRegisterCount ? hex_word_le(target_.read_register(static_cast<int>(*n))) : error(0);
        return std::nullopt;
    }
    case 'P': {
        const size_t eq = args.find('=');
        // Without '=' the whole text is tried as the number, but v is then empty and the packet is
        // refused. "Pf=00100020" writes 0x20001000 to register 15, as the value comes low byte
        // first.
        const auto n = parse_hex_number(args.substr(0, eq));
        const auto v = eq == std::string_view::npos ? std::nullopt : parse_word_le(args.substr(eq + 1));
        if (!n || !v || *n >= kRegisterCount) {
            reply = error(0);
        } else {
            target_.write_register(static_cast<int>(*n), *v);
            reply = "OK";
        }
        return std::nullopt;
    }
    case 'm': reply = read_memory(args); return std::nullopt;
    case 'M': reply = write_memory(args, false); return std::nullopt;
    case 'X': reply = write_memory(args, true); return std::nullopt;
    case 'Z': reply = breakpoint(args, true); return std::nullopt;
    case 'z': reply = breakpoint(args, false); return std::nullopt;
    case 'c':
    case 's': {
        const auto action = resume_packet(args, packet[0] == 's');
        if (!action) reply = error(0);
        return action;
    }
    case 'C':
    case 'S': {
        // The signal is not delivered (the robot has none to deliver); an address may follow ';'.
        const size_t semi = args.find(';');
        // "C05;8000" continues from 0x8000, while "C05" has no address and continues from the
        // current pc.
        const auto action = resume_packet(semi == std::string_view::npos ? "" : args.substr(semi + 1), packet[0] == 'S');
        if (!action) reply = error(0);
        return action;
    }
    case 'D': return Action::Detach;
    case 'k': return Action::Kill;
    case 'H':
    case 'T': reply = "OK"; return std::nullopt;
    case 'v': {
        if (starts_with(args, "Cont?")) {
            reply = "vCont;c;C;s;S;t";
            return std::nullopt;
        }
        if (starts_with(args, "Cont;")) return vcont(args.substr(5), reply);
        if (starts_with(args, "Kill")) return Action::Kill;
        return std::nullopt;  // vMustReplyEmpty and every other v packet: not supported
    }
    case 'q':
    case 'Q': reply = query(packet); return std::nullopt;
    default: return std::nullopt;
    }
}

// An address moves the pc before the target resumes. A malformed one returns nullopt with the pc
// untouched, and the caller answers with an error instead of running.
std::optional<GdbServer::Action> GdbServer::resume_packet(std::string_view args, bool step) {
    if (!args.empty()) {
        const auto address = parse_hex_number(args);
        if (!address) return std::nullopt;
        target_.write_register(15, *address);
    }
    return step ? Action::Step : Action::Continue;
}

std::optional<GdbServer::Action> GdbServer::vcont(std::string_view actions, std::string &reply) {
    // "action[:thread];action..." — the first action for thread 1 or for all threads is ours.
    while (!actions.empty()) {
        const size_t semi = actions.find(';');
        std::string_view one = actions.substr(0, semi);
        actions = semi == std::string_view::npos ? std::string_view() : actions.substr(semi + 1);
        const size_t colon = one.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view thread = one.substr(colon + 1);
            // Entries for other threads are passed over, so "c:2;s:1" steps. In "s:1;c" the step
            // is found first and the 'c' is never looked at.
            if (thread != "1" && thread != "-1" && thread != "p1.1" && thread != "p1.-1") continue;
            one = one.substr(0, colon);
        }
        if (one.empty()) break;
        switch (one[0]) {
        case 'c':
        case 'C': return Action::Continue;
        case 's':
        case 'S': return Action::Step;
        case 't':
            // Stop a thread that is already stopped: it reports where it stands.
            reply = "T00thread:1;";
            return std::nullopt;
        default: break;
        }
        break;
    }
    reply = error(0);
    return std::nullopt;
}

std::string GdbServer::query(std::string_view packet) {
    if (starts_with(packet, "qSupported")) return kSupported;
    if (packet == "QStartNoAckMode") return "OK";
    if (packet == "qAttached" || starts_with(packet, "qAttached:")) return "1";
    if (packet == "qC") return "QC1";
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    if (starts_with(packet, "qThreadExtraInfo")) return to_hex("robot");
    if (starts_with(packet, "qSymbol")) return "OK";
    if (starts_with(packet, "qRcmd,")) return monitor(packet.substr(6));
    constexpr std::string_view kFeatures = "qXfer:features:read:";
    if (starts_with(packet, kFeatures)) {
        std::string_view rest = packet.substr(kFeatures.size());
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos || rest.substr(0, colon) != "target.xml") return error(0);
        uint32_t offset = 0, length = 0;
        if (!parse_range(rest.substr(colon + 1), offset, length)) return error(0);
        const std::string_view xml = target_xml();
        // An offset past the end would make the subtraction below wrap. An offset equal to the
        // size is valid and gives "l" with no data.
        if (offset > xml.size()) return error(0);
        // Capped at 2048 source bytes because escape() can turn one byte into two. For a 5000-byte
        // text read from offset 0 with length 4095, n is 2048 and the reply starts with "m" for
        // more; from offset 4096 the last 904 bytes go out under "l".
        const size_t n = std::min<size_t>({length, xml.size() - offset, kMaxPacket / 2});
        return std::string(offset + n < xml.size() ? "m" : "l") + escape(xml.substr(offset, n));
    }
    return "";
}

std::string GdbServer::read_registers() {
    std::string out;
    for (int n = 0; n < kRegisterCount; ++n) out += hex_word_le(target_.read_register(n));
    return out;
}

std::string GdbServer::write_registers(std::string_view hex) {
    if (hex.size() != size_t{kRegisterCount} * 8) return error(0);
    uint32_t values[kRegisterCount];
    for (int n = 0; n < kRegisterCount; ++n) {
        const auto v = parse_word_le(hex.substr(static_cast<size_t>(n) * 8, 8));
        // All values are parsed before the first register is written, so one bad digit leaves the
        // target unchanged.
        if (!v) return error(0);
        values[n] = *v;
    }
    // cpsr first: it says whether the pc is ARM or Thumb code.
    target_.write_register(kCpsrRegister, values[kCpsrRegister]);
    for (int n = 0; n < kCpsrRegister; ++n) target_.write_register(n, values[n]);
    return "OK";
}

std::string GdbServer::read_memory(std::string_view args) {
    uint32_t address = 0, length = 0;
    if (!parse_range(args, address, length)) return error(0);
    // Longer requests are shortened to 2040 bytes, which is 4080 hex digits; the debugger sees the
    // short reply and can ask for the rest.
    length = std::min(length, kMaxMemoryReply);
    std::vector<uint8_t> bytes(length);
    if (length == 0 || target_.read_memory(address, bytes.data(), length)) {
        return to_hex(std::string_view(reinterpret_cast<const char *>(bytes.data()), length));
    }
    // A range that runs into memory the debugger may not read: the bytes before that point.
    uint32_t n = 0;
    while (n < length && target_.read_memory(address + n, &bytes[n], 1)) ++n;
    // Nothing readable at all is an error. If 12 of 16 bytes could be read, the reply is those 12
    // as 24 digits.
    if (n == 0) return error(14);
    return to_hex(std::string_view(reinterpret_cast<const char *>(bytes.data()), n));
}

std::string GdbServer::write_memory(std::string_view args, bool binary) {
    uint32_t address = 0, length = 0;
    std::string_view data;
    if (!parse_range(args, address, length, &data)) return error(0);
    const auto bytes = binary ? unescape(data) : from_hex(data);
    // The length counts decoded bytes, so an escaped pair in an X packet counts as one. A mismatch
    // is refused before the target is touched.
    if (!bytes || bytes->size() != length) return error(0);
    if (length == 0) return "OK";  // the debugger's probe for X
    return target_.write_memory(address, reinterpret_cast<const uint8_t *>(bytes->data()), length) ? "OK" : error(14);
}

std::string GdbServer::breakpoint(std::string_view args, bool insert) {
    // "TYPE,ADDR,KIND" (conditions after ';' are not offered, so never sent)
    if (args.size() < 2 || args[1] != ',') return error(0);
    const char type = args[0];
    uint32_t address = 0, kind = 0;
    std::string_view fields = args.substr(2);
    fields = fields.substr(0, fields.find(';'));
    if (!parse_range(fields, address, kind)) return error(0);
    if (type == '0' || type == '1') {
        // Creates an entry with both flags false if the address is new; the erase below removes it
        // again when nothing remains set.
        auto &[by_z0, by_z1] = breakpoints_[address];
        const bool was_set = by_z0 || by_z1;
        (type == '0' ? by_z0 : by_z1) = insert;
        const bool now_set = by_z0 || by_z1;
        bool ok = true;
        // The target is called only when the pair changes between unset and set. After Z0 and Z1
        // at 0x8000 it holds one breakpoint; z0 then just clears a flag, and z1 removes it.
        // Repeated inserts, or removing what was never set, answer "OK" without a call.
        if (now_set && !was_set) ok = target_.insert_breakpoint(address);
        if (!now_set && was_set) ok = target_.remove_breakpoint(address);
        // A failed insert must not leave an entry, or the next try would count as already set and
        // skip the target.
        if (!now_set || !ok) breakpoints_.erase(address);
        return ok ? "OK" : error(22);
    }
    if (type >= '2' && type <= '4') {
        const WatchKind kinds[] = {WatchKind::Write, WatchKind::Read, WatchKind::Access};
        // The type digit indexes the table: '3' minus '2' is 1, a read watchpoint. For these types
        // kind is the number of bytes watched, so zero is refused.
        const WatchKind k = kinds[type - '2'];
        if (kind == 0) return error(22);
        const bool ok = insert ? target_.insert_watchpoint(address, kind, k) : target_.remove_watchpoint(address, kind, k);
        return ok ? "OK" : error(22);
    }
    return "";
}

std::string GdbServer::monitor(std::string_view hex) {
    const auto command = from_hex(hex);
    if (!command) return error(0);
    std::string text = monitor_ ? monitor_(*command) : "no monitor commands\n";
    // Ends the output with a newline so the debugger's prompt starts on its own line. Text of 5000
    // bytes then goes out as 2040, 2040 and 921; empty text sends only the "OK".
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    // The output goes in 'O' packets before the final reply.
    for (size_t i = 0; i < text.size(); i += kMaxMemoryReply) console(text.substr(i, kMaxMemoryReply));
    return "OK";
}

}  // namespace steerwell::sim::gdb
