// The remote display's command stream: one frame at a time in CMD_Buf, opened, appended to and
// sealed here; sent and acknowledged by the transport (vexla_rosd_transport.cpp).
//
// NOTES
// - Every append goes through room(): a command is written only when it fits whole with the seal
//   still to come, so the buffer is never overrun and a frame can always be sealed. The remote
//   control parses the commands back to back; a cut command would garble everything after it.
// - The write position has no alignment: every operand is stored byte by byte, little-endian.
// - pCmd is NULL until the first PXR_ROsd_Open; every entry point checks it, so nothing is written
//   through it before a frame exists.
#include "vexla.h"

static_assert(ROSD_CMD_BUF_SIZE <= 0xFFFF, "the frame length travels in 16 bits");

extern "C" {

volatile uint8 CMD_Buf[ROSD_CMD_BUF_SIZE];
volatile uint8 *pCmd = nullptr;
uint16_t CMD_Length = 0;
uint8 CMD_Index = 0;

}  // extern "C"

namespace {

constexpr char kMagic[4] = {'C', 'M', 'D', 'S'};
constexpr char kTrailer[4] = {'E', 'N', 'D', 'S'};
constexpr uint32 kLengthOffset = 8;
constexpr uint32 kChecksumOffset = 4;
// Opcode, len, four text settings, colour, x, y: what a text command holds besides its text.
constexpr uint32 kTextCommandHead = 19;

uint32 used() { return (uint32)(pCmd - CMD_Buf); }

// True when n more command bytes fit and the end command and trailer can still follow.
bool room(uint32 n) { return pCmd != nullptr && used() + n + ROSD_SEAL_SIZE <= ROSD_CMD_BUF_SIZE; }

void put8(uint32 v) { *pCmd++ = (uint8)v; }

// Coordinates, sizes and settings go out as their low 16 bits, whatever their range.
void put16(uint32 v) {
    put8(v);
    put8(v >> 8);
}

void put_color(const TAG_COLOR *c) {
    put8(c->R);
    put8(c->G);
    put8(c->B);
    put8(c->Transparent);
}

void put_rect(int lx, int ty, int rx, int by) {
    put16((uint32)lx);
    put16((uint32)ty);
    put16((uint32)rx);
    put16((uint32)by);
}

// A fresh frame: magic, the header left for the seal, nothing waiting.
void start_frame() {
    CMD_Length = 0;
    pCmd = CMD_Buf;
    for (char c : kMagic) put8((uint8)c);
    pCmd = CMD_Buf + ROSD_HEADER_SIZE;
    Osd_Flag = Osd_Flag & ~OSD_FLAG_REMOTE_PENDING;
}

void seal(uint8 end_command) {
    if (pCmd == nullptr || used() + ROSD_SEAL_SIZE > ROSD_CMD_BUF_SIZE) return;
    put8(end_command);
    for (char c : kTrailer) put8((uint8)c);

    const uint32 length = used();
    CMD_Length = (uint16_t)length;
    CMD_Buf[kLengthOffset] = (uint8)length;
    CMD_Buf[kLengthOffset + 1] = (uint8)(length >> 8);

    uint32 sum = 0;
    for (uint32 i = kLengthOffset; i < length; ++i) sum += CMD_Buf[i];

    CMD_Index = (uint8)(CMD_Index + 1);
    if (CMD_Index == 0) CMD_Index = 1;

    const uint32 word = ((uint32)CMD_Index << 24) + (sum & 0xFFFFFFu);
    for (uint32 i = 0; i < 4; ++i) CMD_Buf[kChecksumOffset + i] = (uint8)(word >> (8 * i));

    Osd_Flag = Osd_Flag | OSD_FLAG_REMOTE_PENDING;
}

TAG_COLOR transparent_black() { return TAG_COLOR{0, 0, 0, 1}; }

}  // namespace

extern "C" {

void PXR_ROsd_Open(void) {
    start_frame();
    put8(ROSD_CMD_OPEN);
}

void PXR_ROsd_Reset(void) { start_frame(); }

void PXR_ROsd_Yuv_Mask_Open(unsigned Cb, unsigned Cr) {
    if (!room(5)) return;
    put8(ROSD_CMD_YUV_MASK_OPEN);
    put16(Cb < ROSD_MASK_LIMIT ? Cb : ROSD_MASK_LIMIT);
    put16(Cr < ROSD_MASK_LIMIT ? Cr : ROSD_MASK_LIMIT);
}

void PXR_ROsd_Yuv_Mask_Close(void) {
    if (!room(1)) return;
    put8(ROSD_CMD_YUV_MASK_CLOSE);
}

// Command 5 carries the line width where command 6 carries the Transparent byte.
void PXR_ROsd_Draw_Rectangle(int lx, int ty, int rx, int by, const Color *rgba) {
    if (!room(13)) return;
    put8(ROSD_CMD_DRAW_RECTANGLE);
    put_rect(lx, ty, rx, by);
    put8(rgba->R);
    put8(rgba->G);
    put8(rgba->B);
    put8(Linewidth);
}

void PXR_ROsd_Set_Rectangle(int lx, int ty, int rx, int by, const Color *rgba) {
    if (!room(13)) return;
    put8(ROSD_CMD_SET_RECTANGLE);
    put_rect(lx, ty, rx, by);
    put_color(rgba);
}

void PXR_ROsd_Clear_Rectangle(int lx, int ty, int rx, int by) {
    const TAG_COLOR clear = transparent_black();
    PXR_ROsd_Set_Rectangle(lx, ty, rx, by, &clear);
}

int PXR_ROsd_Draw_Text(int x, int y, const char *fmt, ...) {
    if (pCmd == nullptr) return 0;
    va_list args;
    va_start(args, fmt);
    // Bounded by the shared buffer: at most 511 characters and the terminator.
    const int count = kprintf_bounded(PXR_STDOUT, PXR_STDOUT_SIZE, fmt, args);
    va_end(args);
    const uint32 len = (uint32)count + 1;  // the terminator travels with the text
    if (!room(kTextCommandHead + len)) return 0;

    put8(ROSD_CMD_DRAW_TEXT);
    put16(len);
    put16(tLeftBoundary);
    put16(tRightBoundary);
    put16(tCharInterval);
    put16(tLineInterval);
    put_color(&tColor);
    put16((uint32)x);
    put16((uint32)y);
    for (uint32 i = 0; i < len; ++i) put8((uint8)PXR_STDOUT[i]);
    return (int)len;
}

void PXR_ROsd_Draw_Bitmap(uint8 BmpIndex, int x, int y, const Color *cTransparent) {
    if (!room(10)) return;
    put8(ROSD_CMD_DRAW_BITMAP);
    put16((uint32)x);
    put16((uint32)y);
    put_color(cTransparent);
    put8(BmpIndex);
}

void PXR_ROsd_Set_Screen(const Color *rgba) {
    if (!room(5)) return;
    put8(ROSD_CMD_SET_SCREEN);
    put_color(rgba);
}

void PXR_ROsd_Clear_Screen(void) {
    const TAG_COLOR clear = transparent_black();
    PXR_ROsd_Set_Screen(&clear);
}

void PXR_ROsd_ScrollRectangle(int lx, int ty, int rx, int by, int mx, int my) {
    if (!room(13)) return;
    put8(ROSD_CMD_SCROLL_RECTANGLE);
    put_rect(lx, ty, rx, by);
    put16((uint32)mx);
    put16((uint32)my);
}

void PXR_ROsd_Show(void) { seal(ROSD_CMD_SHOW); }

void PXR_ROsd_Close(void) {
    PXR_ROsd_Clear_Screen();
    seal(ROSD_CMD_CLOSE);
}

}  // extern "C"
