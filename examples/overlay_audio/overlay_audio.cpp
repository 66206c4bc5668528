// Overlay and sound: draws text, a frame, a filled bar and bitmaps into the camera picture, plays
// a chime from the card, then records one second from the microphone back to the card.
//
// The overlay is the core library's (vexla.h): the App API in pxr.h has no overlay calls of its
// own. Its font and bitmaps are compiled in from data/ (made by make_data.sh with mkcharlib and
// packbmps); the chime is a WAV file on the card, A:\Sound\chime.wav, made by the same script.
//
// Run is one pass of a small state machine: play until IsAudioPlaying says the chime has ended,
// then record for kRecordPasses passes, then keep the last picture up for a moment and finish.
// Each pass sleeps kPassUs, well inside the 64 ms that WriteAudioData may be late by.
//
// The recording holds whole 64 ms blocks of the microphone's ring, and the ring is read from its
// first block on at every start: it begins with what the ring already held (up to 512 ms from
// before the start) and ends with the last block completed. So one second of passes gives a
// little over one second of sound; the log line tells how many samples the file holds.
#include "../../Internals/pxr.h"
#include "../../Internals/vexla.h"

extern "C" {
extern const unsigned char osd_font[];  // data/osd_font.c: character library, codes 0x20..0x5A
extern const unsigned int osd_font_size;
extern const unsigned char icons[];     // data/icons.c: bitmap pack, 0 speaker, 1 microphone
extern const unsigned int icons_size;
}

namespace {

const char kChime[] = "A:\\Sound\\chime.wav";
const char kRecording[] = "A:\\Sound\\rec.wav";

constexpr uint32 kPassUs = 20000;    // one pass of Run
constexpr int kRecordPasses = 50;    // one second of recording
constexpr int kLingerPasses = 25;    // half a second for the last picture to reach the video
constexpr unsigned kSpeaker = 0, kMicrophone = 1;

const TAG_COLOR kWhite = {255, 255, 255, 0};
const TAG_COLOR kYellow = {255, 255, 0, 0};
const TAG_COLOR kBarBlue = {0, 0, 160, 0};
const TAG_COLOR kRed = {255, 0, 0, 0};
const TAG_COLOR kSeeThrough = {255, 0, 255, 0};  // the icons' background colour

enum class Phase { Playing, Recording, Lingering };
Phase phase = Phase::Playing;
int passes = 0;

uint32 le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24; }

// Draws entry k of the compiled-in pack at (x, y); the pack's framing is checked so that a
// broken data file draws nothing rather than reading past the array.
void draw_icon(unsigned k, int x, int y) {
    if (icons_size < 16 || le32(icons) != le32((const unsigned char *)"BMPS")) return;
    const uint32 count = le32(icons + 4);
    if (k >= count || 12 + 4 * count > icons_size) return;
    const uint32 from = le32(icons + 8 + 4 * k), to = le32(icons + 12 + 4 * k);
    if (from > to || to > icons_size) return;
    PXR_Osd_Draw_Bitmap_Bounded((const char *)icons + from, to - from, x, y, &kSeeThrough);
}

// A fresh picture on the draw page, then shown whole with the next frame.
void draw_page(const char *status, bool speaker, bool microphone) {
    PXR_Osd_Clear_Screen();
    PXR_Osd_Set_Linewidth(2);
    PXR_Osd_Draw_Rectangle(1, 1, 157, 117, &kYellow);  // outer edge at 158, 118
    PXR_Osd_Set_Text_Color(&kWhite);
    PXR_Osd_Draw_Text(4, 6, "OVERLAY + SOUND");
    if (speaker) draw_icon(kSpeaker, 20, 40);
    if (microphone) draw_icon(kMicrophone, 124, 40);
    PXR_Osd_Set_Rectangle(8, 92, 151, 111, &kBarBlue);
    PXR_Osd_Set_Text_Color(microphone && !speaker ? &kRed : &kWhite);
    PXR_Osd_Draw_Text(8, 94, "%s", status);
    PXR_Osd_Show();
}

// Samples of the finished recording: its header's data size (the word at offset 40) / 2.
uint32 recorded_samples() {
    const File f = OpenFile((String)kRecording);
    if (f < 0) return 0;
    unsigned char header[44];
    const int32_t got = ReadFile(f, header, sizeof header);
    CloseFile(f);
    return got == (int32_t)sizeof header ? le32(header + 40) / 2 : 0;
}

void start_recording() {
    passes = 0;
    phase = Phase::Recording;
    if (!StartAudioRecording((String)kRecording)) Log("overlay_audio: cannot record to %s", kRecording);
    draw_page("REC", false, true);
}

}  // namespace

void Start(void) {
    OpenFileSystem();
    PXR_Osd_Open();
    PXR_Osd_Set_Text_Font((const char *)osd_font, osd_font_size);
    draw_page("PLAY", true, false);
    if (StartAudioPlayback((String)kChime)) {
        Log("overlay_audio: playing %s", kChime);
    } else {
        Log("overlay_audio: cannot play %s", kChime);
        start_recording();
    }
}

bool Run(void) {
    switch (phase) {
    case Phase::Playing:
        if (!IsAudioPlaying()) {
            Log("overlay_audio: chime done");
            start_recording();
        }
        break;
    case Phase::Recording:
        WriteAudioData();
        if (++passes >= kRecordPasses) {
            StopAudioRecording();
            Log("overlay_audio: recorded %s", kRecording);
            Log("overlay_audio: %u samples (%u ms)", recorded_samples(), recorded_samples() / 8);
            passes = 0;
            phase = Phase::Lingering;
            draw_page("DONE", true, true);
        }
        break;
    case Phase::Lingering:
        if (++passes >= kLingerPasses) return false;
        break;
    }
    Sleep(kPassUs);
    return true;
}

void End(void) {
    Log("overlay_audio: End");
    CloseFileSystem();
}
