/* Audio: the WAV container, the audio stream handle with its card-file and RAM backends, playback
   through the audio unit's double buffer and recording from the microphone's capture ring.

   NOTES
   - One stream at a time: the four stream operations are a global table (pfnSeek, pfnRead,
     pfnWrite, pfnClose) that the latest start fills, and pAudio names its handle. An empty entry
     does nothing and reports a count of 0. There is no thread and no interrupt: the application's
     polls (PXR_WAV_Is_Busy, PXR_WAV_Recording) drive everything.
   - The card backend mirrors every byte it moves into the handle's RAM buffer when one is
     attached, at the byte's own file offset, so a file just played or recorded can be played
     again from RAM under the same name. The RAM copy is keyed by the name alone.
   - Counts are 32-bit everywhere (the file services' moved-count word), on the host too.
   - Starting a playback or a recording first ends whatever runs on the current stream, as
     PXR_WAV_Stop does: a running playback is stopped and its stream closed, a recording gets its
     header and its file is closed. Otherwise the new start would take over the stream under the
     running one (a leaked card handle, a unit left looping the old buffer, a recording left with
     its placeholder header).
   - Reads never claim bytes they did not deliver: a card read mirrors and reports only the bytes
     the card delivered (at most the requested length, and only what fits in RAM). A playback ends
     at the first read that delivers fewer bytes than it asked for, as if the data ended there, so
     a short card file, a RAM copy that ends early or a file larger than the RAM buffer still ends,
     and nothing stale is played.
   - The RAM copy remembers how much of it was really written (BufferFilled, a prefix from offset
     0, the handle's last field so the others keep their order); a replay from RAM stops there,
     so it never plays bytes that no playback or recording wrote. It restarts at 0 whenever the
     copy starts to stand for another file (a card playback opened, a recording started). Every
     operation keeps BufferOffset, BufferCount and BufferFilled within RamMax.
   - A card file that is closed (or never opened: FileHandle negative) reaches no file service;
     a write then goes to the RAM copy alone.
   - Only the narrow WAV subset is accepted: "RIFF", a 16-byte PCM fmt chunk at 12, then "data" at
     36, or a 12-byte "fact" block at 36 and "data" at 48. Only the chunk heads are read, so a file
     with no sample bytes (a header-only file, a recording stopped at once) is accepted through
     every backend and plays as silence.
   - Sample rates the unit's 10-bit clock divider cannot express are refused before the unit is
     touched (see Apu.h).
   - A recording poll with no recording running on the handle does nothing: it would otherwise
     write over the RAM copy of the recording just finished.
   - Log lines carry the file name; a long name is cut by the log's own 255-character bound. */
#ifndef STEERWELL_AUDIO_H
#define STEERWELL_AUDIO_H

#include "steerwell_types.h"

STEERWELL_EXTERN_C_BEGIN

/* ---- WAV container ------------------------------------------------------------------------- */

#define WAV_ID_RIFF 0x46464952u /* "RIFF" as one little-endian word */
#define WAV_ID_WAVE 0x45564157u /* "WAVE" */
#define WAV_ID_FMT 0x20746D66u  /* "fmt " */
#define WAV_ID_FACT 0x74636166u /* "fact" */
#define WAV_ID_DATA 0x61746164u /* "data" */
#define WAV_FORMAT_PCM 1u
#define WAV_FMT_SIZE 16u
#define WAV_HEADER_LEN 44u      /* header without a fact block: what a recording writes */
#define WAV_HEADER_LEN_FACT 56u /* header with a fact block */

/* Header records, little-endian, packed as they lie in the file. */
typedef struct {
    unsigned short wFormatTag;
    unsigned short wChannels;
    uint32 dwSamplesPerSec;
    uint32 dwAvgBytesPerSec;
    unsigned short wBlockAlign;
    unsigned short wBitsPerSample;
} sWAVE_FORMAT;

typedef struct {
    uint32 id;
    uint32 size;
} sCHUNK;

typedef struct {
    char cRiffID[4];
    uint32 dwRiffSize;
    char cRiffFormat[4];
} sRIFF_HEADER;

typedef struct {
    char szFmtID[4];
    uint32 dwFmtSize;
    sWAVE_FORMAT sWavFormat;
} sFMT_BLOCK;

typedef struct {
    char szFactID[4];
    uint32 dwFactSize;
    uint32 nSamples;
} sFACT_BLOCK;

typedef struct {
    unsigned char ucDataID[4];
    uint32 DataSize;
} sDATA_BLOCK;

/* Scratch words shared by all header steps; one step runs at a time. */
#define WAV_HEAD_WORDS 64
extern uint32 WaveHeadBuffer[WAV_HEAD_WORDS];

/* ---- The audio stream handle --------------------------------------------------------------- */

#define WAV_FLAG_PLAY 0x1u   /* a playback runs (or ran and was not stopped) on this handle */
#define WAV_FLAG_RECORD 0x2u /* a recording runs */
#define WAV_NAME_SIZE 256    /* FileName: 255 characters and the terminator */

typedef struct TAG_HANDLE {
    uint32 flag;
    int32_t FileHandle;        /* card file; negative when the open failed or after WAV_Close */
    unsigned char *pRamBuffer; /* attached by the owner before a start; NULL for none */
    uint32 RamMax;             /* capacity of the RAM buffer; nothing is stored at or beyond it */
    uint32 BufferOffset;       /* position in the RAM buffer */
    uint32 BufferCount;        /* valid length the header states (reads stop there) */
    unsigned char *pBuffer;    /* not used */
    uint32 FileSize;           /* dwRiffSize + 8 */
    uint32 FileLen;            /* dwRiffSize */
    uint32 FilePos;            /* offset of the first sample byte */
    uint32 FileHeaderLen;      /* 44, or 56 with a fact block */
    uint32 DataLen;            /* playback: size of the data; recording: bytes recorded */
    uint32 DataPos;            /* playback: bytes delivered; recording: bytes written */
    sWAVE_FORMAT sFmt;
    unsigned char FileName[WAV_NAME_SIZE]; /* name of the file last played or recorded: keys the RAM copy */
    uint32 BufferFilled;       /* bytes of the RAM copy really written, from offset 0 */
} TAG_HANDLE;

typedef void (*PFNSEEK)(TAG_HANDLE *pWave, uint32 Offset);
typedef void (*PFNREAD)(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *ReadLength);
typedef PFNREAD PFNWRITE;
typedef void (*PFNCLOSE)(TAG_HANDLE *pWave);

/* The stream operation table: NULL at image start; the latest start's entries stay until the next. */
extern PFNSEEK pfnSeek;
extern PFNREAD pfnRead;
extern PFNWRITE pfnWrite;
extern PFNCLOSE pfnClose;
extern TAG_HANDLE *pAudio; /* handle of the current (or last) playback or recording */

/* Card-file backend. A RAM buffer attached to the handle receives a mirror of every byte moved. */
void WAV_Seek(TAG_HANDLE *pWave, uint32 Offset);
/* Reports the bytes the card delivered, at most Length; with a RAM buffer, only those stored. */
void WAV_Read(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *ReadLength);
/* With a RAM buffer the count is what RAM stored: the whole request until RAM is full, then 0,
   although the card goes on receiving every byte. */
void WAV_Write(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *WriteLength);
void WAV_Close(TAG_HANDLE *pWave); /* closes once: FileHandle becomes -1 */

/* RAM backend: never fails, moves fewer bytes (possibly none) at its bounds. */
void Buffer_Seek(TAG_HANDLE *pWave, uint32 Offset);  /* at most BufferCount */
void Buffer_Read(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *ReadLength);
void Buffer_Write(TAG_HANDLE *pWave, unsigned char *pBuffer, uint32 Length, uint32 *WriteLength);
void Buffer_Close(TAG_HANDLE *pWave); /* nothing: the RAM copy stays valid */

/* pfnRead, then DataPos += the count, never past DataLen. */
void Wav_Read_ReadData(TAG_HANDLE *pWave, unsigned char *puc, uint32 Len, uint32 *pLen);

/* Reads and checks the header through the current table; true leaves the stream at the first
   sample byte with FileLen, FileSize, BufferCount, sFmt, FileHeaderLen, FilePos, DataLen and DataPos
   filled in. false fails silently and closes nothing; fields stored before the failing check stay. */
bool Wav_Read_Header(TAG_HANDLE *pWave);
/* Reserves the 44 header bytes of a recording and leaves the stream after them; FilePos is the
   position reached, DataPos = DataLen = 0, FileHeaderLen = 44. The placeholders are the header of
   an empty recording, so a file that is never finished is still a well-formed (empty) WAV file. */
void Wav_Write_Reserve(TAG_HANDLE *pWave);
/* Writes the final 44-byte header from sFmt and DataLen, sets BufferCount to the file's length and
   closes the stream; true when all three header blocks were written whole. Always closes. */
bool Wav_Write_Finish(TAG_HANDLE *pWave);

/* ---- Playback ------------------------------------------------------------------------------ */

#define AUDIO_BUFFER_SIZE 8192u
#define AUDIO_HALF_SIZE 4096u
#define AUDIO_MIN_LAST_HALF 2048u /* the half with the end of the data plays at least this much */

/* The unit's double buffer: half 0 is bytes 0..4095, half 1 bytes 4096..8191. */
extern unsigned char Audio_Buffer[AUDIO_BUFFER_SIZE];

/* Starts playing pFileName on pWave: from the RAM copy when the name equals FileName and a RAM
   buffer is attached, else from the card (names of at most 255 characters). true once the unit
   runs. false: name too long, file not opened, header refused, or a rate the unit cannot play. */
bool PXR_WAV_Play(const char *pFileName, TAG_HANDLE *pWave);
/* Loads half Index (0 or 1) with the next data of pAudio; the half that gets the end of the data
   is padded with zeros to at least 2048 bytes and named as the unit's stop half. */
void Copy_Data_To_Buffer(unsigned char Index);
/* true while the unit plays; refills the finished halves. false: the stream's close entry has been
   called with Handle (again on every such call; harmless). \note Poll at least once per 4096
   bytes of sound (256 ms at 16,000 bytes per second), or a half plays again before its refill. */
bool PXR_WAV_Is_Busy(TAG_HANDLE *Handle);
/* Ends whatever runs on Handle: a playback is stopped and closed, a recording finished (header
   written, file closed); the flags are cleared. */
void PXR_WAV_Stop(TAG_HANDLE *Handle);

/* ---- Recording ----------------------------------------------------------------------------- */

#define WAV_RECORD_RATE 8000u
#define WAV_RECORD_BITS 16u
#define WAV_RECORD_CHANNELS 1u
#define WAV_NO_RAM_MAX 0x0FFFFFFFu /* RamMax of a recording started without a RAM buffer */

/* Starts recording 16-bit mono 8 kHz into pFileName (any old file of that name is deleted first);
   falls back to the RAM buffer alone when the card file cannot be made. true when it has started. */
bool PXR_WAV_Record(const char *pFileName, TAG_HANDLE *pWave);
/* One poll: moves one complete 1024-byte block from the capture ring into the stream, if there is
   one. true while the recording goes on; false when none runs on Handle (then nothing is taken
   from the ring or written), or when it reached its capacity and was finished.
   \note Poll at least once per 64 ms on average and never 512 ms late, or blocks are overwritten. */
bool PXR_WAV_Recording(TAG_HANDLE *Handle);

/* ---- The App API's handle and RAM buffer (pxr_audio.cpp) ----------------------------------- */

#define WAVE_BUFFER_SIZE 307200u
extern TAG_HANDLE Wave;
extern unsigned char Wave_Buffer[WAVE_BUFFER_SIZE];

STEERWELL_EXTERN_C_END

#endif
