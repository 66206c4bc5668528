/* The App API: everything an application calls. An application includes only this header and
   supplies the three hooks Start, Run and End.

   NOTES
   - Plain functions over the core library and the firmware services; nothing to allocate, nothing
     to free. Devices are opened in Start and closed in End; no function checks that.
   - Speeds are signed and passed to the firmware unchanged (0 stops a motor).
   - Key values tested by the shipped application: 4 (lamp), 16, 32, 64, 128 (motion). */
#ifndef PXR_H
#define PXR_H

#include "steerwell_types.h"

STEERWELL_EXTERN_C_BEGIN

typedef int32_t File; /* negative: failure */

/* ---- Application hooks, called by the runtime ------------------------------------------------ */

void Start(void); /* once, after the runtime is prepared: open devices here */
bool Run(void);   /* one pass of the main loop; return true to be called again */
void End(void);   /* once, after Run returned false: close what Start opened */

/* ---- Timing and log -------------------------------------------------------------------------- */

void Log(String text, ...);  /* one formatted line in A:\Test\Vexla.log; cut to 255 characters */
void Sleep(uint32 us);       /* microseconds, in steps of 6 */
void ResetTimer(void);
uint16 ReadTimer(void);      /* timer 2, low 16 bits */

/* ---- Lamp, LED, keys, button, battery -------------------------------------------------------- */

void OpenIR(void);
void SetIR(bool state);
void CloseIR(void);
void SetLED(bool state);            /* true: LED on */
int GetBatteryVoltage(void);        /* raw low 16 bits / 8: at most 8191 */
bool GetRemoteKeyStatus(int key);   /* true if any bit of key is held */
int GetRemoteKeys(void);            /* the key bits */
bool GetCarPushButton(void);        /* true while the robot's push button is pressed */

/* ---- Motors ---------------------------------------------------------------------------------- */

void OpenMotors(void);              /* opens and sets both speeds to 0 */
void SetLeftMotor(int speed);
void SetRightMotor(int speed);
void SetMotors(int leftSpeed, int rightSpeed);
void CloseMotors(void);             /* stops both, then closes */
uint16 GetLeftMotorCurrent(void);
uint16 GetRightMotorCurrent(void);
int ReadADC(int channel);           /* channel & 0xFF */

/* ---- Files on the card ("A:\\Folder\\Name.ext") ---------------------------------------------- */

int32_t OpenFileSystem(void);
void CloseFileSystem(void);
int32_t CreateFile(String pathName);   /* creates and opens: the handle, negative on failure */
int32_t DeleteFile(String pathName);
File OpenFile(String filename);
void CloseFile(File f);
int32_t SeekFile(File f, int32_t pos);
int32_t ReadFile(File f, void *buffer, uint32 bufferLength);        /* bytes read */
int32_t WriteFile(File f, const void *buffer, uint32 bufferLength); /* bytes written */
int32_t FlushFile(File f);

/* ---- Graphics on the remote control's screen ------------------------------------------------- */

/* ---- Audio ----------------------------------------------------------------------------------- */

/* ---- Images ---------------------------------------------------------------------------------- */

STEERWELL_EXTERN_C_END

#endif
