// Device and timing services: IR lamp, battery and motor-current readings, key bits, timer 2,
// sleeping, and both motors through one control word.
//
// NOTES
// - Readings that are 16 bits on the wire (battery, currents, timer) are cut here, not trusted to
//   arrive cut: the firmware hands back a whole word.
// - Motor_State is the only state. Every open and set call sends the whole word, changed or not,
//   so the firmware never holds a word this file does not. Only the sign of a speed reaches the
//   firmware on this path; the App API's per-motor speed services carry the magnitude.
// - PXR_Motor_Close has no effect: no service call, the word stays as it is. Programs written
//   against it expect exactly that; one that wants the motors stopped sets both to 0 first, and
//   the App API's CloseMotors is the path that stops and releases them.
#include "vexla.h"

namespace {

constexpr uint32 kLow16 = 0xFFFFu;
constexpr uint32 kKeyShift = 8;       // bits 0..7 of the status word carry no keys
constexpr uint32 kUnitMicros = 6;     // one OSAPI_Sleep count
constexpr uint32 kLeftCurrentChannel = 2;
constexpr uint32 kRightCurrentChannel = 3;

int Motor_State = 0;

// One motor's enable and direction bits; the other motor's bits are left as they are. A stop
// keeps the direction bit, so the word after a stop still tells the last direction.
void set_motor_bits(int speed, uint32 enable, uint32 forward) {
    uint32 state = (uint32)Motor_State;
    if (speed != 0) {
        state |= enable;
        if (speed > 0) {
            state |= forward;
        } else {
            state &= ~forward;
        }
    } else {
        state &= ~enable;
    }
    Motor_State = (int)state;
    OSAPI_MotorCtrl((uint32)Motor_State);
}

}  // namespace

extern "C" {

void PXR_OpenIRControl(void) { OSAPI_GetIRCtrl(); }

void PXR_SetIRState(bool state) {
    if (state) {
        OSAPI_IRon();
    } else {
        OSAPI_IRoff();
    }
}

void PXR_CloseIRControl(void) { OSAPI_QuitIRCtrl(); }

uint16 PXR_GetBatteryVoltage(void) { return OSAPI_ReadBatteryVoltage() & kLow16; }

uint16 PXR_Motor_GetLeftCurrent(void) { return OSAPI_ReadADC(kLeftCurrentChannel) & kLow16; }

uint16 PXR_Motor_GetRightCurrent(void) { return OSAPI_ReadADC(kRightCurrentChannel) & kLow16; }

// Unsigned shift: zeros come in from the top, so the key bits are never negative.
int PXR_Key_GetStatus(void) { return (int)(OSAPI_GetCtrlStatus() >> kKeyShift); }

void PXR_ResetTimer(void) { OSAPI_ResetTimer2(); }

uint16 PXR_GetTimer(void) { return OSAPI_GetTimer2() & kLow16; }

// Below 6 microseconds the count is 0, and 0 is still passed: the call stays a yield point.
void PXR_Sleep(uint32 us) { OSAPI_Sleep(us / kUnitMicros); }

void PXR_Motor_Open(void) {
    OSAPI_MotorOpen();
    Motor_State = 0;
    OSAPI_MotorCtrl((uint32)Motor_State);
}

void PXR_Motor_SetLeft(int speed) { set_motor_bits(speed, MOTOR_LEFT_ENABLE, MOTOR_LEFT_FORWARD); }

void PXR_Motor_SetRight(int speed) { set_motor_bits(speed, MOTOR_RIGHT_ENABLE, MOTOR_RIGHT_FORWARD); }

void PXR_Motor_Close(void) {}

}  // extern "C"
