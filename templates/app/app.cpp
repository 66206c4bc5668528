// A starting point for an app of your own: drives forward while the forward key is held, logs
// each change of mind, and says on the remote control's screen what it is doing.
//
// The same file builds the program image for the robot and the shared object for the virtual
// robot's native engine; everything comes from the App API in pxr.h (no C library, no heap).
#include "pxr.h"

namespace {

constexpr int kForwardKey = 32;  // as GetRemoteKeys reports it
constexpr int kSpeed = 10000;

bool driving = false;

void show_state(const char *what) {
    ClearScreen();
    DrawText(5, 0, "%s", what);
    Show();
}

}  // namespace

void Start(void) {
    OpenMotors();
    OpenGraphics();
    Log("my_app: ready");
    show_state("READY");
}

bool Run(void) {
    const bool held = GetRemoteKeyStatus(kForwardKey);
    if (held != driving) {
        driving = held;
        SetMotors(driving ? kSpeed : 0, driving ? kSpeed : 0);
        Log("my_app: %s", driving ? "forward" : "stop");
        show_state(driving ? "FORWARD" : "STOP");
    }
    Sleep(1000);
    return true;  // run until the robot is switched off (or the scenario is done)
}

void End(void) {
    CloseMotors();
    CloseGraphics();
}
