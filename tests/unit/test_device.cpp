// The core library's device and timing services: which service each calls with which words, how
// readings are cut, the sleep conversion and the motor control word.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OSAPI.h"
#include "fake_gate.h"
#include "vexla.h"

namespace {

// Gives each test a fresh fake gate, which stands in for the firmware: the library's calls land
// there and are recorded. The motor control word lives in the library and not in the gate, so the
// motor tests begin with PXR_Motor_Open to put it in a known state.
class DeviceCore : public ::testing::Test {
protected:
    // The control words sent with MotorCtrl, in order.
    std::vector<uint32_t> motor_words() const {
        std::vector<uint32_t> out;
        // Calls to other services are skipped, so the words can be compared as one sequence even
        // when MOTOROPEN lies between them.
        for (const auto &c : gate.calls()) {
            if (c.is(F0, OSAPI_MOTORCTRL)) out.push_back(static_cast<uint32_t>(c.args[0]));
        }
        return out;
    }
    FakeGate gate;
};

// One row per function call. The lambda drops any return value, because these rows look at the
// outgoing call alone.
struct ServiceCase {
    const char *name;
    std::function<void()> call;
    uint32_t service;
    std::vector<uintptr_t> args;  // the argument words that carry a value
};

// An empty args list checks the service number and nothing about the words. The two current
// readings share OSAPI_READADC and differ in their first word, 2 for left and 3 for right.
// Sleep(1000) expects 1000 / 6 = 166.
TEST_F(DeviceCore, EachFunctionMakesExactlyItsServiceCall) {
    const ServiceCase cases[] = {
        {"OpenIRControl", [] { PXR_OpenIRControl(); }, OSAPI_GETIRCTRL, {}},
        {"SetIRState(true)", [] { PXR_SetIRState(true); }, OSAPI_IRON, {}},
        {"SetIRState(false)", [] { PXR_SetIRState(false); }, OSAPI_IROFF, {}},
        {"CloseIRControl", [] { PXR_CloseIRControl(); }, OSAPI_QUITIRCTRL, {}},
        {"GetBatteryVoltage", [] { PXR_GetBatteryVoltage(); }, OSAPI_READBATTERYVOLTAGE, {}},
        {"Motor_GetLeftCurrent", [] { PXR_Motor_GetLeftCurrent(); }, OSAPI_READADC, {2}},
        {"Motor_GetRightCurrent", [] { PXR_Motor_GetRightCurrent(); }, OSAPI_READADC, {3}},
        {"Key_GetStatus", [] { PXR_Key_GetStatus(); }, OSAPI_GETCTRLSTATUS, {}},
        {"ResetTimer", [] { PXR_ResetTimer(); }, OSAPI_RESETTIMER2, {}},
        {"GetTimer", [] { PXR_GetTimer(); }, OSAPI_GETTIMER2, {}},
        {"Sleep(1000)", [] { PXR_Sleep(1000); }, OSAPI_SLEEP, {166}},
    };
    for (const auto &c : cases) {
        // Drops the previous row's call, so that index 0 below is this row's.
        gate.clear();
        c.call();
        // An ASSERT, because the next line indexes the first call and must not run on an empty
        // record.
        ASSERT_EQ(gate.calls().size(), 1u) << c.name;
        const GateCall &call = gate.calls()[0];
        EXPECT_TRUE(call.is(F0, c.service)) << c.name << ": service " << call.service;
        for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(call.args[i], c.args[i]) << c.name << " word " << i;
    }
}

// The reading is widened to uint32_t, so a sign-extended 16-bit result would show up as a
// mismatch: raw 0xFFFFFFFF must give 0xFFFF.
struct ReadingCase {
    const char *name;
    std::function<uint32_t()> read;
    uint32_t service;
    uint32_t raw;
    uint32_t expected;
};

// The upper half of the service's answer is dropped, not clamped: 0x12345 becomes 0x2345 and
// 0x10000 becomes 0.
TEST_F(DeviceCore, SixteenBitReadingsKeepOnlyTheLowSixteenBits) {
    const ReadingCase cases[] = {
        {"battery", [] { return PXR_GetBatteryVoltage(); }, OSAPI_READBATTERYVOLTAGE, 4660, 4660},
        {"battery", [] { return PXR_GetBatteryVoltage(); }, OSAPI_READBATTERYVOLTAGE, 0x12345, 0x2345},
        {"battery", [] { return PXR_GetBatteryVoltage(); }, OSAPI_READBATTERYVOLTAGE, 0xFFFFFFFF, 0xFFFF},
        {"left current", [] { return PXR_Motor_GetLeftCurrent(); }, OSAPI_READADC, 0xABCD1234, 0x1234},
        {"right current", [] { return PXR_Motor_GetRightCurrent(); }, OSAPI_READADC, 0x10000, 0},
        {"timer", [] { return PXR_GetTimer(); }, OSAPI_GETTIMER2, 0xFFFF, 0xFFFF},
        {"timer", [] { return PXR_GetTimer(); }, OSAPI_GETTIMER2, 0x1FFFE, 0xFFFE},
    };
    for (const auto &c : cases) {
        // Several rows answer the same service, so the answer is set again before each read.
        gate.answer(F0, c.service, c.raw);
        EXPECT_EQ(c.read(), c.expected) << c.name << " raw " << std::hex << c.raw;
    }
}

// The status moves down by eight bits, so 0x00004400 gives 0x44 and a status with nothing above
// the low byte gives 0. The rows with the top bit set rule out an arithmetic shift: 0x80000000
// must give 0x00800000, not a negative number.
TEST_F(DeviceCore, KeyStatusShiftsZerosInFromTheTop) {
    const struct {
        uint32_t status;
        int keys;
    } cases[] = {{0xFFFFFFFF, 0x00FFFFFF}, {0x00004400, 0x44}, {0x000000FF, 0}, {0x80000000, 0x00800000}};
    for (const auto &c : cases) {
        gate.answer(F0, OSAPI_GETCTRLSTATUS, c.status);
        EXPECT_EQ(PXR_Key_GetStatus(), c.keys) << std::hex << c.status;
    }
}

// The division by 6 truncates: 11 gives 1 and 12 gives 2. The two largest inputs show that it is
// unsigned, since 4294967295 / 6 is 715827882, while a signed reading would start from -1.
TEST_F(DeviceCore, SleepPassesWholeSixMicrosecondUnits) {
    const struct {
        uint32_t us;
        uint32_t units;
    } cases[] = {{0, 0},     {1, 0},    {5, 0},       {6, 1},         {11, 1},
                 {12, 2},    {1000, 166}, {0x80000000u, 357913941}, {4294967295u, 715827882}};
    for (const auto &c : cases) {
        gate.clear();
        PXR_Sleep(c.us);
        ASSERT_EQ(gate.calls().size(), 1u) << c.us;  // a count of 0 is still passed
        EXPECT_TRUE(gate.calls()[0].is(F0, OSAPI_SLEEP));
        EXPECT_EQ(gate.calls()[0].args[0], c.units) << c.us;
    }
}

TEST_F(DeviceCore, MotorOpenThenSetsSendTheWholeWordEachTime) {
    PXR_Motor_Open();
    PXR_Motor_SetLeft(500);
    PXR_Motor_SetRight(-3);
    PXR_Motor_SetLeft(0);   // left disabled, its direction bit kept
    PXR_Motor_SetRight(0);
    using P = std::pair<uint32_t, uint32_t>;
    // Six calls for five actions, because the open sends a control word of its own after
    // OSAPI_MOTOROPEN.
    EXPECT_EQ(gate.services(), (std::vector<P>{{F0, OSAPI_MOTOROPEN},
                                               {F0, OSAPI_MOTORCTRL},
                                               {F0, OSAPI_MOTORCTRL},
                                               {F0, OSAPI_MOTORCTRL},
                                               {F0, OSAPI_MOTORCTRL},
                                               {F0, OSAPI_MOTORCTRL}}));
    // The leading 0x00 comes from the open. Left forward sets 0x90 (enable 0x10, direction 0x80),
    // right backward adds its enable 0x01, and stopping left clears 0x10 but leaves 0x80.
    EXPECT_EQ(motor_words(), (std::vector<uint32_t>{0x00, 0x90, 0x91, 0x81, 0x80}));
}

// The rows form one running sequence, so each word depends on the rows before it and the order
// matters. Right uses 0x01 for enable and 0x08 for forward. From 0x09, left at -1 adds 0x10 and
// gives 0x19; left at 1 then adds 0x80 and gives 0x99. The size of the speed does not reach the
// word.
TEST_F(DeviceCore, MotorWordFollowsSignAndKeepsTheOtherMotor) {
    PXR_Motor_Open();
    // Removes the open's two calls, so that the record holds just what the steps send.
    gate.clear();
    const struct {
        bool left;
        int speed;
        uint32_t word;
    } steps[] = {
        {false, INT_MAX, 0x09}, {true, -1, 0x19},      {true, 1, 0x99},  {true, 1, 0x99},  // unchanged: sent again
        {false, INT_MIN, 0x91}, {false, 0, 0x90},      {false, 7, 0x99}, {true, 0, 0x89},
        {true, -10000, 0x19},   {true, 0, 0x09},       {false, 0, 0x08},
    };
    std::vector<uint32_t> expected;
    for (const auto &s : steps) {
        if (s.left) {
            PXR_Motor_SetLeft(s.speed);
        } else {
            PXR_Motor_SetRight(s.speed);
        }
        expected.push_back(s.word);
    }
    EXPECT_EQ(motor_words(), expected);
    EXPECT_EQ(gate.calls().size(), expected.size());  // nothing but the control word
}

TEST_F(DeviceCore, MotorOpenResetsTheWord) {
    PXR_Motor_Open();
    PXR_Motor_SetLeft(1);
    PXR_Motor_SetRight(1);
    gate.clear();
    PXR_Motor_Open();
    EXPECT_EQ(motor_words(), (std::vector<uint32_t>{0}));
    PXR_Motor_SetRight(-1);  // no stale left bits survive the reopen
    // Takes the last word because the reopen's 0 is still recorded. Right backward alone is 0x01;
    // leftover left bits would make it 0x91.
    EXPECT_EQ(motor_words().back(), 0x01u);
}

TEST_F(DeviceCore, MotorCloseHasNoEffect) {
    PXR_Motor_Open();
    PXR_Motor_SetLeft(1);
    gate.clear();
    PXR_Motor_Close();
    EXPECT_TRUE(gate.calls().empty());
    PXR_Motor_SetRight(1);  // the word is still the one before the close
    // 0x99 is the left motor's 0x90 from before the close plus 0x09 for right forward.
    EXPECT_EQ(motor_words(), (std::vector<uint32_t>{0x99}));
}

}  // namespace
