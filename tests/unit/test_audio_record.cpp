// Recording: the card file or the RAM fallback, the blocks moved from the ring, the final header,
// the capacity of the RAM buffer, and how a recording meets a playback.
#include <gtest/gtest.h>

#include "pxr.h"
#include "test_audio_support.h"

using namespace audio_test;

namespace {

constexpr const char *kVoice = "A:\\voice.wav";
constexpr uint32_t kBlock = HW_CAPTURE_BLOCK_SIZE;

class Recording : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        gate.answer(F0, OSAPI_GETTIMER2, 0x12345);
    }

    // Block k of the sound the ring's writer produces.
    static Bytes block(uint32_t k) { return pattern(kBlock, k * 13 + 1); }

    // The writer puts block k into its ring slot and moves one byte past it, so it is complete.
    void write_block(uint32_t k) {
        Bytes b = block(k);
        uint32_t slot = (k % 8) * kBlock;
        std::memcpy(bus.ring + slot, b.data(), kBlock);
        bus.set_writer((slot + kBlock + 1) % HW_CAPTURE_RING_SIZE);
    }

    // Records blocks 0..n-1, one poll per block.
    void record_blocks(uint32_t n, uint32_t from = 0) {
        for (uint32_t k = from; k < from + n; ++k) {
            write_block(k);
            EXPECT_TRUE(WriteAudioData());
        }
    }

    static Bytes sound(uint32_t n, uint32_t from = 0) {
        Bytes out;
        for (uint32_t k = from; k < from + n; ++k) {
            Bytes b = block(k);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    static Bytes header(uint32_t data_bytes) {
        WavSpec s;
        s.data_size = data_bytes;
        s.riff_size = data_bytes + 36;
        return make_wav({}, s);
    }

    const std::vector<std::string> kFirstThree = {"  WAVE RECORD: FS_OPEN SUCCEEDED",
                                                  "  WAVE RECORD: Deleting A:\\voice.wav",
                                                  "  WAVE RECORD: Opening A:\\voice.wav"};
};

TEST_F(Recording, StoppedAtOnceLeavesA44ByteFile) {
    card.files[kVoice] = pattern(500);  // an old file of that name
    ASSERT_TRUE(StartAudioRecording(kVoice));
    StopAudioRecording();
    EXPECT_EQ(card.files[kVoice], header(0));
    EXPECT_TRUE(card.open_paths().empty());
    auto lines = kFirstThree;
    lines.push_back("  WAVE RECORD: File Opened");
    EXPECT_EQ(log(), lines);
}

TEST_F(Recording, TheFileHoldsTheRingsBlocksInOrder) {
    ASSERT_TRUE(StartAudioRecording(kVoice));
    record_blocks(11);  // more than one lap of the ring
    StopAudioRecording();
    Bytes want = header(11 * kBlock);
    Bytes s = sound(11);
    want.insert(want.end(), s.begin(), s.end());
    EXPECT_EQ(card.files[kVoice], want);
    auto lines = log();
    ASSERT_EQ(lines.size(), 4u + 11u);
    EXPECT_EQ(lines[4], "  WAVE RECORD: ADC full... Writing (@9029)") << "timer 2, low 16 bits";
    EXPECT_EQ(Wave.BufferCount, want.size());
}

TEST_F(Recording, PollWithoutACompleteBlockWritesNothing) {
    ASSERT_TRUE(StartAudioRecording(kVoice));
    size_t lines = log().size();
    bus.set_writer(1024);  // inside block 0 still... and exactly at its end
    EXPECT_TRUE(WriteAudioData());
    EXPECT_TRUE(PXR_WAV_Recording(&Wave));
    EXPECT_EQ(log().size(), lines);
    EXPECT_EQ(Wave.DataLen, 0u);
}

// 299 blocks and 980 bytes fit after the header in Wave_Buffer; the card takes every block.
TEST_F(Recording, AppApiRecordingCountsAtMost307156DataBytes) {
    ASSERT_TRUE(StartAudioRecording(kVoice));
    record_blocks(310);
    EXPECT_EQ(Wave.DataLen, 307156u);
    StopAudioRecording();
    const Bytes &f = card.files[kVoice];
    ASSERT_EQ(f.size(), 44u + 310 * kBlock);
    EXPECT_EQ(get32(f, 4), 307156u + 36);
    EXPECT_EQ(get32(f, 40), 307156u);
    EXPECT_TRUE(std::equal(f.begin() + 44, f.end(), sound(310).begin()));
    EXPECT_EQ(Wave.BufferCount, WAVE_BUFFER_SIZE);
    EXPECT_TRUE(std::equal(Wave_Buffer, Wave_Buffer + 44, f.begin()));
    EXPECT_TRUE(std::equal(Wave_Buffer + 44, Wave_Buffer + WAVE_BUFFER_SIZE, f.begin() + 44));
}

// Without a RAM buffer the card's counts rule: no limit of the recording's own.
TEST_F(Recording, WithoutRamTheCardCountsRule) {
    TAG_HANDLE h{};
    ASSERT_TRUE(PXR_WAV_Record(kVoice, &h));
    EXPECT_EQ(h.RamMax, WAV_NO_RAM_MAX);
    for (uint32_t k = 0; k < 5; ++k) {
        write_block(k);
        EXPECT_TRUE(PXR_WAV_Recording(&h));
    }
    PXR_WAV_Stop(&h);
    EXPECT_EQ(get32(card.files[kVoice], 40), 5 * kBlock);
}

// The card file cannot be made: the recording goes to RAM alone and plays back under its name.
TEST_F(Recording, CreateFailsWithRamRecordsIntoRamAndReplaysFromIt) {
    card.files[kVoice] = pattern(10);
    card.fail_create_path = kVoice;
    ASSERT_TRUE(StartAudioRecording(kVoice));
    EXPECT_EQ(pfnWrite, &Buffer_Write);
    record_blocks(5);
    StopAudioRecording();
    auto lines = log();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), kFirstThree);
    EXPECT_EQ(lines[3], "  WAVE RECORD: ADC full... Writing (@9029)") << "no File Opened line";
    EXPECT_FALSE(card.files.count(kVoice)) << "the old file was deleted and none made";

    ASSERT_TRUE(StartAudioPlayback(kVoice));
    EXPECT_EQ(log().back(), "  Using Buffer");
    Bytes want = header(5 * kBlock);
    Bytes s = sound(5);
    want.insert(want.end(), s.begin(), s.end());
    EXPECT_EQ(Bytes(Wave_Buffer, Wave_Buffer + want.size()), want);
    EXPECT_EQ(Wave.DataLen, 5 * kBlock);
    EXPECT_EQ(bus.words[HW_AUDIO_CLOCK_WORD] & 0x3FF, 92u) << "8000 Hz";
}

TEST_F(Recording, CreatedButNotOpened) {
    card.fail_open_path = kVoice;
    ASSERT_TRUE(StartAudioRecording(kVoice));
    EXPECT_EQ(pfnWrite, &Buffer_Write);
    EXPECT_EQ(log().back(), "  WAVE RECORD: File Not Opened -1");
    StopAudioRecording();

    reset_audio_state();
    TAG_HANDLE h{};
    EXPECT_FALSE(PXR_WAV_Record(kVoice, &h));
    EXPECT_EQ(h.flag, 0u);
    EXPECT_EQ(card.files[kVoice], Bytes{}) << "an empty file of that name stays";
}

// A refused start clears its flag, so a later stop writes no header through an earlier table.
TEST_F(Recording, RefusedWithoutRamLeavesNothingToFinish) {
    card.files[kVoice] = pattern(10);
    card.fail_create_path = kVoice;
    TAG_HANDLE h{};
    EXPECT_FALSE(PXR_WAV_Record(kVoice, &h));
    EXPECT_EQ(h.flag, 0u);
    EXPECT_FALSE(card.files.count(kVoice));
    EXPECT_EQ(log(), kFirstThree);
    gate.clear();
    PXR_WAV_Stop(&h);
    EXPECT_TRUE(gate.calls().empty());
}

TEST_F(Recording, NameOf256IsRefusedBeforeAnyFileCallOrLogLine) {
    std::string name = "A:\\" + std::string(253, 'r');
    Wave.flag = WAV_FLAG_PLAY;
    EXPECT_FALSE(StartAudioRecording(name.c_str()));
    EXPECT_TRUE(log().empty());
    for (auto &c : gate.calls()) EXPECT_FALSE(c.is(F0, OSAPI_FS_OPEN) || c.is(F0, OSAPI_FS_FILEDELETE));
    EXPECT_EQ(Wave.flag, 0u);
    EXPECT_EQ(Wave.sFmt.dwSamplesPerSec, 8000u);
    EXPECT_EQ(Wave.sFmt.dwAvgBytesPerSec, 16000u);
    EXPECT_EQ(Wave.sFmt.wBlockAlign, 2u);
}

// Recording under the name just played rewrites the RAM copy, not the name.
TEST_F(Recording, UnderTheNameJustPlayedOverwritesItsRamCopy) {
    card.files[kVoice] = make_wav(pattern(3000));
    ASSERT_TRUE(StartAudioPlayback(kVoice));
    StopAudioRecording();
    ASSERT_TRUE(StartAudioRecording(kVoice));
    record_blocks(2);
    StopAudioRecording();
    ASSERT_TRUE(StartAudioPlayback(kVoice));
    EXPECT_EQ(log().back(), "  Using Buffer");
    EXPECT_EQ(Wave.DataLen, 2 * kBlock);
    EXPECT_TRUE(std::equal(Wave_Buffer + 44, Wave_Buffer + 44 + 2 * kBlock, sound(2).begin()));
}

// ---- A recording and a playback on the one handle ---------------------------------------------

// A playback started during a recording finishes the recording first: header written, file closed.
TEST_F(Recording, PlaybackStartedDuringARecordingFinishesItFirst) {
    card.files["A:\\other.wav"] = make_wav(pattern(100));
    ASSERT_TRUE(StartAudioRecording(kVoice));
    record_blocks(3);
    ASSERT_TRUE(StartAudioPlayback("A:\\other.wav"));
    Bytes want = header(3 * kBlock);
    Bytes s = sound(3);
    want.insert(want.end(), s.begin(), s.end());
    EXPECT_EQ(card.files[kVoice], want);
    EXPECT_EQ(card.open_paths(), std::vector<std::string>{"A:\\other.wav"});
    EXPECT_EQ(Wave.flag, WAV_FLAG_PLAY);
}

// A recording started during a playback stops the unit and closes the played file.
TEST_F(Recording, RecordingStartedDuringAPlaybackStopsIt) {
    card.files["A:\\other.wav"] = make_wav(pattern(50000));
    ASSERT_TRUE(StartAudioPlayback("A:\\other.wav"));
    ASSERT_TRUE(bus.apu(HW_APU_APUCON) & 1);
    ASSERT_TRUE(StartAudioRecording(kVoice));
    EXPECT_FALSE(bus.apu(HW_APU_APUCON) & 1);
    EXPECT_EQ(card.open_paths(), std::vector<std::string>{kVoice});
    record_blocks(1);
    StopAudioRecording();
    EXPECT_EQ(card.files[kVoice].size(), 44u + kBlock);
}

// The busy check calls the table's close entry, here the recording's: the card file closes and
// the rest reaches only Wave_Buffer.
TEST_F(Recording, BusyCheckDuringARecordingClosesItsCardFile) {
    ASSERT_TRUE(StartAudioRecording(kVoice));
    record_blocks(2);
    EXPECT_FALSE(IsAudioPlaying());
    EXPECT_TRUE(card.open_paths().empty());
    record_blocks(2, 2);
    StopAudioRecording();
    Bytes on_card = card.files[kVoice];
    EXPECT_EQ(on_card.size(), 44u + 2 * kBlock);
    EXPECT_EQ(get32(on_card, 40), 0u) << "the card keeps its placeholder header";
    EXPECT_EQ(Wave.DataLen, 4 * kBlock);
    EXPECT_EQ(get32(Bytes(Wave_Buffer, Wave_Buffer + 44), 40), 4 * kBlock);
    EXPECT_TRUE(std::equal(Wave_Buffer + 44, Wave_Buffer + 44 + 4 * kBlock, sound(4).begin()));
}

// Once a recording is finished, polls leave its RAM copy alone.
TEST_F(Recording, PollsAfterTheStopLeaveTheRecordingAlone) {
    ASSERT_TRUE(StartAudioRecording(kVoice));
    record_blocks(2);
    StopAudioRecording();
    Bytes copy(Wave_Buffer, Wave_Buffer + 44 + 2 * kBlock);
    gate.clear();
    write_block(5);
    EXPECT_TRUE(WriteAudioData());
    EXPECT_FALSE(PXR_WAV_Recording(&Wave));
    EXPECT_EQ(Bytes(Wave_Buffer, Wave_Buffer + copy.size()), copy);
    EXPECT_EQ(Wave.DataLen, 2 * kBlock);
    EXPECT_TRUE(gate.calls().empty());
}

// The end test at capacity: a RAM buffer with no room finishes the recording at its first block.
TEST_F(Recording, FullAtCapacityFinishesTheRecording) {
    card.fail_create_path = kVoice;
    RamHandle r(0);
    Bytes ram(16);
    r.h.pRamBuffer = ram.data();
    ASSERT_TRUE(PXR_WAV_Record(kVoice, &r.h));
    write_block(0);
    EXPECT_FALSE(PXR_WAV_Recording(&r.h));
    EXPECT_EQ(r.h.flag, 0u);
}

}  // namespace
