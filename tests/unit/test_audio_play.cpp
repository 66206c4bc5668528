// Playback: the stream chosen, the bytes each half plays and where the unit stops, the refusals,
// the busy check and stop, and a start while something runs.
#include <gtest/gtest.h>

#include "pxr.h"
#include "test_audio_support.h"

using namespace audio_test;

namespace {

constexpr const char *kSong = "A:\\song.wav";

// Plays the double buffer the way the unit does: half 0 from RAMBSAD to THAD1, half 1 on to THAD2,
// each end read when the unit gets there, a busy check after every finished half.
class Playback : public AudioTest {
protected:
    struct Run {
        Bytes played;
        std::vector<int> halves;
    };

    Run run_unit(TAG_HANDLE *h = &Wave, int max_halves = 400) {
        Run r;
        const uint32_t base = bus.apu(HW_APU_RAMBSAD);
        uint32_t cur = base;
        for (int half = 0; int(r.halves.size()) < max_halves && (bus.apu(HW_APU_APUCON) & 1); half ^= 1) {
            uint32_t end = bus.apu(half ? HW_APU_THAD2 : HW_APU_THAD1);
            EXPECT_LE(end - base, AUDIO_BUFFER_SIZE) << "the unit would play past Audio_Buffer";
            if (end - base > AUDIO_BUFFER_SIZE || end < cur) break;
            r.played.insert(r.played.end(), Audio_Buffer + (cur - base), Audio_Buffer + (end - base));
            r.halves.push_back(half);
            cur = half ? base : end;
            bus.set_apu(HW_APU_APUINT, bus.apu(HW_APU_APUINT) | (1u << half));
            if (!PXR_WAV_Is_Busy(h)) break;
        }
        return r;
    }

    // What the unit plays for these data bytes: 4096-byte halves, the last padded with zeros to at
    // least 2048 bytes, and 2048 bytes of silence in half 1 after data that fitted in half 0.
    static Run expected(const Bytes &data) {
        Run r;
        r.played = data;
        size_t rem = data.size();
        while (rem > 4096) {
            r.halves.push_back(int(r.halves.size() % 2));
            rem -= 4096;
        }
        r.halves.push_back(int(r.halves.size() % 2));
        if (rem < 2048) r.played.resize(r.played.size() + 2048 - rem, 0);
        if (r.halves.size() == 1) {
            r.halves.push_back(1);
            r.played.resize(r.played.size() + 2048, 0);
        }
        return r;
    }

    // A stream that delivers less than its data chunk promises ends at the first short read; when
    // the data runs out exactly at a half's end, that read comes one half later, as 2048 zeros.
    static Run expected_short(const Bytes &data) {
        if (data.size() <= 4096 || data.size() % 4096) return expected(data);
        Run r;
        r.played = data;
        r.played.resize(data.size() + 2048, 0);
        for (size_t i = 0; i <= data.size() / 4096; ++i) r.halves.push_back(int(i % 2));
        return r;
    }

    bool play(const Bytes &file, const char *name = kSong) {
        card.files[name] = file;
        return StartAudioPlayback(name);
    }

    bool file_opened(const char *name) {
        for (auto &c : gate.calls())
            if (c.is(F0, OSAPI_FS_FILEOPEN) && narrow(c.args[0]) == name) return true;
        return false;
    }
};

class PlaybackSizes : public Playback, public ::testing::WithParamInterface<size_t> {};

// The bytes played are the data followed by the padding, and the unit stops after the half that
// holds the end: from the card, and again from the RAM copy.
TEST_P(PlaybackSizes, PlaysTheDataThenThePaddingFromCardAndFromRam) {
    Bytes data = pattern(GetParam());
    Run want = expected(data);
    ASSERT_TRUE(play(make_wav(data)));
    Run got = run_unit();
    EXPECT_EQ(got.halves, want.halves);
    EXPECT_EQ(got.played, want.played);
    EXPECT_FALSE(IsAudioPlaying());

    card.files.erase(kSong);  // the replay must not need the card
    gate.clear();
    ASSERT_TRUE(StartAudioPlayback(kSong));
    EXPECT_FALSE(file_opened(kSong));
    got = run_unit();
    EXPECT_EQ(got.halves, want.halves);
    EXPECT_EQ(got.played, want.played);
}

INSTANTIATE_TEST_SUITE_P(Audio, PlaybackSizes,
                         ::testing::Values(0, 1, 2047, 2048, 4095, 4096, 4097, 8191, 8192, 8193, 12288, 20000));

TEST_F(Playback, ReplayLogsUsingBufferAndOpensNoFile) {
    Log_Handle = -1;
    ASSERT_TRUE(play(make_wav(pattern(100))));
    run_unit();
    ASSERT_TRUE(StartAudioPlayback(kSong));
    EXPECT_EQ(log(), (std::vector<std::string>{"PLAYBACK TIME", "  File Opened A:\\song.wav", "PLAYBACK TIME",
                                                "  Using Buffer"}));
}

TEST_F(Playback, SameNameWithoutRamIsReadFromTheCardAgain) {
    card.files[kSong] = make_wav(pattern(100));
    TAG_HANDLE h{};
    ASSERT_TRUE(PXR_WAV_Play(kSong, &h));
    run_unit(&h);
    gate.clear();
    ASSERT_TRUE(PXR_WAV_Play(kSong, &h));
    EXPECT_TRUE(file_opened(kSong));
}

// A fresh Wave's FileName is empty: the empty name picks the RAM copy, which holds nothing.
TEST_F(Playback, EmptyNameFirstIsRefusedFromTheEmptyRamCopy) {
    EXPECT_FALSE(StartAudioPlayback(""));
    EXPECT_EQ(log(), (std::vector<std::string>{"PLAYBACK TIME", "  Using Buffer"}));
    EXPECT_EQ(pfnRead, &Buffer_Read);
    EXPECT_TRUE(bus.writes.empty());
}

TEST_F(Playback, NameOf255IsOpenedAnd256IsRefusedBeforeAnyFileCall) {
    std::string ok = "A:\\" + std::string(252, 'n');
    std::string too_long = ok + "x";
    ASSERT_EQ(ok.size(), 255u);
    card.files[ok] = make_wav(pattern(10));
    EXPECT_TRUE(StartAudioPlayback(ok.c_str()));
    EXPECT_STREQ(reinterpret_cast<const char *>(Wave.FileName), ok.c_str());
    run_unit();
    PXR_WAV_Stop(&Wave);

    gate.clear();
    EXPECT_FALSE(StartAudioPlayback(too_long.c_str()));
    for (auto &c : gate.calls()) EXPECT_FALSE(c.is(F0, OSAPI_FS_FILEOPEN) || c.is(F0, OSAPI_FS_OPEN));
    EXPECT_EQ(Wave.flag, WAV_FLAG_PLAY);
    EXPECT_STREQ(reinterpret_cast<const char *>(Wave.FileName), ok.c_str());
}

// A long name's log line is cut at the log's bound, never written past it.
TEST_F(Playback, LogLineOfALongNameIsCutAt255) {
    std::string name = "A:\\" + std::string(250, 'q');
    card.files[name] = make_wav(pattern(10));
    ASSERT_TRUE(StartAudioPlayback(name.c_str()));
    auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], ("  File Opened " + name).substr(0, 255));
}

TEST_F(Playback, MissingFileClosesTheFileSystemAndKeepsTheName) {
    ASSERT_TRUE(play(make_wav(pattern(10)), "A:\\old.wav"));
    run_unit();
    gate.clear();
    EXPECT_FALSE(StartAudioPlayback("A:\\missing.wav"));
    EXPECT_TRUE(gate.calls().back().is(F0, OSAPI_FS_CLOSE));
    EXPECT_STREQ(reinterpret_cast<const char *>(Wave.FileName), "A:\\old.wav");
    EXPECT_EQ(pfnRead, &WAV_Read);
    EXPECT_LT(Wave.FileHandle, 0);
    EXPECT_EQ(log().back(), "PLAYBACK TIME");
}

// A refused header leaves the file open for the next close and the unit untouched.
TEST_F(Playback, RefusedHeaderLeavesTheUnitAlone) {
    WavSpec s;
    s.list_chunk = true;
    EXPECT_FALSE(play(make_wav(pattern(10), s)));
    EXPECT_TRUE(bus.writes.empty());
    EXPECT_EQ(card.open_paths().size(), 1u);
    EXPECT_FALSE(IsAudioPlaying());
    EXPECT_TRUE(card.open_paths().empty());
}

// A rate the divider cannot hold is refused before the unit is touched: nothing divides by zero.
TEST_F(Playback, UnplayableRateIsRefusedWithTheUnitUntouched) {
    for (uint32_t rate : {0u, 500u, 1000000u}) {
        WavSpec s;
        s.rate = rate;
        StopAudioRecording();
        bus.writes.clear();
        EXPECT_FALSE(play(make_wav(pattern(10), s))) << rate;
        EXPECT_TRUE(bus.writes.empty()) << rate;
    }
}

TEST_F(Playback, RateAndChannelsReachTheUnitBitDepthDoesNot) {
    WavSpec s;
    s.rate = 22050;
    s.channels = 2;
    s.bits = 8;
    ASSERT_TRUE(play(make_wav(pattern(10), s)));
    EXPECT_EQ(bus.words[HW_AUDIO_CLOCK_WORD] & 0x3FF, 33u);
    EXPECT_EQ(bus.apu(HW_APU_PARCON) & 1, 0u);
    EXPECT_EQ(bus.apu(HW_APU_RAMBSAD), uint32_t(reinterpret_cast<uintptr_t>(Audio_Buffer)));
}

// ---- Streams that deliver less than the data chunk promises -----------------------------------

// The first short read is the end of the data: that half is the last, padded, and nothing stale.
TEST_F(Playback, ShortCardFileEndsAtItsLastByteWithAndWithoutRam) {
    for (size_t real : {0u, 100u, 4096u, 5000u, 8192u, 9000u}) {
      for (bool with_ram : {false, true}) {
        reset_audio_state();
        WavSpec s;
        s.data_size = 100000;
        Bytes data = pattern(real);
        card.files[kSong] = make_wav(data, s);
        std::memset(Audio_Buffer, 0xEE, sizeof Audio_Buffer);
        TAG_HANDLE bare{};
        TAG_HANDLE *h = with_ram ? &Wave : &bare;
        if (with_ram) {
            ASSERT_TRUE(StartAudioPlayback(kSong));
        } else {
            ASSERT_TRUE(PXR_WAV_Play(kSong, h));
        }
        Run got = run_unit(h);
        Run want = expected_short(data);
        EXPECT_EQ(got.played, want.played) << real;
        EXPECT_EQ(got.halves, want.halves) << real;
        PXR_WAV_Stop(h);
        pAudio = nullptr;
      }
    }
}

// The RAM copy of a playback stopped early replays only what was really read.
TEST_F(Playback, ReplayOfACopyStoppedEarlyPlaysOnlyWhatWasRead) {
    Bytes data = pattern(40000);
    ASSERT_TRUE(play(make_wav(data)));
    run_unit(&Wave, 1);  // two halves loaded, one played and refilled: 12288 data bytes read
    StopAudioRecording();
    ASSERT_TRUE(StartAudioPlayback(kSong));
    Run got = run_unit();
    Bytes read(data.begin(), data.begin() + 12288);
    EXPECT_EQ(got.played, expected_short(read).played);
}

// A copy under a new name never holds an older file's bytes as its own.
TEST_F(Playback, ReplayNeverPlaysAnOlderFilesBytes) {
    ASSERT_TRUE(play(make_wav(pattern(30000, 1)), "A:\\long.wav"));
    run_unit();
    Bytes short_data = pattern(20000, 2);
    ASSERT_TRUE(play(make_wav(short_data), "A:\\short.wav"));
    run_unit(&Wave, 1);  // 12288 data bytes read
    StopAudioRecording();
    ASSERT_TRUE(StartAudioPlayback("A:\\short.wav"));
    Run got = run_unit();
    EXPECT_EQ(got.played, expected_short(Bytes(short_data.begin(), short_data.begin() + 12288)).played);
}

// Through the App API a file larger than Wave_Buffer plays what fits and then ends.
TEST_F(Playback, FileLargerThanTheRamBufferEndsWhenItIsFull) {
    Bytes data = pattern(WAVE_BUFFER_SIZE + 5000);
    ASSERT_TRUE(play(make_wav(data)));
    Run got = run_unit(&Wave, 1000);
    Bytes fits(data.begin(), data.begin() + (WAVE_BUFFER_SIZE - 44));
    EXPECT_EQ(got.played, expected(fits).played);
    EXPECT_FALSE(bus.apu(HW_APU_APUCON) & 1);
    // and the copy replays the same
    ASSERT_TRUE(StartAudioPlayback(kSong));
    EXPECT_EQ(run_unit(&Wave, 1000).played, expected(fits).played);
}

// ---- Busy check and stop ----------------------------------------------------------------------

TEST_F(Playback, EveryIdleBusyCheckCallsCloseTheCardClosesOnce) {
    ASSERT_TRUE(play(make_wav(pattern(10))));
    run_unit();
    int closes = card.closes;
    EXPECT_FALSE(IsAudioPlaying());
    EXPECT_FALSE(IsAudioPlaying());
    EXPECT_EQ(card.closes, closes);
    EXPECT_TRUE(card.open_paths().empty());
}

TEST_F(Playback, StopAfterTheEndAndOnAnIdleHandle) {
    ASSERT_TRUE(play(make_wav(pattern(10))));
    run_unit();
    EXPECT_EQ(Wave.flag, WAV_FLAG_PLAY) << "stays set until a stop";
    StopAudioRecording();
    EXPECT_EQ(Wave.flag, 0u);

    reset_audio_state();
    gate.clear();
    bus.writes.clear();
    StopAudioRecording();
    EXPECT_EQ(Wave.flag, 0u);
    EXPECT_TRUE(gate.calls().empty());
    EXPECT_TRUE(bus.writes.empty());
}

TEST_F(Playback, StopCutsAPlaybackShort) {
    ASSERT_TRUE(play(make_wav(pattern(50000))));
    run_unit(&Wave, 2);
    StopAudioRecording();
    EXPECT_FALSE(bus.apu(HW_APU_APUCON) & 1);
    EXPECT_EQ(bus.apu(HW_APU_VOLCON), 0u);
    EXPECT_TRUE(card.open_paths().empty());
    EXPECT_EQ(Wave.flag, 0u);
}

// A new start takes the stream over only after the running one has ended: its card file closed,
// the unit stopped, even when the new file is then refused.
TEST_F(Playback, NewPlaybackEndsTheRunningOneFirst) {
    ASSERT_TRUE(play(make_wav(pattern(50000)), "A:\\a.wav"));
    run_unit(&Wave, 2);
    ASSERT_EQ(card.open_paths().size(), 1u);
    WavSpec s;
    s.format = 3;
    EXPECT_FALSE(play(make_wav(pattern(10), s), "A:\\bad.wav"));
    EXPECT_FALSE(bus.apu(HW_APU_APUCON) & 1) << "the old sound does not play on";
    EXPECT_EQ(card.open_paths().size(), 1u) << "only the refused file is open";
    EXPECT_EQ(card.open_paths()[0], "A:\\bad.wav");
}

}  // namespace

namespace {

TEST_F(Playback, BusyCheckBeforeAnythingRanIsFalseAndClosesNothing) {
    EXPECT_FALSE(IsAudioPlaying());
    for (auto &c : gate.calls()) EXPECT_FALSE(c.is(F0, OSAPI_FS_FILECLOSE));
}

// Each start attaches Wave_Buffer anew and leaves the copy, its position and its name alone.
TEST_F(Playback, StartsAttachTheBufferAndKeepTheCopy) {
    ASSERT_TRUE(play(make_wav(pattern(100))));
    run_unit();
    Wave.pRamBuffer = nullptr;
    Wave.RamMax = 5;
    uint32_t count = Wave.BufferCount, filled = Wave.BufferFilled;
    ASSERT_TRUE(StartAudioPlayback(kSong));
    EXPECT_EQ(Wave.pRamBuffer, Wave_Buffer);
    EXPECT_EQ(Wave.RamMax, WAVE_BUFFER_SIZE);
    EXPECT_EQ(Wave.BufferFilled, filled);
    EXPECT_EQ(Wave.BufferCount, count);
    EXPECT_EQ(log().back(), "  Using Buffer");
}

}  // namespace
