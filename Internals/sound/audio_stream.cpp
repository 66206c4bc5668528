// The audio stream table and its two backends: the card file (with its RAM mirror) and the RAM
// buffer alone.
#include "Audio.h"
#include "OSAPI.h"
#include "vexla.h"

namespace {

uint32 min_u32(uint32 a, uint32 b) { return a < b ? a : b; }

// Where a RAM read must stop: the valid length the header states, what was really written, and
// the capacity, whichever comes first (RamMax may have been lowered since the others were set).
uint32 ram_read_end(const TAG_HANDLE *w) {
    return min_u32(min_u32(w->BufferCount, w->BufferFilled), w->RamMax);
}

void set_count(uint32 *out, uint32 n) {
    if (out) *out = n;
}

}  // namespace

extern "C" {

PFNSEEK pfnSeek = nullptr;
PFNREAD pfnRead = nullptr;
PFNWRITE pfnWrite = nullptr;
PFNCLOSE pfnClose = nullptr;
TAG_HANDLE *pAudio = nullptr;

// ---- RAM backend ------------------------------------------------------------------------------

void Buffer_Seek(TAG_HANDLE *pWave, uint32 Offset) {
    pWave->BufferOffset = min_u32(Offset, min_u32(pWave->BufferCount, pWave->RamMax));
}

void Buffer_Read(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *ReadLength) {
    uint32 end = ram_read_end(pWave);
    uint32 n = 0;
    if (pWave->pRamBuffer && pWave->BufferOffset < end) n = min_u32(Length, end - pWave->BufferOffset);
    if (n) PXR_Memory_Copy(pBuffer, pWave->pRamBuffer + pWave->BufferOffset, n);
    pWave->BufferOffset += n;
    set_count(ReadLength, n);
}

void Buffer_Write(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *WriteLength) {
    uint32 offset = pWave->BufferOffset;
    uint32 room = offset < pWave->RamMax ? pWave->RamMax - offset : 0;
    uint32 n = pWave->pRamBuffer ? min_u32(Length, room) : 0;
    if (n) PXR_Memory_Copy(pWave->pRamBuffer + offset, pBuffer, n);
    uint32 end = min_u32(offset + n, pWave->RamMax);
    // The filled prefix grows only where the write touches or extends it: a write past a gap
    // leaves bytes before it that nobody wrote.
    if (offset <= pWave->BufferFilled && end > pWave->BufferFilled) pWave->BufferFilled = end;
    pWave->BufferOffset = end;
    if (pWave->BufferCount < end) pWave->BufferCount = end;
    set_count(WriteLength, n);
}

void Buffer_Close(TAG_HANDLE *) {}

// ---- Card-file backend ------------------------------------------------------------------------
// A negative FileHandle (the open failed, or the file was closed) reaches no file service: it
// moves nothing, and the RAM mirror still takes what it is given.

void WAV_Seek(TAG_HANDLE *pWave, uint32 Offset) {
    if (pWave->FileHandle >= 0) OSAPI_FS_FileSeek(pWave->FileHandle, static_cast<int32_t>(Offset));
    if (pWave->pRamBuffer) pWave->BufferOffset = min_u32(Offset, pWave->RamMax);
}

void WAV_Read(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *ReadLength) {
    uint32 moved = 0;
    if (pWave->FileHandle >= 0) {
        OSAPI_FS_FileRead(pWave->FileHandle, pBuffer, Length, &moved);
        moved = min_u32(moved, Length);  // a larger count would claim bytes past the caller's buffer
    }
    // Mirror only what the card delivered: the rest of the caller's buffer is not file data.
    if (pWave->pRamBuffer) Buffer_Write(pWave, pBuffer, moved, &moved);
    set_count(ReadLength, moved);
}

void WAV_Write(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *WriteLength) {
    uint32 moved = 0;
    if (pWave->FileHandle >= 0) {
        OSAPI_FS_FileWrite(pWave->FileHandle, pBuffer, Length, &moved);
        moved = min_u32(moved, Length);
    }
    // The caller's bytes are all real data: RAM takes the whole request, and its count is reported.
    if (pWave->pRamBuffer) Buffer_Write(pWave, pBuffer, Length, &moved);
    set_count(WriteLength, moved);
}

void WAV_Close(TAG_HANDLE *pWave) {
    if (pWave->FileHandle < 0) return;
    OSAPI_FS_FileClose(pWave->FileHandle);
    pWave->FileHandle = -1;
}

// ---- Data-level read --------------------------------------------------------------------------

void Wav_Read_ReadData(TAG_HANDLE *pWave, unsigned char *puc, uint32 Len, uint32 *pLen) {
    uint32 n = 0;
    if (pfnRead) pfnRead(pWave, puc, Len, &n);
    uint32 left = pWave->DataPos < pWave->DataLen ? pWave->DataLen - pWave->DataPos : 0;
    pWave->DataPos = n < left ? pWave->DataPos + n : pWave->DataLen;
    set_count(pLen, n);
}

}  // extern "C"
