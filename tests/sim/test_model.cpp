// The robot model's services without a CPU: devices, clock, files through guest memory, and what
// the dispatch does with services it does not model or does not know.
#include <gtest/gtest.h>

#include "OSAPI.h"
#include "hw_regs.h"
#include "robot_model.h"
#include "sim_test_support.h"

using namespace steerwell::sim;
using steerwell::sim::testing::CardFolder;
using steerwell::sim::testing::VectorMemory;

namespace {

// Calls the robot model directly from host code, with no engine in between: a test puts data in a
// stand-alone guest memory, issues a service call by gate and number, and checks what comes back.
// Each call leaves its evidence in several places: the returned word, the last answer with its
// outcome or fault, the device state, the clock and the recorded trace. That state lasts for the
// length of one test, so the order of calls inside a test matters. File services work on a card
// folder on the host, which the tests also inspect from outside.
constexpr uint32_t G0 = OSAPI_GATE_GENERAL;
constexpr uint32_t G1 = OSAPI_GATE_AUDIO_FRAME;

class ModelTest : public ::testing::Test {
protected:
    // The recorder is attached before a test issues its first call, so event counts start from
    // zero and include everything the test does.
    ModelTest() : model(config()) { model.set_trace(&trace); }
    ModelConfig config() {
        ModelConfig c;
        c.card_folder = folder.path();
        return c;
    }
    // Plays the part of an engine: packs gate, number and four arguments into a call and hands it
    // over with the guest memory. The result word is returned as unsigned, so negative results
    // need a cast at the caller. Outcome and fault details stay in last until the next call
    // overwrites them.
    uint32_t call(uint32_t gate, uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0) {
        ServiceCall c;
        c.gate = gate;
        c.number = number;
        c.args = {a1, a2, a3, a4};
        last = model.call(c, memory);
        return c.result;
    }

    // This must stay declared above the model: members are built in declaration order, and the
    // model's initializer calls config(), which reads the folder's path. Destruction runs the
    // other way, so recorder, memory and folder outlive the model that uses them.
    CardFolder folder;
    TraceRecorder trace;
    VectorMemory memory;
    RobotModel model;
    ServiceAnswer last;
};

}  // namespace

TEST_F(ModelTest, MotorsKeepBothPathsAndTraceEachChange) {
    call(G0, OSAPI_MOTOROPEN);
    // Speeds are signed but travel in an unsigned argument word: -8000 goes in as 0xFFFFE0C0 and
    // must come out as -8000 in the motor state.
    call(G0, OSAPI_SETMOTORLEFT, static_cast<uint32_t>(-8000));
    call(G0, OSAPI_SETMOTORRIGHT, 10000);
    call(G0, OSAPI_MOTORCTRL, 0x91);
    call(G0, OSAPI_MOTORCTRL, 0x91);  // no change, no event
    EXPECT_EQ(model.motors(), (MotorState{true, -8000, 10000, 0x91}));
    // The four events are the opening, the two speeds and the first control word. The count is
    // taken before the motor is closed.
    EXPECT_EQ(trace.of_kind("motor").size(), 4u);
    call(G0, OSAPI_MOTORCLOSE);
    EXPECT_FALSE(model.motors().open);
}

TEST_F(ModelTest, LampFollowsOnAndOffAndControlIsTracedApart) {
    call(G0, OSAPI_GETIRCTRL);
    call(G0, OSAPI_IRON);
    EXPECT_EQ(model.lamp(), (LampState{true, true}));
    call(G0, OSAPI_IROFF);
    call(G0, OSAPI_QUITIRCTRL);
    EXPECT_EQ(model.lamp(), (LampState{false, false}));
    // The lamp has two independent flags, and each of the four calls flips one of them, hence four
    // events.
    EXPECT_EQ(trace.of_kind("lamp").size(), 4u);
}

TEST_F(ModelTest, ReadingsComeFromTheSettings) {
    model.set_key_bits(0x44);
    model.set_push_button(true);
    model.set_adc(2, 0x1234);
    model.set_battery_raw(4660);
    // The key bits arrive in the second byte of the status word: 0x44 shifted left by 8 is 0x4400.
    EXPECT_EQ(call(G0, OSAPI_GETCTRLSTATUS), 0x4400u);
    EXPECT_EQ(call(G0, OSAPI_GETKEY), 1u);
    EXPECT_EQ(call(G0, OSAPI_READADC, 0x102), 0x1234u);  // channel 2: the word's low byte
    EXPECT_EQ(call(G0, OSAPI_READBATTERYVOLTAGE), 4660u);
    model.set_push_button(false);
    EXPECT_EQ(call(G0, OSAPI_GETKEY), 0u);
}

TEST_F(ModelTest, SleepAndServiceCostAdvanceTheClockAndTimer2CountsMilliseconds) {
    call(G0, OSAPI_RESETTIMER2);
    // Read after the reset, so the difference below holds the sleep and its own cost but not the
    // cost of the reset.
    const uint64_t t0 = model.clock().now_ns();
    call(G0, OSAPI_SLEEP, 1000);  // 1000 units of 6 us
    // 1000 units of 6,000 ns make 6,000,000 ns, and the call itself adds 1,000 ns.
    EXPECT_EQ(model.clock().now_ns() - t0, 6'000'000u + 1'000u);
    EXPECT_EQ(call(G0, OSAPI_GETTIMER2), 6u);
    call(G0, OSAPI_SLEEP, 11'000'000);  // 66 s: the 16-bit count wraps
    // 66,006 ms is more than 16 bits hold, so the timer reads 66,006 - 65,536 = 470. The
    // microseconds the calls cost are too few to reach another millisecond.
    EXPECT_EQ(call(G0, OSAPI_GETTIMER2), (6u + 66'000u) & 0xFFFF);
    // Instruction time adds to the time slept and does not replace it: 100,000,000 instructions of
    // 10 ns are 1,000 ms more, and the timer goes from 470 to 1470.
    model.clock().set_instructions(100'000'000);  // one second of instructions at 100 MHz
    EXPECT_EQ(call(G0, OSAPI_GETTIMER2), (6u + 66'000u + 1'000u) & 0xFFFF);
}

TEST_F(ModelTest, ServicesWithoutAModelAnswerZeroAndSaySo) {
    EXPECT_EQ(call(G0, OSAPI_SETRCICON, 1, 2, 3, 4), 0u);
    EXPECT_EQ(call(G1, OSAPI_APU_OPEN), 0u);
    EXPECT_EQ(call(G0, OSAPI_IDLE), 0u);  // a number without a stub is still a known number
    EXPECT_EQ(last.outcome, ServiceOutcome::Continue);
    const auto events = trace.of_kind("unimplemented");
    // The lines below index the list, so a wrong count has to end the test here.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<std::string>(*events[0]->find("name")), "OSAPI_SetRCIcon");
    EXPECT_EQ(std::get<std::string>(*events[1]->find("name")), "OSAPI_APU_Open");
    EXPECT_EQ(std::get<std::string>(*events[2]->find("name")), "OSAPI_IDLE");
    // Such a call is recorded twice, once as unimplemented and once as an ordinary service call.
    EXPECT_EQ(trace.of_kind("service").size(), 3u);
}

TEST_F(ModelTest, UnknownNumbersAndGatesAreGuestFaults) {
    // The rows cover numbers missing from each of the two gates, a gate that is neither of them,
    // and a number far out of range.
    for (auto [gate, number] : {std::pair{G0, 6u}, {G0, 92u}, {G1, 10u}, {0xF2u, 0u}, {G0, 100000u}}) {
        call(gate, number);
        EXPECT_EQ(last.outcome, ServiceOutcome::Fault) << gate << "/" << number;
        EXPECT_EQ(last.fault_kind, ServiceFault::UnknownService);
    }
    // A call that cannot be identified leaves no service record, so the trace lists known services
    // only.
    EXPECT_TRUE(trace.of_kind("service").empty());
}

TEST_F(ModelTest, ExitEndsTheRun) {
    call(G0, OSAPI_EXIT);
    EXPECT_EQ(last.outcome, ServiceOutcome::Exit);
}

TEST_F(ModelTest, FilesThroughGuestMemory) {
    // Putting a file in it makes the folder Test exist on the card. The guest path below spells it
    // in lower case, so the test also needs the lookup to ignore case.
    folder.put("Test/.keep", "");
    constexpr uint32_t path = 0x201000, data = 0x202000, count = 0x203000;
    memory.put_path(path, "A:\\test\\Data.TXT");
    EXPECT_EQ(call(G0, OSAPI_FS_OPEN), 0u);
    EXPECT_EQ(call(G0, OSAPI_FS_FILECREATE, 0, path), 0u);
    const uint32_t h = call(G0, OSAPI_FS_FILEOPEN, path);
    // Every later step uses this handle, so there is no point in going on without it.
    ASSERT_EQ(h, 1u);

    memory.put(data, "hello");
    // The result word is only the status, with 0 for success. The number of bytes moved goes to
    // the guest word whose address is the fourth argument.
    EXPECT_EQ(call(G0, OSAPI_FS_FILEWRITE, h, data, 5, count), 0u);
    EXPECT_EQ(memory.word(count), 5u);
    // The file is still open in the model, so it is flushed before the host reads it from the
    // folder.
    EXPECT_EQ(call(G0, OSAPI_FS_FILEFLUSH, h), 0u);
    EXPECT_EQ(folder.get("Test/Data.TXT"), "hello");

    EXPECT_EQ(call(G0, OSAPI_FS_FILESEEK, h, 1), 0u);
    // From offset 1 only 4 of the 5 bytes remain. Asking for 100 is still a success, and the count
    // word tells the guest how many it got. The target lies 0x100 further on, so the bytes written
    // earlier cannot pass for bytes read.
    EXPECT_EQ(call(G0, OSAPI_FS_FILEREAD, h, data + 0x100, 100, count), 0u);
    EXPECT_EQ(memory.word(count), 4u);
    EXPECT_EQ(memory.get(data + 0x100, 4), "ello");

    EXPECT_EQ(call(G0, OSAPI_FS_FILECLOSE, h), 0u);
    EXPECT_EQ(call(G0, OSAPI_FS_FILEDELETE, path), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Test" / "Data.TXT"));

    const auto card = trace.of_kind("card");
    ASSERT_FALSE(card.empty());
    EXPECT_EQ(std::get<std::string>(*card[1]->find("path")), "A:\\test\\Data.TXT");
}

TEST_F(ModelTest, RefusedPathsAreNegativeResultsNotFaults) {
    constexpr uint32_t path = 0x201000;
    // A climb above the root, a drive other than A, and a climb that first enters a folder and
    // then leaves by one level too many.
    for (const char *p : {"A:\\..\\escape", "B:\\x", "A:\\Test\\..\\..\\x"}) {
        memory.put_path(path, p);
        EXPECT_EQ(static_cast<int32_t>(call(G0, OSAPI_FS_FILECREATE, 0, path)), PathRefused) << p;
        EXPECT_EQ(static_cast<int32_t>(call(G0, OSAPI_FS_FILEOPEN, path)), PathRefused) << p;
        EXPECT_EQ(last.outcome, ServiceOutcome::Continue);
    }
    // No terminator within the runtime's 512-unit path buffer.
    memory.put_path(path, "A:\\" + std::string(600, 'x'));
    EXPECT_EQ(static_cast<int32_t>(call(G0, OSAPI_FS_FILEOPEN, path)), PathRefused);
    // None of the refused calls may leave a trace on the host, not even an empty file.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(ModelTest, AddressesOutsideGuestRamAreFaultsOfTheService) {
    struct Case {
        uint32_t number;
        std::array<uint32_t, 4> args;
        uint32_t address;
    };
    folder.put("f", "content");
    memory.put_path(0x201000, "A:\\f");
    // A valid handle makes sure that the cases below fail for their address and not for the
    // handle.
    const uint32_t h = call(G0, OSAPI_FS_FILEOPEN, 0x201000);
    for (const Case &c : {Case{OSAPI_FS_FILEOPEN, {0x100, 0, 0, 0}, 0x100},
                          Case{OSAPI_FS_FILEREAD, {h, 0x900000, 4, 0x203000}, 0x900000},
                          Case{OSAPI_FS_FILEREAD, {h, 0x202000, 4, 0}, 0},
                          Case{OSAPI_FS_FILEWRITE, {h, 0x10, 4, 0x203000}, 0x10},
                          Case{OSAPI_SENDRFV, {0x50, 100, 0, 0}, 0x50}}) {
        call(G0, c.number, c.args[0], c.args[1], c.args[2], c.args[3]);
        EXPECT_EQ(last.outcome, ServiceOutcome::Fault) << c.number;
        EXPECT_EQ(last.fault_kind, ServiceFault::BadAddress);
        // The flag is needed beside the address because 0 is itself a possible bad address, as in
        // the row whose count pointer is 0.
        EXPECT_TRUE(last.has_fault_address);
        EXPECT_EQ(last.fault_address, c.address) << last.fault;
    }
}

TEST_F(ModelTest, AcknowledgementIsTheIndexOfTheLastFrameSent) {
    EXPECT_EQ(call(G0, OSAPI_GETCMDACK), 0u);
    // The length is given because the frame contains zero bytes, at which a plain C string would
    // end. The index expected below, 0x2A, is the byte at offset 7.
    memory.put(0x201000, std::string("CMDS\x10\x20\x00\x2A\x0F\x00", 10));
    call(G0, OSAPI_OPENRFV);
    call(G0, OSAPI_SENDRFV, 0x201000, 10);
    EXPECT_EQ(call(G0, OSAPI_GETCMDACK), 0x2Au);
    EXPECT_EQ(call(G0, OSAPI_TRANSFILE, 0x201000, 10), 1u);
    EXPECT_EQ(trace.of_kind("frame_sent").size(), 1u);
}

TEST_F(ModelTest, LedIsTheActiveLowBitOfThePortRegister) {
    ASSERT_EQ(model.hardware_windows().size(), 1u);
    // The window starts at the register's address rounded down to a 4 KB page.
    EXPECT_EQ(model.hardware_windows()[0].base, HW_LED_PORT_REG & ~0xFFFu);
    EXPECT_FALSE(model.led_on());
    // Read, clear the one bit and write back, so the other bits of the port keep their values. A
    // cleared bit means the LED is on.
    model.bus_write(HW_LED_PORT_REG, 4, model.bus_read(HW_LED_PORT_REG, 4) & ~HW_LED_BIT);
    EXPECT_TRUE(model.led_on());
    model.bus_write(HW_LED_PORT_REG + 1, 1, 0x04);  // a byte store sets bit 10 again
    EXPECT_FALSE(model.led_on());
    EXPECT_EQ(model.bus_read(HW_LED_PORT_REG + 1, 1), 0x04u);
    EXPECT_EQ(trace.of_kind("led").size(), 2u);
    // A neighbouring register in the same window reads as 0 and is noted in the trace, without a
    // fault.
    EXPECT_EQ(model.bus_read(HW_LED_PORT_REG + 4, 4), 0u);
    EXPECT_EQ(trace.of_kind("unmodelled_register").size(), 1u);
}

// What fast-forward may repeat: a call whose service is declared repeatable and that left every
// device as it was, with the time up to which its answer stays the same.
TEST_F(ModelTest, RepeatableCallsAreThoseThatChangeNothing) {
    struct Case {
        const char *what;
        uint32_t number;
        uint32_t arg;
        bool repeatable;
    };
    // The rows share this one model and build on each other: the motor already runs at 8000 for
    // the second row, and the lamp switched on by one row makes the next a repeat. Moving a row
    // can change its answer.
    call(G0, OSAPI_MOTOROPEN);
    call(G0, OSAPI_SETMOTORLEFT, 8000);
    const Case cases[] = {
        {"reading the keys", OSAPI_GETCTRLSTATUS, 0, true},
        {"setting the speed the motor has", OSAPI_SETMOTORLEFT, 8000, true},
        {"setting another speed", OSAPI_SETMOTORLEFT, 9000, false},
        {"switching the lamp on", OSAPI_IRON, 0, false},
        {"switching it on again", OSAPI_IRON, 0, true},
        {"sleeping", OSAPI_SLEEP, 10, true},
        {"resetting a timer", OSAPI_RESETTIMER2, 0, false},
        {"a service without a model", OSAPI_SETRCICON, 0, false},
        {"exit", OSAPI_EXIT, 0, false},
    };
    for (const Case &c : cases) {
        call(G0, c.number, c.arg);
        EXPECT_EQ(model.last_call_repeat().repeatable, c.repeatable) << c.what;
        if (c.repeatable && c.number != OSAPI_GETTIMER2) {
            // The largest time stands for no limit: the answer depends on state alone, not on the
            // clock.
            EXPECT_EQ(model.last_call_repeat().stable_until_ns, UINT64_MAX) << c.what;
        }
    }
}

TEST_F(ModelTest, ATimerReadIsRepeatableUntilItsNextTick) {
    call(G0, OSAPI_RESETTIMER2);
    const uint64_t start = model.clock().now_ns();
    call(G0, OSAPI_GETTIMER2);
    ASSERT_TRUE(model.last_call_repeat().repeatable);
    // The timer counts from the reset, so a value read within its first tick holds until exactly
    // one tick after the reset.
    EXPECT_EQ(model.last_call_repeat().stable_until_ns, start + model.config().timer2_tick_ns);
}

TEST_F(ModelTest, RepeatedCallsAreCountedAndTracedAsOneRecord) {
    ServiceCall keys;
    keys.gate = G0;
    keys.number = OSAPI_GETCTRLSTATUS;
    keys.time_ns = 5000;
    ServiceCall sleep = keys;
    sleep.number = OSAPI_SLEEP;
    const ServiceCall period[] = {keys, sleep};
    const uint64_t before = model.service_calls();
    // Accounts for 1000 rounds of a two-call period without making the calls. With 300
    // instructions a round, the single record has to show 2000 calls and 300,000 instructions.
    model.count_repeated_calls(period, 1000, 300, 9000);
    EXPECT_EQ(model.service_calls(), before + 2000);
    EXPECT_EQ(model.calls_of(G0, OSAPI_GETCTRLSTATUS), 1000u);
    EXPECT_EQ(model.calls_of(G0, OSAPI_SLEEP), 1000u);
    const auto repeats = trace.of_kind("repeat");
    ASSERT_EQ(repeats.size(), 1u);
    EXPECT_EQ(repeats[0]->time_ns, 5000u + 9000u);
    EXPECT_EQ(std::get<int64_t>(*repeats[0]->find("calls")), 2000);
    EXPECT_EQ(std::get<int64_t>(*repeats[0]->find("instructions")), 300'000);
    EXPECT_EQ(std::get<bool>(*repeats[0]->find("written")), true);
    // The record uses up as much of the trace limit as 2000 separate records would, although it is
    // only one.
    EXPECT_EQ(model.trace_room(), model.config().trace_service_limit - 2000);
}
