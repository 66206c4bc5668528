// The App API's device, timing and log half: plain verbs over the core library and the firmware
// services.
//
// NOTES
// - Where the core library offers the same device with the same behaviour (timer, sleep, IR lamp,
//   key bits, motor currents) these forward to it. They differ on purpose elsewhere: the battery
//   is scaled by 1/8 here, and the motors take their signed speeds through the per-motor speed
//   services, sharing no state with the core library's control word.
// - Log is PXR_Log: the same line, the same buffer, the same file.
// - The LED is bit 10 of a port register whose other bits belong to other lines (the audio unit's
//   output is bit 9): SetLED writes back every other bit as read. Nothing guards the
//   read-modify-write against another writer.
#include "hw.h"
#include "pxr.h"
#include "vexla.h"

namespace {

constexpr uint32 kLow16 = 0xFFFFu;
constexpr uint32 kBatteryShift = 3;  // the App API's battery scale: raw / 8, at most 8191
constexpr uint32 kChannelMask = 0xFFu;

}  // namespace

extern "C" {

void Log(String text, ...) {
    va_list args;
    va_start(args, text);
    PXR_Log_Line(text, args);
    va_end(args);
}

void Sleep(uint32 us) { PXR_Sleep(us); }

void ResetTimer(void) { PXR_ResetTimer(); }

uint16 ReadTimer(void) { return PXR_GetTimer(); }

void OpenIR(void) { PXR_OpenIRControl(); }

void SetIR(bool state) { PXR_SetIRState(state); }

void CloseIR(void) { PXR_CloseIRControl(); }

// Active-low: the LED is lit while its bit is clear.
void SetLED(bool state) {
    uint32 port = hw_read32(HW_LED_PORT_REG);
    if (state) {
        port &= ~HW_LED_BIT;
    } else {
        port |= HW_LED_BIT;
    }
    hw_write32(HW_LED_PORT_REG, port);
}

int GetBatteryVoltage(void) { return (int)((OSAPI_ReadBatteryVoltage() & kLow16) >> kBatteryShift); }

// One status read; a key of several bits asks whether any of them is held.
bool GetRemoteKeyStatus(int key) { return ((uint32)PXR_Key_GetStatus() & (uint32)key) != 0; }

int GetRemoteKeys(void) { return PXR_Key_GetStatus(); }

bool GetCarPushButton(void) { return OSAPI_GetKey() != 0; }

void OpenMotors(void) {
    OSAPI_MotorOpen();
    OSAPI_SetMotorLeft(0);
    OSAPI_SetMotorRight(0);
}

void SetLeftMotor(int speed) { OSAPI_SetMotorLeft(speed); }

void SetRightMotor(int speed) { OSAPI_SetMotorRight(speed); }

void SetMotors(int leftSpeed, int rightSpeed) {
    OSAPI_SetMotorLeft(leftSpeed);
    OSAPI_SetMotorRight(rightSpeed);
}

// The motors are always stopped before they are released.
void CloseMotors(void) {
    SetMotors(0, 0);
    OSAPI_MotorClose();
}

uint16 GetLeftMotorCurrent(void) { return PXR_Motor_GetLeftCurrent(); }

uint16 GetRightMotorCurrent(void) { return PXR_Motor_GetRightCurrent(); }

// Channels are 0..255: only the low byte of the channel is passed (258 reads 2, -1 reads 255).
int ReadADC(int channel) { return (int)(OSAPI_ReadADC((uint32)channel & kChannelMask) & kLow16); }

}  // extern "C"
