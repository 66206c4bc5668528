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

/* Drawing calls add commands to the current frame; Show sends the frame. Calling order:
   OpenGraphics once; for each picture, drawing calls, then Show; CloseGraphics at the end.
   \note A frame holds about 2000 bytes of commands (a text costs 20 bytes plus its length,
   anything else 1 to 13): drawing that no longer fits before the next Show is dropped whole.
   \note Before OpenGraphics, drawing calls and Show do nothing. Coordinates go out as 16 bits. */

void OpenGraphics(void); /* a fresh frame that opens the remote display */
/* Clears the screen and seals the frame with the close command. \note The closing frame is not
   sent and nothing sends it later, so the remote control keeps its last picture: to leave it blank,
   ClearScreen(); Show(); before CloseGraphics. */
void CloseGraphics(void);
void ScrollRectangle(int lx, int ty, int rx, int by, int mx, int my);
void DrawRectangle(int lx, int ty, int rx, int by, Color rgba); /* outline, current line width */
void SetRectangle(int lx, int ty, int rx, int by, Color rgba);  /* the same outline */
void SetLineWidth(int w);                        /* 1..10 (0 is 1); the overlay's too */
void ClearRectangle(int lx, int ty, int rx, int by); /* filled with transparent black */
/* Formats and draws the text at x, y. Output longer than 255 characters is cut to 255. Returns
   the text's length plus one; 0 when the frame had no room left and nothing was drawn. */
int DrawText(int x, int y, const char *fmt, ...);
void SetTextColor(Color rgba);                   /* R, G, B; text is always opaque */
void SetScreen(Color rgba);                      /* fills the screen */
void ClearScreen(void);                          /* fills the screen with transparent black */
/* Sends the frame: up to 20 attempts, blocking. If none is acknowledged, logs
   "  Frame send error - not successful in 10 attempts" and starts over with a fresh frame that
   opens the remote display again; the picture is dropped. */
void Show(void);

/* ---- Audio ----------------------------------------------------------------------------------- */

/* One sound at a time, played from or recorded into a WAV file on the card, through one handle
   and a RAM buffer of 307200 bytes that keeps a copy of the file last played or recorded (header
   included): playing that name again plays the copy and leaves the card alone.
   Playback: StartAudioPlayback, then IsAudioPlaying in a loop until it returns false.
   Recording (16-bit mono PCM, 8000 samples per second): StartAudioRecording, WriteAudioData in a
   loop for as long as it shall last, then StopAudioRecording.
   \note Your loop is the audio engine's clock: call IsAudioPlaying at least once per 4096 bytes of
   sound (256 ms at 16,000 bytes per second), WriteAudioData at least once per 64 ms on average and
   never 512 ms late.
   \note Playable: PCM WAV files with a plain 16-byte fmt chunk followed directly by the data
   chunk (or a fact block and then the data), at 732 Hz to 750 kHz (PLL at 192 MHz). A file larger than
   307200 bytes plays its first 307200 bytes. A recording keeps its first 307156 data bytes
   (19.2 seconds); later blocks still reach the card file, after the data its header counts.
   \note Names: 8-bit paths such as "A:\\Sound\\Hello.wav", at most 255 characters.
   \note Starting a playback or a recording ends whatever runs: a recording is finished first. */
bool StartAudioPlayback(String filename);  /* true when the sound has started */
bool IsAudioPlaying(void);                 /* refills the sound; false once it has ended */
/* true when the recording has started: into the file, or into RAM alone when the file cannot be
   made (it then plays back under its name until another name is played or recorded). */
bool StartAudioRecording(String filename);
bool WriteAudioData(void);                 /* moves the next complete 64 ms block, if any; true */
void StopAudioRecording(void);             /* stops a playback, or finishes a recording */

/* ---- Images ---------------------------------------------------------------------------------- */

/* Images drawn on the remote control's screen by index. Register them between OpenImageRegister
   and CloseImageRegister (which packs them and transfers the pack, up to 4 tries), or with
   RegisterDefaultImages; DrawImage then adds an image command to the frame, sent by Show.
   An image's index is its registration position from 0.
   \note Only the address and size are kept until CloseImageRegister: the image must stay in
   place until then. The pack holds 16 bytes of framing, 4 per image and the images themselves,
   49152 bytes at most: images that do not fit are not transferred at all. */
extern int Image0, Image1, Image2, Image3; /* built-in images' indices; -1 until registered */

void OpenImageRegister(void);              /* empties the registry */
/* Returns the image's index, or a negative code when 256 images are registered already. */
int RegisterImage(void *image, int size);
void CloseImageRegister(void);             /* packs, transfers, empties; the outcome is not told */
/* Registers the four built-in 17 x 17 images (a black square on white) as indices 0 to 3, stores
   the indices in Image0 to Image3 and transfers them. Logs "RDI: s-e 132 size 132". */
void RegisterDefaultImages(void);
/* Draws image imageIndex (only its low 8 bits are sent) at x, y with transparent as its
   see-through colour. */
void DrawImage(int imageIndex, int x, int y, Color transparent);

STEERWELL_EXTERN_C_END

#endif
