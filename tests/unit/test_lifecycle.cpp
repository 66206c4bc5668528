// The lifecycle around an application and the teardown of the log and the overlay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OSAPI.h"
#include "fake_gate.h"
#include "main.h"
#include "vexla.h"

namespace {
// The three C hooks below append to this in call order, so comparing the whole vector checks order
// and count together.
std::vector<std::string> hooks;
int runs_left = 0;
}  // namespace

extern "C" {
void Start(void) { hooks.push_back("Start"); }
bool Run(void) {
    hooks.push_back("Run");
    // Counts down before testing, so runs_left is the number of Run calls to expect: 3 gives true,
    // true, false. SetUp does not reset it, so a test that enters steerwell_main sets it first.
    return --runs_left > 0;
}
void End(void) { hooks.push_back("End"); }
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        hooks.clear();
        // -1 marks a closed log; a test that needs an open one stores a handle of its own.
        Log_Handle = -1;
        Osd_Flag = 0;
    }
    FakeGate gate;
};

TEST_F(Lifecycle, RunFalseAtOnceCallsEachHookOnceThenExits) {
    runs_left = 1;
    EXPECT_EQ(steerwell_main(), 0);
    EXPECT_EQ(hooks, (std::vector<std::string>{"Start", "Run", "End"}));
    // The log was never opened: no file call, only the overlay's detach and the exit.
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(gate.services(), (std::vector<P>{{F0, OSAPI_FREEYUVPROC}, {F0, OSAPI_EXIT}}));
}

TEST_F(Lifecycle, RunRepeatsWhileTrue) {
    runs_left = 3;
    steerwell_main();
    EXPECT_EQ(hooks, (std::vector<std::string>{"Start", "Run", "Run", "Run", "End"}));
}

TEST_F(Lifecycle, PrepareMarksTheLogClosed) {
    Log_Handle = 7;
    PXR_PrepareApp();
    EXPECT_EQ(Log_Handle, -1);
    EXPECT_TRUE(gate.calls().empty());
}

TEST_F(Lifecycle, UnprepareClosesAnOpenLogBeforeTheOverlayAndExit) {
    Log_Handle = 5;
    Osd_Flag = 0x41;
    PXR_UnprepareApp();
    // Ends the test on a wrong count, since the lines below index the calls directly.
    ASSERT_EQ(gate.calls().size(), 3u);
    EXPECT_TRUE(gate.calls()[0].is(F0, OSAPI_FS_FILECLOSE));
    EXPECT_EQ(gate.calls()[0].args[0], 5u);
    EXPECT_TRUE(gate.calls()[1].is(F0, OSAPI_FREEYUVPROC));
    EXPECT_TRUE(gate.calls()[2].is(F0, OSAPI_EXIT));
    EXPECT_EQ(Log_Handle, -1);
    EXPECT_EQ(Osd_Flag, 0u);
}

TEST_F(Lifecycle, LogCloseTwiceClosesOnce) {
    Log_Handle = 3;
    PXR_Log_Close();
    // The first close has already given up the handle, so this one makes no file call.
    PXR_Log_Close();
    EXPECT_EQ(gate.calls().size(), 1u);
}

TEST_F(Lifecycle, OsdCloseWithoutOpenStillDetachesOnce) {
    PXR_Osd_Close();
    ASSERT_EQ(gate.calls().size(), 1u);
    EXPECT_TRUE(gate.calls()[0].is(F0, OSAPI_FREEYUVPROC));
}
