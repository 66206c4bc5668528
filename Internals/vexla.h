/* The core library: device and timing services, files and the log, text formatting, string and
   memory helpers, drawing state, the remote display and the video overlay.

   NOTES
   - Plain functions over static state and fixed-size buffers; nothing allocates.
   - Where a caller of the runtime itself could exceed a fixed buffer (log lines, paths, the
     formatting buffer), the runtime formats with a bound and truncates or refuses. kprintf itself
     keeps its unbounded contract for callers that own their buffer.
   - The shared formatting buffer is called stdout in the image. Host builds name it
     steerwell_stdout so that it cannot collide with the C library; code uses PXR_STDOUT. */
#ifndef VEXLA_H
#define VEXLA_H

#include <stdarg.h>

#include "OSAPI.h"
#include "steerwell_types.h"

STEERWELL_EXTERN_C_BEGIN

/* ---- Lifecycle and shutdown ------------------------------------------------------------------ */

typedef int32_t PXR_FileHandle; /* negative: failure */

/* Handle of the open log file; -1 while the log is closed. */
extern PXR_FileHandle Log_Handle;

void PXR_PrepareApp(void);   /* Log_Handle = -1; opens nothing */
void PXR_UnprepareApp(void); /* log close, overlay close, then OSAPI_Exit */
void PXR_Log_Close(void);    /* closes the log if open; no service call when closed */
void PXR_Osd_Close(void);    /* Osd_Flag = 0, then OSAPI_FreeVideoProc */

/* ---- Device and timing ----------------------------------------------------------------------- */

void PXR_OpenIRControl(void);
void PXR_SetIRState(bool state);
void PXR_CloseIRControl(void);
uint16 PXR_GetBatteryVoltage(void);     /* raw, low 16 bits */
uint16 PXR_Motor_GetLeftCurrent(void);  /* ADC channel 2, low 16 bits */
uint16 PXR_Motor_GetRightCurrent(void); /* ADC channel 3, low 16 bits */
int PXR_Key_GetStatus(void);            /* status word >> 8: the remote control's key bits */
void PXR_ResetTimer(void);
uint16 PXR_GetTimer(void);              /* timer 2, low 16 bits */
void PXR_Sleep(uint32 us);              /* passes us / 6 to the firmware */

/* Motor control word: enable and direction bits per motor, sent whole with every call. */
#define MOTOR_RIGHT_ENABLE 0x01u
#define MOTOR_RIGHT_FORWARD 0x08u
#define MOTOR_LEFT_ENABLE 0x10u
#define MOTOR_LEFT_FORWARD 0x80u
void PXR_Motor_Open(void);
void PXR_Motor_SetLeft(int speed);  /* only the sign reaches the firmware */
void PXR_Motor_SetRight(int speed);
void PXR_Motor_Close(void);         /* no effect: the control word stays as it is */

/* ---- Files and the log ----------------------------------------------------------------------- */

#define PXR_LOG_PATH "A:\\Test\\Vexla.log"
#define PXR_WIDE_PATH_UNITS 512 /* Wide_Char_Buf: 511 characters and the terminator */
#define PXR_LOG_LINE_SIZE 256   /* Log_Buffer: 255 characters and the terminator */

extern char Log_Buffer[PXR_LOG_LINE_SIZE];

void PXR_FileSystem_Open(void);
void PXR_FileSystem_Close(void);
/* \note Paths longer than 511 characters are refused (result -1, no service call): a cut path
   could name another file. */
int32_t PXR_File_Create(String pathName);
int32_t PXR_File_Delete(String pathName);
PXR_FileHandle PXR_File_Open(String filename);
void PXR_File_Close(PXR_FileHandle fh);
int32_t PXR_FS_FileSeek(int32_t fh, int32_t pos);
int32_t PXR_File_Read(PXR_FileHandle fh, void *buffer, uint32 bufferLength, uint32 *bytesRead);
int32_t PXR_File_Write(PXR_FileHandle fh, const void *buffer, uint32 bufferLength,
                       uint32 *bytesWritten);
int32_t PXR_File_Flush(PXR_FileHandle fh);
/* Widens str into the one shared path buffer and returns it. \note Keeps at most 511 characters;
   use PXR_Path_Fits before handing a path to a file service. */
unsigned short *PXR_Char_To_WChar(const char *str);
/* true when str widens without loss (at most 511 characters). */
bool PXR_Path_Fits(const char *str);

void PXR_Log_Open(void);
void PXR_Log(String text, ...);
/* One log line from a va_list: what PXR_Log and the App API's Log share. Lines longer than 255
   characters are cut to 255. */
void PXR_Log_Line(String text, va_list args);

/* ---- Text formatting, strings and memory ----------------------------------------------------- */

#define PXR_STDOUT_SIZE 512
#ifdef STEERWELL_HOST
#define PXR_STDOUT steerwell_stdout
#else
#define PXR_STDOUT stdout
#endif
extern char PXR_STDOUT[PXR_STDOUT_SIZE];

#define FLAG_ZERO_PAD 1
#define FLAG_SIGNED 2
#define FLAG_PLUS 4
#define FLAG_SPACE 8
#define FLAG_LEFT 16
#define FLAG_ALTERNATE 32
#define FLAG_LOWER 64

/* Formats fmt into buf and terminates it; returns the characters written, terminator not counted.
   \note Unbounded: buf must hold the whole text and the terminator. */
int kprintf(char *buf, const char *fmt, va_list args);
/* kprintf that stores at most size - 1 characters and the terminator (nothing when size is 0);
   returns the characters stored. What the runtime uses for its own fixed buffers. */
int kprintf_bounded(char *buf, uint32 size, const char *fmt, va_list args);
int PXR_Print(String string, ...); /* kprintf into the shared buffer, bounded by its size */

bool PXR_Str_Cmp(const char *cmp1, const char *cmp2);
int PXR_Str_Cpos(String dest, char pos);
int PXR_Str_Pos(const char *dest, String pos);
int PXR_Str_Length(const char *src);

/* Tight loops, one store per element. \note A count of 0 stores or copies nothing. */
void PXR_Memory_Set_W(void *dest, uint32 value, uint32 count);  /* dest 4-byte aligned */
void PXR_Memory_Set_HW(void *dest, uint32 value, uint32 count); /* dest 2-byte aligned */
void PXR_Memory_Set(void *dest, uint32 value, uint32 count);
void PXR_Memory_Copy(void *dest, const void *src, uint32 count); /* lowest address first */

/* ---- Drawing state and colour ---------------------------------------------------------------- */

/* Flag word shared by the overlay (bits 0x01 to 0x20) and the remote display (0x40). */
extern volatile uint32 Osd_Flag;

/* ---- Remote display -------------------------------------------------------------------------- */

/* ---- Video overlay: canvas, bitmaps and packs, text, compositing ----------------------------- */

/* ---- Remote image registry ------------------------------------------------------------------- */

STEERWELL_EXTERN_C_END

#endif
