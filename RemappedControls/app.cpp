// Remapped controls: the application shipped with the runtime. Shows a three-word title on the
// remote control's screen, then drives both motors while a motion key is held and toggles the IR
// lamp when the lamp key is reported.
#include "../Internals/pxr.h"

namespace {

constexpr int kKeyLamp = 4;
constexpr int kKeyBack = 16;      // both motors at -10000
constexpr int kKeyForward = 32;   // both motors at 10000
constexpr int kKeyTurnLeft = 64;  // left 8000, right -8000: turn in place
constexpr int kKeyTurnRight = 128;

constexpr int kTurnSpeed = 8000;
constexpr int kStraightSpeed = 10000;

constexpr int kTitleX = 5;
constexpr int kTitleY = 0;
constexpr uint32 kTitlePauseUs = 1000;
constexpr uint32 kLampPauseUs = 1000;  // the only spacing between two toggles

// Drives with the two speeds for as long as key is reported held, asking again on every turn.
void drive_while_held(int key, int left, int right) {
    while (GetRemoteKeyStatus(key)) SetMotors(left, right);
}

}  // namespace

extern "C" {

int KeyState;  // key bits read at the start of the current pass
bool IR;       // lamp state just set
bool LASTIR;   // lamp state of the previous toggle; false before the first

void Start(void) {
    OpenMotors();
    OpenGraphics();
    ClearScreen();
    // The title words hold no '%': DrawText takes them as formats.
    static const char *const words[] = {"DEXOR'S", "REMAPPED", "CONTROLS"};
    for (const char *word : words) {
        DrawText(kTitleX, kTitleY, word);
        Show();
        Sleep(kTitlePauseUs);
        ClearScreen();
    }
    DrawText(kTitleX, kTitleY, " ");
    Show();
    ClearScreen();
}

bool Run(void) {
    KeyState = GetRemoteKeys();
    drive_while_held(kKeyTurnLeft, kTurnSpeed, -kTurnSpeed);
    drive_while_held(kKeyTurnRight, -kTurnSpeed, kTurnSpeed);
    drive_while_held(kKeyForward, kStraightSpeed, kStraightSpeed);
    drive_while_held(kKeyBack, -kStraightSpeed, -kStraightSpeed);
    // The key bits of the start of the pass: a lamp key pressed with a motion key acts on release.
    if (KeyState & kKeyLamp) {
        IR = !LASTIR;
        SetIR(IR);
        LASTIR = IR;
        Sleep(kLampPauseUs);
        // Only queued: Run never shows. Once the frame is full, further clears are dropped.
        ClearScreen();
    }
    SetMotors(0, 0);
    return true;
}

void End(void) {
    CloseMotors();
    CloseGraphics();
}

}  // extern "C"
