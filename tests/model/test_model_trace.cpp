// What the robot model traces of the audio words it is handed: the driver's own writes pass
// silently, a word the driver never writes is refused and traced, and a sound-page address without
// a word is traced as unmodelled.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "hw_regs.h"
#include "robot_model.h"

using namespace steerwell::sim;

namespace {

int64_t integer(const TraceEvent &e, const char *key) {
    const TraceValue *v = e.find(key);
    return v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : -1;
}

std::string text(const TraceEvent &e, const char *key) {
    const TraceValue *v = e.find(key);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "";
}

TEST(ModelTrace, AudioWordsTheDriverNeverWritesAreTracedAndRefused) {
    RobotModel model;
    TraceRecorder trace;
    model.set_trace(&trace);
    model.sound_write(HW_AUDIO_CLOCK_WORD, 92);
    model.sound_write(HW_APU_BASE + HW_APU_VOLCON, 0x1F1F);
    // The port enable word lies on the LED's page: it comes through the bus, not sound_write.
    model.bus_write(HW_AUDIO_PORT_ENABLE_REG, 4, HW_AUDIO_PORT_BIT);
    EXPECT_TRUE(trace.of_kind("audio_register_refused").empty());

    model.sound_write(HW_APU_BASE + HW_APU_VOLCON, 0x4040);
    model.bus_write(HW_AUDIO_PORT_ENABLE_REG, 4, 0);
    const auto refused = trace.of_kind("audio_register_refused");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(integer(*refused[0], "address"), int64_t{HW_APU_BASE + HW_APU_VOLCON});
    EXPECT_EQ(text(*refused[0], "register"), "VOLCON");
    EXPECT_EQ(integer(*refused[0], "value"), 0x4040);
    EXPECT_EQ(integer(*refused[0], "held"), 0x1F1F);
    EXPECT_FALSE(text(*refused[0], "reason").empty());
    EXPECT_EQ(model.audio().apu().volume(), 0x1Fu) << "the old volume stays";
    EXPECT_EQ(text(*refused[1], "register"), "audio port enable");
    EXPECT_EQ(integer(*refused[1], "held"), int64_t{HW_AUDIO_PORT_BIT});
}

TEST(ModelTrace, SoundPageWithoutAWordIsTracedAsUnmodelled) {
    RobotModel model;
    TraceRecorder trace;
    model.set_trace(&trace);
    const uint32_t nothing_there = HW_APU_BASE + HW_APU_REG_COUNT * 4;  // past the unit's block
    model.sound_write(nothing_there, 5);
    const auto events = trace.of_kind("unmodelled_register");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(integer(*events[0], "address"), int64_t{nothing_there});
    EXPECT_EQ(integer(*events[0], "value"), 5);
    EXPECT_EQ(model.sound_read(nothing_there), 0u);
}

}  // namespace
