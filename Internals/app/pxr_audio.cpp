// The App API's audio: one handle, Wave, and its RAM buffer, Wave_Buffer, behind five calls.
#include "Audio.h"
#include "pxr.h"

extern "C" {

TAG_HANDLE Wave;
unsigned char Wave_Buffer[WAVE_BUFFER_SIZE];

}  // extern "C"

namespace {

// Attached anew by every start; contents, position, valid length and FileName stay, so the name
// last played or recorded replays from RAM.
void attach_buffer() {
    Wave.pRamBuffer = Wave_Buffer;
    Wave.RamMax = WAVE_BUFFER_SIZE;
}

}  // namespace

extern "C" {

bool StartAudioPlayback(String filename) {
    attach_buffer();
    return PXR_WAV_Play(filename, &Wave);
}

bool IsAudioPlaying(void) { return PXR_WAV_Is_Busy(&Wave); }

bool StartAudioRecording(String filename) {
    attach_buffer();
    return PXR_WAV_Record(filename, &Wave);
}

bool WriteAudioData(void) {
    PXR_WAV_Recording(&Wave);
    return true;
}

void StopAudioRecording(void) { PXR_WAV_Stop(&Wave); }

}  // extern "C"
