// The App API's device and timing half: service calls and words, and where it differs from the
// core library (battery scale, per-motor speed services, ADC channel masking, key tests, the LED).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "fake_bus.h"
#include "fake_gate.h"
#include "hw_regs.h"
#include "pxr.h"

namespace {

using P = std::pair<uint32_t, uint32_t>;

// GoogleTest builds a new fixture for each test, so recorded calls and prepared answers do not
// pass from one test to the next.
class AppDevice : public ::testing::Test {
protected:
    FakeGate gate;
};

// args runs parallel to services. An empty inner list leaves that call's words unchecked, so it
// does not claim that the words are zero.
struct CallCase {
    const char *name;
    std::function<void()> call;
    std::vector<P> services;
    std::vector<std::vector<uintptr_t>> args;  // per call, the words that carry a value
};

TEST_F(AppDevice, EachFunctionMakesExactlyItsServiceCalls) {
    // Sleep passes its argument divided by 6 and rounded down: 5 gives 0, 1000 gives 166. A
    // negative speed goes out as its 32-bit pattern, -8000 as 0xFFFFE0C0. ReadADC passes only the
    // low eight bits of the channel: 258 becomes 2 and -1 becomes 255.
    const CallCase cases[] = {
        {"Sleep(5)", [] { Sleep(5); }, {{F0, OSAPI_SLEEP}}, {{0}}},
        {"Sleep(6)", [] { Sleep(6); }, {{F0, OSAPI_SLEEP}}, {{1}}},
        {"Sleep(1000)", [] { Sleep(1000); }, {{F0, OSAPI_SLEEP}}, {{166}}},
        {"Sleep(max)", [] { Sleep(4294967295u); }, {{F0, OSAPI_SLEEP}}, {{715827882}}},
        {"ResetTimer", [] { ResetTimer(); }, {{F0, OSAPI_RESETTIMER2}}, {{}}},
        {"ReadTimer", [] { ReadTimer(); }, {{F0, OSAPI_GETTIMER2}}, {{}}},
        {"OpenIR", [] { OpenIR(); }, {{F0, OSAPI_GETIRCTRL}}, {{}}},
        {"SetIR(true)", [] { SetIR(true); }, {{F0, OSAPI_IRON}}, {{}}},
        {"SetIR(false)", [] { SetIR(false); }, {{F0, OSAPI_IROFF}}, {{}}},
        {"CloseIR", [] { CloseIR(); }, {{F0, OSAPI_QUITIRCTRL}}, {{}}},
        {"GetBatteryVoltage", [] { GetBatteryVoltage(); }, {{F0, OSAPI_READBATTERYVOLTAGE}}, {{}}},
        {"GetRemoteKeyStatus", [] { GetRemoteKeyStatus(192); }, {{F0, OSAPI_GETCTRLSTATUS}}, {{}}},
        {"GetRemoteKeys", [] { GetRemoteKeys(); }, {{F0, OSAPI_GETCTRLSTATUS}}, {{}}},
        {"GetCarPushButton", [] { GetCarPushButton(); }, {{F0, OSAPI_GETKEY}}, {{}}},
        {"SetLeftMotor", [] { SetLeftMotor(-8000); }, {{F0, OSAPI_SETMOTORLEFT}}, {{0xFFFFE0C0}}},
        {"SetRightMotor", [] { SetRightMotor(10000); }, {{F0, OSAPI_SETMOTORRIGHT}}, {{10000}}},
        {"GetLeftMotorCurrent", [] { GetLeftMotorCurrent(); }, {{F0, OSAPI_READADC}}, {{2}}},
        {"GetRightMotorCurrent", [] { GetRightMotorCurrent(); }, {{F0, OSAPI_READADC}}, {{3}}},
        {"ReadADC(0)", [] { ReadADC(0); }, {{F0, OSAPI_READADC}}, {{0}}},
        {"ReadADC(258)", [] { ReadADC(258); }, {{F0, OSAPI_READADC}}, {{2}}},
        {"ReadADC(-1)", [] { ReadADC(-1); }, {{F0, OSAPI_READADC}}, {{255}}},
        {"ReadADC(0x7FFFFF03)", [] { ReadADC(0x7FFFFF03); }, {{F0, OSAPI_READADC}}, {{3}}},
        {"OpenMotors",
         [] { OpenMotors(); },
         {{F0, OSAPI_MOTOROPEN}, {F0, OSAPI_SETMOTORLEFT}, {F0, OSAPI_SETMOTORRIGHT}},
         {{}, {0}, {0}}},
        {"SetMotors",
         [] { SetMotors(8000, -8000); },
         {{F0, OSAPI_SETMOTORLEFT}, {F0, OSAPI_SETMOTORRIGHT}},
         {{8000}, {0xFFFFE0C0}}},
        {"CloseMotors",
         [] { CloseMotors(); },
         {{F0, OSAPI_SETMOTORLEFT}, {F0, OSAPI_SETMOTORRIGHT}, {F0, OSAPI_MOTORCLOSE}},
         {{0}, {0}, {}}},
    };
    for (const auto &c : cases) {
        // Empties the record so that call 0 below is the first call of this case.
        gate.clear();
        c.call();
        // This has to stop the test when it fails: the loops below index the recorded calls by the
        // expected list, and a shorter record would be read past its end.
        ASSERT_EQ(gate.services(), c.services) << c.name;  // never the core library's MotorCtrl
        for (size_t i = 0; i < c.args.size(); ++i) {
            for (size_t w = 0; w < c.args[i].size(); ++w) {
                EXPECT_EQ(gate.calls()[i].args[w], c.args[i][w]) << c.name << " call " << i << " word " << w;
            }
        }
    }
}

TEST_F(AppDevice, CloseMotorsStopsBothEvenWhileTheyRun) {
    OpenMotors();
    SetMotors(-10000, 10000);
    // Drops the calls made by opening and starting the motors, so the three counted below belong
    // to CloseMotors alone.
    gate.clear();
    CloseMotors();
    ASSERT_EQ(gate.calls().size(), 3u);
    EXPECT_EQ(gate.calls()[0].args[0], 0u);
    EXPECT_EQ(gate.calls()[1].args[0], 0u);
    // The order matters: both speeds are set to 0 before the motor service is closed.
    EXPECT_TRUE(gate.calls()[2].is(F0, OSAPI_MOTORCLOSE));
}

TEST_F(AppDevice, BatteryIsTheLowSixteenBitsDividedByEight) {
    // The upper half is cut off before the division: 0x10007 becomes 7 and then 0, while dividing
    // first would leave 0x2000 in the low half. The largest possible result is 0xFFFF >> 3 = 8191.
    const struct {
        uint32_t raw;
        int volts;
    } cases[] = {{4660, 582}, {0xFFFF, 8191}, {0xFFFFFFFF, 8191}, {0x12345678, 0x5678 >> 3}, {7, 0}, {8, 1}, {0x10007, 0}};
    for (const auto &c : cases) {
        gate.answer(F0, OSAPI_READBATTERYVOLTAGE, c.raw);
        EXPECT_EQ(GetBatteryVoltage(), c.volts) << std::hex << c.raw;
    }
}

TEST_F(AppDevice, ReadingsAreCutToSixteenBitsAndZeroExtended) {
    // Results are compared as int64_t so that a zero-extended 0xFFFF (65535) and a sign-extended
    // one (-1) stay different. Each raw value has bits above the sixteenth that must disappear:
    // 0x12345 reads as 0x2345.
    const struct {
        const char *name;
        std::function<int64_t()> read;
        uint32_t service;
        uint32_t raw;
        int64_t expected;
    } cases[] = {
        {"ReadTimer", [] { return int64_t(ReadTimer()); }, OSAPI_GETTIMER2, 0x12345, 0x2345},
        {"left current", [] { return int64_t(GetLeftMotorCurrent()); }, OSAPI_READADC, 0xFFFF0010, 0x10},
        {"right current", [] { return int64_t(GetRightMotorCurrent()); }, OSAPI_READADC, 0x0001FFFF, 0xFFFF},
        {"ReadADC", [] { return int64_t(ReadADC(5)); }, OSAPI_READADC, 0xFFFFFFFF, 0xFFFF},  // not -1
    };
    for (const auto &c : cases) {
        gate.answer(F0, c.service, c.raw);
        EXPECT_EQ(c.read(), c.expected) << c.name;
    }
}

TEST_F(AppDevice, RemoteKeysAreTheStatusWordShiftedDownByEight) {
    // The shift must be unsigned. With all bits set the result is 0x00FFFFFF, where an arithmetic
    // shift would give -1. 0x4400 gives 0x44, two keys held at once (64 and 4).
    const struct {
        uint32_t status;
        int keys;
    } cases[] = {{0x00004400, 0x44}, {0x000000FF, 0}, {0xFFFFFFFF, 0x00FFFFFF}, {0x80000000, 0x00800000}};
    for (const auto &c : cases) {
        gate.answer(F0, OSAPI_GETCTRLSTATUS, c.status);
        EXPECT_EQ(GetRemoteKeys(), c.keys) << std::hex << c.status;
    }
}

TEST_F(AppDevice, RemoteKeyStatusIsTrueWhenAnyBitOfTheKeyIsHeld) {
    // The key is compared with the status after its shift by eight: 0x1000 becomes 16, which
    // matches key 16 and not key 32. A key made of several bits needs only one of them held, and a
    // key of 0 has none to match. With status 0xFF nothing remains after the shift, so even key -1
    // is not held.
    const struct {
        uint32_t status;
        int key;
        bool held;
    } cases[] = {
        {0xFFFFFFFF, 0, false},   // no key asked, nothing held
        {0x00000000, 0, false},
        {0x00004000, 192, true},  // 64 of 64|128
        {0x00008000, 192, true},  // 128 of 64|128
        {0x0000C000, 192, true},
        {0x00000400, 192, false}, // 4 alone
        {0x00000400, 4, true},
        {0x000000FF, -1, false},  // the low byte of the status is no key
        {0x80000000, 0x00800000, true},
        {0x00001000, 16, true},
        {0x00001000, 32, false},
    };
    for (const auto &c : cases) {
        gate.clear();
        gate.answer(F0, OSAPI_GETCTRLSTATUS, c.status);
        EXPECT_EQ(GetRemoteKeyStatus(c.key), c.held) << std::hex << c.status << " key " << std::dec << c.key;
        // Testing a key of several bits must not read the status once per bit, or the bits could
        // come from different moments.
        EXPECT_EQ(gate.calls().size(), 1u);  // one status read
    }
}

TEST_F(AppDevice, PushButtonIsPressedWhileTheResultIsNonZero) {
    // 0x100 and 0x80000000 have a zero low byte and the last a zero low half as well, so a result
    // narrowed before the test for zero would lose the press.
    for (uint32_t raw : {0u, 1u, 0x100u, 0x80000000u}) {
        gate.answer(F0, OSAPI_GETKEY, raw);
        EXPECT_EQ(GetCarPushButton(), raw != 0) << raw;
    }
}

// Both fakes are needed: the bus records the register accesses, and the gate shows that no service
// was called along the way.
class AppLed : public ::testing::Test {
protected:
    FakeGate gate;
    FakeBus bus;
};

TEST_F(AppLed, SetLedClearsBitTenForOnAndKeepsTheOther31Bits) {
    // The cases below write the address and the bit out as numbers. If the header's constants
    // change, this stops the build instead of leaving the table to test the wrong register.
    static_assert(HW_LED_PORT_REG == 0xFFF84008u && HW_LED_BIT == 0x400u, "the LED's register and bit");
    // On means bit clear: 0x12345678 has bit 10 set and becomes 0x12345278 when lit. Bit 9 next to
    // it must come through unchanged in both directions.
    const struct {
        uint32_t before;
        bool on;
        uint32_t after;
    } cases[] = {
        {0xFFFFFFFF, true, 0xFFFFFBFF},
        {0x00000000, false, 0x00000400},
        {0x12345678, true, 0x12345278},
        {0x12345678, false, 0x12345678},  // already off: written back unchanged
        {0xA5A5A1A5, false, 0xA5A5A5A5},
        {0x00000400, true, 0x00000000},
        {0x00000200, true, 0x00000200},   // the audio unit's line, bit 9, is left alone
        {0x00000200, false, 0x00000600},
    };
    for (const auto &c : cases) {
        bus.set(0xFFF84008u, c.before);
        // Drops the record of accesses but not the stored value, which the first expected access
        // still reads.
        bus.clear();
        SetLED(c.on);
        // Exactly one read followed by one write of the same register, even when the value does
        // not change.
        const std::vector<BusAccess> expected = {{false, 0xFFF84008u, c.before}, {true, 0xFFF84008u, c.after}};
        EXPECT_EQ(bus.accesses(), expected) << std::hex << c.before << " on " << c.on;
    }
    EXPECT_TRUE(gate.calls().empty());  // the LED is no service
}

}  // namespace
