// The runtime's sound state put back to what a freshly started image holds, for host tests that
// play or record one after another in one process. The one copy: the unit tests and the audio
// file tests both use it, and test_audio_state.cpp checks it against the state the test binary
// started with, so a piece of sound state added to the runtime and not here shows up there.
#pragma once

#include <cstring>

#include "Adc.h"
#include "Apu.h"
#include "Audio.h"
#include "vexla.h"

inline void reset_audio_state() {
    // The stream: its callbacks and the handle of the current playback or recording.
    pfnSeek = nullptr;
    pfnRead = nullptr;
    pfnWrite = nullptr;
    pfnClose = nullptr;
    pAudio = nullptr;
    // The App API's own handle and buffers.
    Wave = TAG_HANDLE{};
    std::memset(Wave_Buffer, 0, sizeof Wave_Buffer);
    std::memset(Audio_Buffer, 0, sizeof Audio_Buffer);
    std::memset(WaveHeadBuffer, 0, sizeof WaveHeadBuffer);
    // The audio unit's driver and the capture ring's reader.
    Apu = nullptr;
    FillBuffer = nullptr;
    Apufg = 0;
    ApuStopIndex = 0;
    uiStartAddress = 0;
    // A recording logs: no log open.
    Log_Handle = -1;
}
