// The sound devices' bundle: one bus for the unit and the ring, one clock for both, the port word
// shared with the LED, and the played sound in audio-out.wav.
#include <gtest/gtest.h>

#include <cstring>

#include "model_files.h"
#include "robot_audio.h"

using steerwell::sim::RobotAudio;
namespace mf = model_files;

TEST(RobotAudio, RoutesTheBusAndMovesBothDevicesOnOneClock) {
    const auto dir = mf::scratch();
    RobotAudio audio;
    std::vector<uint8_t> memory(2048);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i);
    audio.set_memory([&](uint32_t addr, uint8_t *dst, size_t n) {
        if (addr < 0x300000 || addr - 0x300000 + n > memory.size()) return false;
        std::memcpy(dst, memory.data() + (addr - 0x300000), n);
        return true;
    });
    uint32_t led_port = HW_LED_BIT;
    audio.attach_port_output(&led_port);
    audio.output_to(dir / "audio-out.wav");

    for (uint32_t page : audio.mmio_pages()) EXPECT_EQ(page & 0xFFFu, 0u);
    EXPECT_EQ(audio.mmio_pages().size(), 4u);  // unit, PLL/clock, ports, position word
    EXPECT_TRUE(audio.maps(audio.position_word_address()));
    EXPECT_TRUE(audio.maps(HW_APU_BASE + HW_APU_THAD2));

    audio.write32(HW_LED_PORT_REG, audio.read32(HW_LED_PORT_REG) | HW_AUDIO_PORT_BIT);
    EXPECT_EQ(led_port, HW_LED_BIT | HW_AUDIO_PORT_BIT);

    audio.write32(HW_AUDIO_CLOCK_WORD, 92);
    audio.write32(HW_APU_BASE + HW_APU_PARCON, 0x31);
    audio.write32(HW_APU_BASE + HW_APU_RAMBSAD, 0x300000);
    audio.write32(HW_APU_BASE + HW_APU_THAD1, 0x300400);
    audio.write32(HW_APU_BASE + HW_APU_THAD2, 0x300800);
    audio.write32(HW_APU_BASE + HW_APU_APUCON, HW_APUCON_RUN);
    audio.advance(audio.apu().ns_to_half_end());
    audio.advance(audio.apu().ns_to_half_end());
    audio.write32(HW_APU_BASE + HW_APU_APUCON, 0);
    EXPECT_EQ(audio.read32(HW_APU_BASE + HW_APU_APUINT) & 3u, 3u);
    // The ring filled over the same time: 2048 bytes at 16,129 bytes per second take ~127 ms.
    EXPECT_EQ(audio.read32(audio.position_word_address()), HW_CAPTURE_RING_BASE + audio.ring().write_offset());
    EXPECT_GT(audio.ring().bytes_written(), 2000u);
    audio.close();
    EXPECT_EQ(mf::read_bytes(dir / "audio-out.wav").size(), 44u + 2048u);
    EXPECT_EQ(mf::run_ok({"soxi", "-r", (dir / "audio-out.wav").string()}), "8065");
}
