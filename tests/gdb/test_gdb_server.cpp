// The server's answers to each packet, against a fake target (no socket: handle()).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_target.h"
#include "gdb_server.h"
#include "target_description.h"

using namespace steerwell::sim::gdb;
using Action = GdbServer::Action;

namespace {

// Feeds packets straight to GdbServer::handle() and checks the reply text, the action handed back
// or the state left in the fake target. Each test gets a fresh fixture, so nothing carries over
// between tests, but within one test packets build on each other and their order matters. Stops
// enter through report_stop(), and the ? packet then shows what the server remembers of them.
class GdbServerTest : public ::testing::Test {
protected:
    // Declared before server, which works on it: members are built in this order and destroyed in
    // reverse. The same goes for monitored, which the callback fills.
    FakeTarget target;
    std::vector<std::string> monitored;
    GdbServer server{-1, target, [this](const std::string &command) {
                         monitored.push_back(command);
                         return "done";
                     }};

    // The immediate reply; fails when the packet asks for an action instead.
    std::string reply(const std::string &packet) {
        std::string text;
        const auto action = server.handle(packet, text);
        EXPECT_FALSE(action) << packet;
        return text;
    }
    // The reply text is dropped, so a packet that was answered in text shows up as an empty
    // optional.
    std::optional<Action> action(const std::string &packet) {
        std::string text;
        return server.handle(packet, text);
    }
};

}  // namespace

TEST_F(GdbServerTest, AnnouncesWhatItSupports) {
    const std::string features = reply("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
    for (const char *f : {"PacketSize=", "qXfer:features:read+", "swbreak+", "hwbreak+", "vContSupported+", "QStartNoAckMode+"}) {
        EXPECT_NE(features.find(f), std::string::npos) << f;
    }
    EXPECT_EQ(reply("vCont?"), "vCont;c;C;s;S;t");
    EXPECT_EQ(reply("qAttached"), "1");
    EXPECT_EQ(reply("qC"), "QC1");
    EXPECT_EQ(reply("qfThreadInfo"), "m1");
    EXPECT_EQ(reply("qsThreadInfo"), "l");
    EXPECT_EQ(reply("Hg0"), "OK");
    // In this protocol an empty reply means that the packet is not supported, and this packet
    // exists to test exactly that.
    EXPECT_EQ(reply("vMustReplyEmpty"), "");
    EXPECT_EQ(reply("qTStatus"), "");
    EXPECT_EQ(reply("?"), "T05thread:1;");
}

TEST_F(GdbServerTest, TargetDescriptionReadInPieces) {
    std::string xml;
    for (size_t offset = 0;;) {
        char request[64];
        std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,100", offset);
        const std::string part = reply(request);
        // These two ASSERTs end the test on an empty or error reply; going on would spoil the
        // offset and could keep the loop from ending.
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
        xml += *unescape(part.substr(1));
        // The first character is the marker, m for more to come or l for the last piece, and does
        // not count as data.
        offset += part.size() - 1;
        if (part[0] == 'l') break;
    }
    EXPECT_EQ(xml, target_xml());
    EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
    EXPECT_NE(xml.find("name=\"cpsr\""), std::string::npos);
    EXPECT_EQ(reply("qXfer:features:read:other.xml:0,100")[0], 'E');
}

TEST_F(GdbServerTest, RegistersInTheDescriptionsOrder) {
    // Each register gets a value of its own, so a swapped pair would show: register 0 holds 0,
    // register 16 holds 16, and register 15 wraps round to 0x0e.
    for (int n = 0; n < kRegisterCount; ++n) target.regs[static_cast<size_t>(n)] = 0x11111111u * static_cast<uint32_t>(n % 16) + n;
    const std::string all = reply("g");
    ASSERT_EQ(all.size(), size_t{kRegisterCount} * 8);
    // A register takes eight hex digits, so number 15 starts at character 120.
    EXPECT_EQ(all.substr(15 * 8, 8), hex_word_le(target.regs[15]));
    EXPECT_EQ(reply("p10"), hex_word_le(target.regs[16]));  // cpsr is register 16
    // The number is hex and the value is in the target's byte order: bytes 00 00 20 00 make
    // 0x00200000.
    EXPECT_EQ(reply("P0f=00002000"), "OK");
    EXPECT_EQ(target.regs[15], 0x200000u);
    EXPECT_EQ(reply("p11")[0], 'E');
    EXPECT_EQ(reply("P0f=0020")[0], 'E');

    std::string changed;
    for (int n = 0; n < kRegisterCount; ++n) changed += hex_word_le(static_cast<uint32_t>(100 + n));
    EXPECT_EQ(reply("G" + changed), "OK");
    EXPECT_EQ(target.regs[16], 116u);
    // Without its first eight digits the packet is one register short, and it is refused rather
    // than applied in part.
    EXPECT_EQ(reply("G" + changed.substr(8))[0], 'E');
}

TEST_F(GdbServerTest, MemoryReadAndWritten) {
    EXPECT_EQ(reply("M200000,4:deadbeef"), "OK");
    EXPECT_EQ(reply("m200000,4"), "deadbeef");
    // Binary: '}' escapes the bytes a packet may not carry.
    EXPECT_EQ(reply(std::string("X200004,3:") + "}\x03" + "}\x04" + "a"), "OK");
    // The byte after each } is XORed with 0x20: 0x03 gives 0x23 (#) and 0x04 gives 0x24 ($). The
    // packet's length of 3 counts the bytes after unescaping.
    EXPECT_EQ(reply("m200004,3"), "232461");
    EXPECT_EQ(reply("X200000,0:"), "OK");  // the debugger's probe
    // Up to the end of readable memory, then what could be read.
    EXPECT_EQ(reply("m20fffe,4").size(), 4u);
    // Here not even the first byte is readable, so the answer is an error and not a shortened
    // read.
    EXPECT_EQ(reply("m100,4"), "E0e");
    EXPECT_EQ(reply("M100,1:00"), "E0e");
    // In order: no length, an empty length, an address that is not hex, two data bytes for a
    // length of four, data that is not hex, and one raw byte for a length of two.
    for (const char *bad : {"m200000", "m200000,", "mzz,4", "M200000,4:dead", "M200000,2:zzzz", "X200000,2:a"}) {
        EXPECT_EQ(reply(bad)[0], 'E') << bad;
    }
}

TEST_F(GdbServerTest, BreakpointsOfEitherKindAreOneTargetBreakpoint) {
    EXPECT_EQ(reply("Z0,200100,4"), "OK");
    // The fake refuses a second insert at one address, so this OK depends on the server keeping
    // track of both kinds itself.
    EXPECT_EQ(reply("Z1,200100,4"), "OK");
    EXPECT_EQ(target.breakpoints, std::set<uint32_t>{0x200100});
    EXPECT_EQ(reply("z0,200100,4"), "OK");
    EXPECT_EQ(target.breakpoints.size(), 1u);  // the Z1 one still stands
    // The pc stands on the breakpoint, of which only the Z1 request is left, so the stop is
    // reported as hwbreak and not swbreak.
    target.regs[15] = 0x200100;
    StopReply stop;
    stop.event.kind = DebugEvent::Kind::Breakpoint;
    server.report_stop(stop);
    EXPECT_EQ(reply("?"), "T05hwbreak:;thread:1;");
    EXPECT_EQ(reply("z1,200100,4"), "OK");
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_EQ(reply("Z0,100,4")[0], 'E');  // not where the target can stop
    EXPECT_EQ(reply("Z0,2001"), "E00");
}

TEST_F(GdbServerTest, WatchpointsOfEachKind) {
    // The digit picks the kind: 2 for write, 3 for read, 4 for access. The last field is the
    // length in bytes.
    EXPECT_EQ(reply("Z2,200200,4"), "OK");
    EXPECT_EQ(reply("Z3,200204,2"), "OK");
    EXPECT_EQ(reply("Z4,200208,1"), "OK");
    EXPECT_EQ(target.watches.size(), 3u);
    EXPECT_TRUE(target.watches.count({0x200204, 2, WatchKind::Read}));
    EXPECT_EQ(reply("z3,200204,2"), "OK");
    EXPECT_EQ(reply("Z2,100,4")[0], 'E');
    // The fake's range check would let a size of 0 through, so this refusal has to come from the
    // server.
    EXPECT_EQ(reply("Z2,200200,0")[0], 'E');

    StopReply stop;
    stop.event.kind = DebugEvent::Kind::Watchpoint;
    stop.event.watch_address = 0x200208;
    stop.event.watch_kind = WatchKind::Access;
    server.report_stop(stop);
    EXPECT_EQ(reply("?"), "T05awatch:200208;thread:1;");
}

TEST_F(GdbServerTest, ResumePackets) {
    EXPECT_EQ(action("c"), Action::Continue);
    EXPECT_EQ(action("s"), Action::Step);
    // The optional address goes into the pc before the action is returned. In the C form it
    // follows the signal number and a semicolon.
    EXPECT_EQ(action("c200040"), Action::Continue);
    EXPECT_EQ(target.regs[15], 0x200040u);
    EXPECT_EQ(action("C05;200080"), Action::Continue);
    EXPECT_EQ(target.regs[15], 0x200080u);
    // The first clause that fits thread 1 decides, so s:1 wins over the general c after it.
    EXPECT_EQ(action("vCont;s:1;c"), Action::Step);
    EXPECT_EQ(action("vCont;c"), Action::Continue);
    EXPECT_EQ(action("vCont;s:2;c:1"), Action::Continue);  // only thread 1 exists
    EXPECT_EQ(action("vCont;S05:1"), Action::Step);
    // A stop request is answered at once, with signal 00, instead of resuming the target.
    EXPECT_EQ(reply("vCont;t"), "T00thread:1;");
    EXPECT_EQ(reply("vCont;x")[0], 'E');
    EXPECT_EQ(reply("czz")[0], 'E');
    EXPECT_EQ(action("D"), Action::Detach);
    EXPECT_EQ(action("k"), Action::Kill);
    EXPECT_EQ(action("vKill;1"), Action::Kill);
}

TEST_F(GdbServerTest, MonitorCommandsReachTheHandler) {
    // The command travels as hex and reaches the handler decoded. The handler's own text, "done",
    // is not part of this reply.
    EXPECT_EQ(reply("qRcmd," + to_hex("keys 0x10")), "OK");
    EXPECT_EQ(monitored, std::vector<std::string>{"keys 0x10"});
    EXPECT_EQ(reply("qRcmd,zz")[0], 'E');
}

TEST_F(GdbServerTest, FaultStopsSayTheirSignal) {
    struct Case {
        steerwell::sim::FaultKind fault;
        const char *reply;
    };
    using steerwell::sim::FaultKind;
    // The two digits after T are the signal in hex, in GDB's own numbering: 0b is SIGSEGV, 04
    // SIGILL, 0a SIGBUS, 0c SIGSYS and 18 SIGXCPU.
    for (const Case &c : {Case{FaultKind::UnmappedWrite, "T0bthread:1;"}, Case{FaultKind::UndefinedInstruction, "T04thread:1;"},
                          Case{FaultKind::UnalignedAccess, "T0athread:1;"}, Case{FaultKind::WrongGuardWord, "T0cthread:1;"},
                          Case{FaultKind::UnknownService, "T0cthread:1;"}, Case{FaultKind::FrameOverrun, "T18thread:1;"}}) {
        StopReply stop;
        stop.signal = signal_of(c.fault);
        // One server serves all cases, so each report must replace the stop before it.
        server.report_stop(stop);
        EXPECT_EQ(reply("?"), c.reply) << steerwell::sim::to_string(c.fault);
    }
}

TEST_F(GdbServerTest, GarbageIsAnsweredAndChangesNothing) {
    const auto regs = target.regs;
    for (const char *junk : {"", "\xff\xfe", "Z9,1,1", "Zx", "p", "P", "Pzz=00000000", "qXfer:features:read:target.xml:",
                             "vFile:open:", "!", "Hz"}) {
        // Replies are ignored, since some of these packets may rightly get an empty one. What
        // counts is that handle() returns and the target's state below is unchanged.
        std::string text;
        (void)server.handle(junk, text);
    }
    EXPECT_EQ(target.regs, regs);
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(target.watches.empty());
}
