// The first example application: one pass over the robot's devices, its card and its log.
//
// Start opens what the app uses, Run makes one pass and returns false, so the runtime goes on to
// End, which closes it all again; the runtime itself then closes the log and hands control back.
// Everything comes from the App API in pxr.h: no C library, no heap, fixed buffers only.
#include "../../Internals/pxr.h"

namespace {

// Remote-control keys, as GetRemoteKeys reports them.
constexpr int kLampKey = 4;
constexpr int kMotionKeys = 16 | 32 | 64 | 128;

constexpr int kTurnSpeed = 8000;
constexpr uint32 kPauseUs = 25000;

const char kNotePath[] = "A:\\Test\\first.txt";
const char kNote[] = "Hello from the first app";
constexpr uint32 kNoteLength = sizeof kNote - 1;

bool same_bytes(const char *a, const char *b, int length) {
    for (int i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

void Start(void) {
    OpenMotors();
    OpenIR();
    const int32_t fs = OpenFileSystem();
    Log("first_app: Start (file system %d)", fs);
}

bool Run(void) {
    // Inputs: keys, the push button and the readings.
    const int keys = GetRemoteKeys();
    Log("keys 0x%02x: lamp key %s, motion keys %s, push button %s", keys,
        GetRemoteKeyStatus(kLampKey) ? "held" : "up", GetRemoteKeyStatus(kMotionKeys) ? "held" : "up",
        GetCarPushButton() ? "pressed" : "up");
    const int battery = GetBatteryVoltage();
    Log("battery %d (%d.%03d V), motor currents %u and %u, ADC 0: %d", battery, battery / 1000, battery % 1000,
        GetLeftMotorCurrent(), GetRightMotorCurrent(), ReadADC(0));

    // Timing: timer 2 across a pause.
    ResetTimer();
    Sleep(kPauseUs);
    const uint16 ticks = ReadTimer();
    Log("slept %u us: timer 2 counted %u", kPauseUs, ticks);

    // Outputs: turn in place, LED and lamp on.
    SetMotors(kTurnSpeed, -kTurnSpeed);
    SetLED(true);
    SetIR(true);
    Log("motors %+d and %+d, LED on, lamp on", kTurnSpeed, -kTurnSpeed);

    // The card: write a note, read it back from the start.
    const File f = CreateFile(kNotePath);
    if (f < 0) {
        Log("cannot create %s: %d", kNotePath, f);
        return false;
    }
    const int32_t written = WriteFile(f, kNote, kNoteLength);
    SeekFile(f, 0);
    char back[32] = {};
    const int32_t read = ReadFile(f, back, sizeof back - 1);
    CloseFile(f);
    Log("%s: wrote %d bytes, read %d back, %s", kNotePath, written, read,
        read == written && same_bytes(back, kNote, read) ? "same" : "DIFFERENT");
    Log("read back '%s', first character '%c', last %c", back, back[0], back[read > 0 ? read - 1 : 0]);

    // Formatting: widths, signs, bases, and values whose digits need 32-bit division.
    Log("|%6d|%-6d|%06d|%x|%X|%#o|", -42, 42, -42, 0xBEEF, 0xBEEF, 8);
    Log("extremes %d %u %d", (int)0x80000000, 0xFFFFFFFFu, 2147483647);
    return false;
}

void End(void) {
    SetIR(false);
    CloseIR();
    SetLED(false);
    CloseMotors();
    Log("first_app: End");
    CloseFileSystem();
}
