// The WAV container: reading and checking a header, reserving one for a recording, and writing the
// final one. Every byte goes through the current stream table, so a card file and the RAM buffer
// are handled alike.
#include "Audio.h"
#include "vexla.h"

static_assert(sizeof(sWAVE_FORMAT) == 16, "fmt chunk body");
static_assert(sizeof(sCHUNK) == 8 && sizeof(sRIFF_HEADER) == 12 && sizeof(sFMT_BLOCK) == 24 &&
                  sizeof(sFACT_BLOCK) == 12 && sizeof(sDATA_BLOCK) == 8,
              "header records as they lie in the file");

extern "C" {
uint32 WaveHeadBuffer[WAV_HEAD_WORDS];
}

namespace {

constexpr uint32 kRiffBlock = 12;  // "RIFF", size, "WAVE"
constexpr uint32 kFmtBlock = 24;   // "fmt ", 16, the format record
constexpr uint32 kChunkHead = 8;   // id, size
constexpr uint32 kFmtAt = 12;
constexpr uint32 kChunkAt = 36;    // "data", or "fact" with "data" at 48
constexpr uint32 kFactTailAt = 44; // nSamples of the fact block, then the data chunk head
constexpr uint32 kFactTail = 12;

unsigned char *head() { return reinterpret_cast<unsigned char *>(WaveHeadBuffer); }

// Little-endian fields of the scratch buffer, by byte offset.
uint32 get32(uint32 at) {
    const unsigned char *b = head() + at;
    return static_cast<uint32>(b[0]) | static_cast<uint32>(b[1]) << 8 | static_cast<uint32>(b[2]) << 16 |
           static_cast<uint32>(b[3]) << 24;
}
unsigned short get16(uint32 at) {
    const unsigned char *b = head() + at;
    return static_cast<unsigned short>(b[0] | b[1] << 8);
}
void put32(uint32 at, uint32 v) {
    unsigned char *b = head() + at;
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}
void put16(uint32 at, unsigned short v) {
    unsigned char *b = head() + at;
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}

void stream_seek(TAG_HANDLE *w, uint32 offset) {
    if (pfnSeek) pfnSeek(w, offset);
}
void stream_close(TAG_HANDLE *w) {
    if (pfnClose) pfnClose(w);
}

// Seeks to offset and reads length bytes into the scratch buffer; true when all arrived.
bool read_block(TAG_HANDLE *w, uint32 offset, uint32 length) {
    uint32 n = 0;
    stream_seek(w, offset);
    if (pfnRead) pfnRead(w, head(), length, &n);
    return n == length;
}

uint32 write_block(TAG_HANDLE *w, uint32 offset, uint32 length) {
    uint32 n = 0;
    stream_seek(w, offset);
    if (pfnWrite) pfnWrite(w, head(), length, &n);
    return n;
}

// The three blocks of a header without a fact block, each assembled at the start of the scratch.
void assemble_riff(uint32 riff_size) {
    put32(0, WAV_ID_RIFF);
    put32(4, riff_size);
    put32(8, WAV_ID_WAVE);
}
void assemble_fmt(const sWAVE_FORMAT &f) {
    put32(0, WAV_ID_FMT);
    put32(4, WAV_FMT_SIZE);
    put16(8, f.wFormatTag);
    put16(10, f.wChannels);
    put32(12, f.dwSamplesPerSec);
    put32(16, f.dwAvgBytesPerSec);
    put16(20, f.wBlockAlign);
    put16(22, f.wBitsPerSample);
}
void assemble_data(uint32 data_size) {
    put32(0, WAV_ID_DATA);
    put32(4, data_size);
}

uint32 capped_length(uint64_t length, uint32 ram_max) {
    return length < ram_max ? static_cast<uint32>(length) : ram_max;
}

}  // namespace

extern "C" {

bool Wav_Read_Header(TAG_HANDLE *pWave) {
    if (!read_block(pWave, 0, kRiffBlock) || get32(0) != WAV_ID_RIFF) return false;
    uint32 riff_size = get32(4);
    pWave->FileLen = riff_size;
    pWave->FileSize = riff_size + 8;  // as the header states it; wraps for sizes past 4 GB
    pWave->BufferCount = capped_length(static_cast<uint64_t>(riff_size) + 8, pWave->RamMax);

    if (!read_block(pWave, kFmtAt, kFmtBlock)) return false;
    if (get32(0) != WAV_ID_FMT || get32(4) != WAV_FMT_SIZE || get16(8) != WAV_FORMAT_PCM) return false;
    pWave->sFmt.wFormatTag = get16(8);
    pWave->sFmt.wChannels = get16(10);
    pWave->sFmt.dwSamplesPerSec = get32(12);
    pWave->sFmt.dwAvgBytesPerSec = get32(16);
    pWave->sFmt.wBlockAlign = get16(20);
    pWave->sFmt.wBitsPerSample = get16(22);

    // Only the chunk heads are read, never a sample byte, so a file without samples passes too.
    if (!read_block(pWave, kChunkAt, kChunkHead)) return false;
    pWave->FileHeaderLen = WAV_HEADER_LEN;
    uint32 data_id = get32(0);
    uint32 data_size = get32(4);
    if (data_id == WAV_ID_FACT) {
        // The fact block counts as 12 bytes whatever its size says; its sample count is not used.
        // Reading it whole keeps the RAM mirror of the header free of gaps.
        if (!read_block(pWave, kFactTailAt, kFactTail)) return false;
        pWave->FileHeaderLen = WAV_HEADER_LEN_FACT;
        data_id = get32(4);
        data_size = get32(8);
    }
    if (data_id != WAV_ID_DATA) return false;
    pWave->FilePos = pWave->FileHeaderLen;
    pWave->DataPos = 0;
    pWave->DataLen = data_size;
    stream_seek(pWave, pWave->FileHeaderLen);
    return true;
}

void Wav_Write_Reserve(TAG_HANDLE *pWave) {
    uint32 pos = 0;
    assemble_riff(WAV_HEADER_LEN - 8);
    pos += write_block(pWave, pos, kRiffBlock);
    assemble_fmt(pWave->sFmt);
    pos += write_block(pWave, pos, kFmtBlock);
    assemble_data(0);
    pos += write_block(pWave, pos, kChunkHead);
    pWave->FilePos = pos;
    pWave->DataPos = 0;
    pWave->DataLen = 0;
    pWave->FileHeaderLen = WAV_HEADER_LEN;
}

bool Wav_Write_Finish(TAG_HANDLE *pWave) {
    bool whole = false;
    assemble_riff(pWave->DataLen + pWave->FileHeaderLen - 8);
    if (write_block(pWave, 0, kRiffBlock) == kRiffBlock) {
        assemble_fmt(pWave->sFmt);
        if (write_block(pWave, kFmtAt, kFmtBlock) == kFmtBlock) {
            assemble_data(pWave->DataLen);
            // The RAM copy's valid length becomes the finished file's.
            pWave->BufferCount =
                capped_length(static_cast<uint64_t>(pWave->DataLen) + pWave->FileHeaderLen, pWave->RamMax);
            whole = write_block(pWave, kChunkAt, kChunkHead) == kChunkHead;
        }
    }
    stream_close(pWave);
    return whole;
}

}  // extern "C"
