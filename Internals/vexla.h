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

/* ---- Lifecycle ------------------------------------------------------------------------------- */

void PXR_PrepareApp(void);   /* Log_Handle = -1; opens nothing */
void PXR_UnprepareApp(void); /* PXR_Log_Close, PXR_Osd_Close, then OSAPI_Exit */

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

typedef int32_t PXR_FileHandle; /* negative: failure */

/* Handle of the open log file; -1 while the log is closed. */
extern PXR_FileHandle Log_Handle;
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
void PXR_Log_Close(void); /* closes the log if open; no service call when closed */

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
   \note Unbounded: buf must hold the whole text and the terminator.
   \note A null %s argument prints "(null)" and a null %n pointer stores nothing; both are outside
   the contract and only kept from reading or writing address 0. */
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

/* One drawing state for the overlay and the remote display: a setter acts on both at once.
   \note The overlay's frame callback reads Osd_Flag outside the application thread: change it only
   with one read-modify-write of the whole word and one store (Osd_Flag = Osd_Flag | bit). */

/* Canvas pixel: bit 15 transparent, then 5 bits each of red, green and blue. Any pixel with bit 15
   set reads as transparent; this value is the one written for it. */
#define OSD_PIXEL_TRANSPARENT 0x8000u
/* Transparent colour: 0x8000; otherwise the top five bits of R, G and B (truncated, not rounded). */
uint16 PXR_Osd_Color_To_Pixel(const TAG_COLOR *c);

/* Flag word shared by the overlay (bits 0x01 to 0x20) and the remote display (0x40). Bits not
   named here are never set. PXR_Osd_Open and PXR_Osd_Close store 0 into the whole word. */
extern volatile uint32 Osd_Flag;
#define OSD_FLAG_PAGE 0x01u           /* set: drawing writes page 1 and page 0 is shown */
#define OSD_FLAG_TEXT 0x04u           /* a glyph is being drawn: text colour and boundaries apply */
#define OSD_FLAG_WRAP 0x08u           /* the glyph just offered did not fit: new line, offer again */
#define OSD_FLAG_SHOWN 0x10u          /* the overlay was shown at least once */
#define OSD_FLAG_MASK 0x20u           /* the frame callback scales each frame's chroma */
#define OSD_FLAG_REMOTE_PENDING 0x40u /* a sealed remote frame waits for its acknowledgement */

/* Rectangle outline width in pixels: 0 from image start until the first PXR_Osd_Set_Linewidth or
   PXR_Osd_Open, then 1..10. */
extern unsigned int Linewidth;

/* Text settings, read by the overlay's text and carried by every remote text command. */
extern unsigned int tLeftBoundary;  /* 2: column where every text line starts */
extern unsigned int tRightBoundary; /* 158: a glyph whose right edge would reach it wraps */
extern unsigned int tCharInterval;  /* 2: pixels after each glyph */
extern unsigned int tLineInterval;  /* 2: pixels added to the line height of 16 */
extern TAG_COLOR tColor;            /* opaque white: text is always opaque */

void PXR_Osd_Set_Linewidth(unsigned int w); /* 0 is taken as 1, 10 and above as 10 */
unsigned char PXR_Osd_Get_Linewidth(void);  /* low eight bits of Linewidth */
/* Left boundary lx; right boundary 160 - rx (rx is a margin from the right edge). Unchecked: the
   subtraction wraps like any unsigned one. */
void PXR_Osd_Set_Text_Boundary(unsigned int lx, unsigned int rx);
void PXR_Osd_Set_Text_Interval(unsigned int ci, unsigned int li); /* unchecked */
void PXR_Osd_Set_Text_Color(const TAG_COLOR *c); /* R, G, B of *c; Transparent always 0 */

/* ---- Remote display -------------------------------------------------------------------------- */

/* Frames for the remote control's screen, built one at a time in CMD_Buf, little-endian:
     0 "CMDS" | 4 checksum, 24 bits | 7 index 1..255 | 8 length L, 16 bits | 10 commands |
     L-5 end command (3 show, 4 close) | L-4 "ENDS"
   The checksum is the byte sum of offsets 8 to L-1. Indices run 1..255, 1, ...; 0 is never sealed.

   NOTES
   - Before the first PXR_ROsd_Open there is no frame: every appending call, PXR_ROsd_Show and
     PXR_ROsd_Close do nothing (a text returns 0), so nothing is written and nothing is marked as
     waiting. Open the remote display first.
   - A command that would not fit in the rest of CMD_Buf, with room kept for the end command and
     trailer, is dropped whole; the frame stays valid and can still be sealed. A text is never cut
     into a malformed command: a dropped text returns 0.
   - Coordinates, sizes and text settings are sent as their low 16 bits, unclamped; only the Yuv
     mask factors are clamped (to 16384).
   - Sealing twice without a reset in between appends a second end command and trailer; length and
     checksum then cover both. If the second seal no longer fits, the frame stays as it was.
   - Sending (the transport): a frame counts as delivered when the low byte of the acknowledgement
     equals CMD_Index; delivery resets the buffer to a fresh frame without the open command. Before
     the first seal CMD_Index is 0 and no acknowledgement matches. */

#define ROSD_CMD_BUF_SIZE 2048
#define ROSD_HEADER_SIZE 10 /* magic, checksum-and-index word, length */
#define ROSD_SEAL_SIZE 5    /* end command and "ENDS" */

enum {
    ROSD_CMD_YUV_MASK_OPEN = 0,   /* Cb, Cr: 16 bits each, clamped to 16384 */
    ROSD_CMD_YUV_MASK_CLOSE = 1,
    ROSD_CMD_OPEN = 2,            /* opens the remote display */
    ROSD_CMD_SHOW = 3,            /* ends a frame that is to be shown */
    ROSD_CMD_CLOSE = 4,           /* ends the last frame and closes the remote display */
    ROSD_CMD_DRAW_RECTANGLE = 5,  /* lx, ty, rx, by; R, G, B, line width */
    ROSD_CMD_SET_RECTANGLE = 6,   /* lx, ty, rx, by; R, G, B, Transparent */
    ROSD_CMD_DRAW_TEXT = 7,       /* len, four text settings, tColor, x, y, len text bytes */
    ROSD_CMD_DRAW_BITMAP = 8,     /* x, y; transparent colour; image index */
    ROSD_CMD_SET_SCREEN = 9,      /* R, G, B, Transparent */
    ROSD_CMD_SCROLL_RECTANGLE = 10 /* lx, ty, rx, by, mx, my */
};

#define ROSD_MASK_LIMIT 16384u

extern volatile uint8 CMD_Buf[ROSD_CMD_BUF_SIZE]; /* the open frame, or the sealed one waiting */
extern volatile uint8 *pCmd;    /* write position in CMD_Buf; NULL until the first open */
extern uint16_t CMD_Length;     /* length of the sealed frame; 0 while a frame is open */
extern uint8 CMD_Index;         /* index of the last sealed frame; 0 until the first seal */

void PXR_ROsd_Open(void);  /* discards the buffer; a new frame starting with the open command */
void PXR_ROsd_Reset(void); /* a fresh frame without the open command: what delivery does */
void PXR_ROsd_Yuv_Mask_Open(unsigned Cb, unsigned Cr);
void PXR_ROsd_Yuv_Mask_Close(void);
void PXR_ROsd_Draw_Rectangle(int lx, int ty, int rx, int by, const Color *rgba); /* Linewidth */
void PXR_ROsd_Set_Rectangle(int lx, int ty, int rx, int by, const Color *rgba);
void PXR_ROsd_Clear_Rectangle(int lx, int ty, int rx, int by); /* (0, 0, 0, transparent) */
/* Formats into the shared buffer (at most 511 characters) and appends the text with the text
   settings and tColor. Returns len, the text's length plus one; 0 when nothing was appended. */
int PXR_ROsd_Draw_Text(int x, int y, const char *fmt, ...);
void PXR_ROsd_Draw_Bitmap(uint8 BmpIndex, int x, int y, const Color *cTransparent);
void PXR_ROsd_Set_Screen(const Color *rgba);
void PXR_ROsd_Clear_Screen(void); /* (0, 0, 0, transparent) */
void PXR_ROsd_ScrollRectangle(int lx, int ty, int rx, int by, int mx, int my);
void PXR_ROsd_Show(void);  /* seals with the show command and marks the frame as waiting */
/* A clear-screen command, then seals with the close command. Sends nothing. */
void PXR_ROsd_Close(void);

/* One transmission of the sealed frame: open the radio video channel, send, close. */
void Debug_TransCmd(void);
bool PXR_ROsd_Is_Cmd_Sent(void); /* true while no sealed frame waits */
/* One attempt and one acknowledgement read; does nothing while no frame waits. */
void PXR_ROsd_Send_Cmd(void);
/* Up to time attempts of up to 100 acknowledgement reads each, a PXR_Sleep(1) after every read,
   progress in the log. Sends CMD_Length bytes whether or not a frame waits: check
   PXR_ROsd_Is_Cmd_Sent first. \note Blocks: a frame never acknowledged costs time * 100 reads
   and sleeps and time * 102 log lines. */
bool PXR_ROsd_Send_Cmd_Times(unsigned time);
/* Up to time attempts of one acknowledgement read each; no sleep, no log. */
bool PXR_ROsd_Send_Cmd_Times_Wait(unsigned time);

/* ---- Video overlay: canvas, bitmaps and packs, text, compositing ----------------------------- */

/* A 160 x 120 canvas held twice in Rgb_Buf: the draw page takes every drawing call, the shown page
   is what the frame callback blends into each camera frame. The page bit of Osd_Flag says which is
   which; only PXR_Osd_Show flips it.

   NOTES
   - Pixel (x, y) of a page is Rgb_Buf[page][y * 160 + x]. Coordinates are signed; whatever falls
     outside the canvas is clipped, nothing is reported.
   - Drawing never touches the shown page, so a half-finished picture is never seen; it appears
     whole at the next PXR_Osd_Show, which also copies it into the new draw page (drawing is
     cumulative: clear the draw page for a fresh picture).
   - Bitmaps are BMP files of 1, 2 or 4 bits per pixel in memory, uncompressed, with the pixel rows
     right after the 40-byte info header and a palette of 2^bits entries. A palette entry equal in
     R, G and B to the see-through colour leaves the canvas as it was.
   - The decoder refuses (-1) a file that does not start "BM", a depth other than 1, 2 or 4, a
     negative width and a row of more than 80 bytes (640, 320 and 160 pixels at 1, 2 and 4 bits).
     A width of 0 draws nothing and returns 0.
   - PXR_Osd_Draw_Bitmap_To_Buffer trusts its caller: the whole file (headers, palette, every row)
     must be readable. Entries of the local pack and glyphs of the character library are drawn
     only when the whole file lies inside its entry or inside the library (Osd_Text_Char_Lib_Len).
   - A pack build that fails for lack of room leaves a pack whose count is the number of entries
     really copied (no trailer): the entries before the failing one stay drawable, none after it.
   - Text: before a character library is set, PXR_Osd_Draw_Text formats, draws nothing and returns
     the count. A glyph too wide for the text area even at the start of a line is skipped, and so
     is a character that needs '?' when the library has no '?' (fewer than 32 glyphs), so text
     always comes to an end. Text is formatted with a bound: at most 511 characters are formatted,
     drawn and counted. */

#define OSD_WIDTH 160
#define OSD_HEIGHT 120
#define OSD_PAGE_PIXELS (OSD_WIDTH * OSD_HEIGHT) /* 19200 */
#define OSD_PAGE_BYTES (OSD_PAGE_PIXELS * 2)      /* 38400 */

/* Two pages, each on a 4-byte boundary: the compositor reads two pixels as one word. */
extern uint16_t Rgb_Buf[2][OSD_PAGE_PIXELS];
extern uint16_t Scroll_Buf[OSD_WIDTH]; /* one row: the scroll's only temporary storage */

uint16_t *PXR_Osd_Draw_Page(void);  /* page 1 while the page bit is set, else page 0 */
uint16_t *PXR_Osd_Shown_Page(void); /* the other one */

/* Rectangles are given by two inclusive corners in any order. */
void PXR_Osd_Set_Rectangle(int lx, int ty, int rx, int by, const TAG_COLOR *rgba);
void PXR_Osd_Clear_Rectangle(int lx, int ty, int rx, int by); /* to transparent (0x8000) */
/* Outline of Linewidth pixels: the top and left lines grow inward, the right and bottom lines
   outward (the outer edge is at rx + W - 1, by + W - 1). Linewidth 0 draws nothing. */
void PXR_Osd_Draw_Rectangle(int lx, int ty, int rx, int by, const TAG_COLOR *rgba);
void PXR_Osd_Set_Screen(const TAG_COLOR *rgba);
void PXR_Osd_Clear_Screen(void);
/* Moves the content by mx columns (right) and my rows (down), clipped to the canvas; the pixels
   left behind become transparent. The corners are not sorted: lx > rx or ty > by moves nothing,
   and so does a rectangle one column wide or one row tall. */
void PXR_Osd_ScrollRectangle(int lx, int ty, int rx, int by, int mx, int my);

/* The two headers of a BMP file as they lie in it (14 and 40 bytes, little-endian, packed). The
   decoder reads the fields byte by byte at these offsets, so a file needs no alignment. */
typedef struct __attribute__((packed)) BITMAPFILEHEADER {
    uint16_t bfType; /* "BM" */
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits; /* ignored: the rows follow the palette */
} BITMAPFILEHEADER;
typedef struct __attribute__((packed)) BITMAPINFOHEADER {
    uint32_t biSize; /* ignored: taken as 40 */
    int32_t biWidth;
    int32_t biHeight; /* rows, stored bottom row first */
    uint16_t biPlanes;
    uint16_t biBitCount; /* 1, 2 or 4 */
    uint32_t biCompression; /* ignored: rows are taken as uncompressed */
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed; /* ignored: the palette has 2^biBitCount entries */
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

#define OSD_BMP_HEADERS_SIZE 54 /* file header and info header: the palette starts here */
#define OSD_BMP_ROW_MAX 80      /* the decoder's row buffer */

/* Decodes one BMP file and draws it with its top-left corner at (x, y) of the draw page. Returns
   biWidth when drawn (wholly, partly or, off the canvas, not at all) and -1 when refused; while
   the text bit is set, 0 for a glyph outside the text area and biHeight (wrap bit set, nothing
   drawn) when the glyph would reach tRightBoundary. \note Unbounded: the whole file must be
   readable. */
int PXR_Osd_Draw_Bitmap_To_Buffer(const char *pBmpBuffer, int x, int y,
                                  const TAG_COLOR *cTransparent);
/* The same with the file's bytes bounded: refused (-1) unless headers, palette and every row lie
   within the size bytes at pBmpBuffer. */
int PXR_Osd_Draw_Bitmap_Bounded(const char *pBmpBuffer, uint32 size, int x, int y,
                                const TAG_COLOR *cTransparent);
/* Palette index of pixel index of a row; 0 for a depth other than 1, 2 or 4. */
uint8 Get_Bmp_Index(const uint8 *ucBuf, int index, uint8 BitCount);
/* 1 when the bytes at uc1 begin with the string uc2 (an empty uc2 matches anything), else 0. */
int Compare_ID(const char *uc1, const char *uc2);

/* Bitmap pack, shared with the remote image registry; numbers 32-bit little-endian:
     0 "BMPS" | 4 N (1..256) | 8 offsets O[0..N] | O[0] = 12 + 4N: the files back to back |
     O[N] "ENDS"
   O[k] is where entry k starts, O[k + 1] - O[k] its size; the whole pack is O[N] + 4 bytes. */
#define OSD_PACK_SIZE 49152
#define OSD_PACK_MAX_FILES 256

/* Results of both image registries; negative as int, so never mistaken for an index. */
#define PXR_PACK_DONE (-0x7FFFFFFF - 1)   /* 0x80000000: built (and, remote, delivered) */
#define PXR_PACK_SEND_FAILED (-0x7FFFFFFF) /* 0x80000001: built, every transfer try failed */
#define PXR_PACK_EMPTY (-0x7FFFFFFE)       /* 0x80000002: nothing registered */
#define PXR_PACK_FULL (-0x7FFFFFFD)        /* 0x80000003: 256 registered, or does not fit */

typedef struct TAG_OSD_PACKED_FILES {
    unsigned char *pFile_Addr; /* the file stays in place until the pack is built */
    unsigned int File_Size;
} TAG_OSD_PACKED_FILES;

extern TAG_OSD_PACKED_FILES Osd_Files[OSD_PACK_MAX_FILES];
extern unsigned int Osd_Count;
extern uint8 Osd_Bmp_Buffer[OSD_PACK_SIZE];

/* Builds a pack of count files into buffer (count 1..256; size OSD_PACK_SIZE). PXR_PACK_DONE, or
   PXR_PACK_FULL as soon as a file, the table and the trailer would pass the buffer's end; the
   count then says how many entries were really copied. Writes with PXR_Memory_Copy only. */
int PXR_Pack_Build(uint8 *buffer, const TAG_OSD_PACKED_FILES *files, uint32 count);

void PXR_Osd_Pack_Bmps_Open(void); /* empties the registry */
/* Registers a file; returns the new count (its index plus one), PXR_PACK_FULL when 256 are. */
int PXR_Osd_Pack_Bmps(const char *pFile_Addr, unsigned int File_Size);
/* Builds the local pack; nothing is sent. PXR_PACK_DONE, PXR_PACK_EMPTY (buffer untouched) or
   PXR_PACK_FULL. */
int PXR_Osd_Pack_Bmps_Send(void);
void PXR_Osd_Pack_Bmps_Close(void); /* empties the registry; the pack stays drawable */
/* Draws entry BmpIndex of the local pack at (x, y); nothing without a pack, for an index beyond
   it, or for an entry whose file does not lie wholly inside it. */
void PXR_Osd_Draw_Bitmap(uint8 BmpIndex, int x, int y, const TAG_COLOR *cTransparent);

/* Character library, used in place, numbers 32-bit little-endian:
     0 G, the glyph count | 4 offsets of the glyphs for codes 0x20 .. 0x20 + G - 1 | the glyphs,
     each a BMP file (palette index 0 ink, 1 background)
   Lines are 16 + tLineInterval pixels apart; a space advances 4 + tCharInterval. */
extern const char *Osd_Text_Char_Lib_Addr;
extern unsigned int Osd_Text_Char_Lib_Len; /* bounds every glyph drawn */
extern int osd_text_x, osd_text_y;         /* x and y of the latest PXR_Osd_Draw_Text */

#define OSD_TEXT_LINE_HEIGHT 16
#define OSD_TEXT_SPACE_ADVANCE 4

void PXR_Osd_Set_Text_Font(const char *pcb, unsigned int clen); /* must stay in memory */
/* Formats into the shared buffer and draws at x (from tLeftBoundary), y (top row of the first
   line), wrapping at tRightBoundary. Characters below 0x20 and from 0x80, and those the library
   has no glyph for, are drawn as '?' (and stored as '?' in the buffer). Returns the characters
   formatted, drawn or not. */
int PXR_Osd_Draw_Text(int x, int y, const char *fmt, ...);

/* Compositing. Camera frames are 160 x 120 packed YUV 4:2:2: 9600 pairs of 4 bytes, pair k over
   canvas pixels 2k and 2k + 1, so frame and page are walked together. */
#define YUV_Y0 0 /* luma of the left pixel */
#define YUV_U 1  /* Cb shared by the pair, 128 = no colour */
#define YUV_Y1 2 /* luma of the right pixel */
#define YUV_V 3  /* Cr shared by the pair */
#define OSD_FRAME_PAIRS (OSD_PAGE_PIXELS / 2)
#define OSD_MASK_UNITY 64 /* chroma mask factor that changes nothing */

extern unsigned int Osd_Yuv_Mask_Cb, Osd_Yuv_Mask_Cr; /* chroma factors in units of 1/64 */

/* Osd_Flag = 0, Linewidth 1, both pages transparent, text defaults, the frame callback attached,
   mask factors 64. Frames pass unchanged until the first PXR_Osd_Show. */
void PXR_Osd_Open(void);
void PXR_Osd_Close(void); /* Osd_Flag = 0, then OSAPI_FreeVideoProc */
/* Shows the draw page (one store of Osd_Flag) and copies it into the new draw page. */
void PXR_Osd_Show(void);
void PXR_Osd_Yuv_Mask_Open(unsigned int Cb, unsigned int Cr); /* factors first, then the bit */
void PXR_Osd_Yuv_Mask_Close(void);                          /* the factors stay */
/* The frame callback: nothing until shown; then the chroma mask while its bit is set, then the
   shown page blended in. w and h are not used: a frame is always 160 x 120. */
void PXR_Osd_Draw_Buffer_To_Yuv(OSAPI_Word YUV, OSAPI_Word w, OSAPI_Word h);

/* Per-frame routines (SubroutineAsm). They touch nothing but the frame's bytes; frames and pairs
   need no alignment, pages and pixel pairs are 4-byte aligned. */
/* U and V of every pair become min(u * factor (signed 32-bit), 255 * 64) >> 6, the lumas stay. */
void PXR_Mask_YUV(uint8 *yuv, unsigned int cb, unsigned int cr);
/* Blends a page into a frame: a pair with both pixels transparent (bit 15 set) stays as it is;
   otherwise _0 (both opaque), _1 (left opaque) or _2 (right opaque) recomputes its four bytes. */
void Draw_2_Rgb_Pixel_On_Yuv(uint8 *yuv, const uint16_t *page);
void Draw_2_Rgb_Pixel_On_Yuv_0(uint8 *pair, const uint16_t *pixels);
void Draw_2_Rgb_Pixel_On_Yuv_1(uint8 *pair, const uint16_t *pixels); /* right from the frame */
void Draw_2_Rgb_Pixel_On_Yuv_2(uint8 *pair, const uint16_t *pixels); /* left from the frame */

/* Frame counter: a second user of the frame hook that only counts. */
void PXR_Graphics_Open(void); /* count 0, then attaches Graphics_Frame */
void Graphics_Frame(OSAPI_Word YUV, OSAPI_Word ulWidth, OSAPI_Word ulHeight);
int PXR_Graphics_GetFrameCount(void);
void PXR_Graphics_Close(void); /* OSAPI_FreeVideoProc */
void PXR_Graphics_Clear(void); /* the three below do nothing */
void PXR_Graphics_DrawBitmap(uint8 index, uint8 x, uint8 y);
void PXR_Graphics_Show(void);

/* ---- Remote image registry ------------------------------------------------------------------- */

/* Images for the remote control's own store: registered by address and size, packed into one
   bitmap pack (the layout above) and transferred with OSAPI_TransFile, up to 4 tries back to back.
   An image's index is its registration position from 0: what the image command carries.
   \note Only address and size are kept: an image must stay in place until the send. */
#define ROSD_TRANSFER_TRIES 4

extern TAG_OSD_PACKED_FILES ROsd_Files[OSD_PACK_MAX_FILES];
extern unsigned int ROsd_Count;
extern volatile uint8 ROsd_Bmp_Buffer[OSD_PACK_SIZE];

void PXR_ROsd_Pack_Bmps_Open(void); /* empties the registry */
/* Returns the image's index (0..255), or PXR_PACK_FULL when 256 are registered. */
int PXR_ROsd_Pack_Bmps(const char *pFile_Addr, unsigned int File_Size);
/* Builds the pack and transfers it: PXR_PACK_DONE, PXR_PACK_SEND_FAILED (four refusals),
   PXR_PACK_EMPTY (nothing built or sent) or PXR_PACK_FULL (does not fit; nothing sent). Leaves
   the registry as it is. */
int PXR_ROsd_Pack_Bmps_Send(void);
void PXR_ROsd_Pack_Bmps_Close(void); /* empties the registry */

STEERWELL_EXTERN_C_END

#endif
