// Recording: 16-bit mono PCM at 8000 samples per second from the capture ring into a WAV file.
#include "Adc.h"
#include "Audio.h"
#include "OSAPI.h"
#include "hw_regs.h"
#include "vexla.h"

namespace {

void set_recording_format(sWAVE_FORMAT *f) {
    f->wFormatTag = WAV_FORMAT_PCM;
    f->wChannels = WAV_RECORD_CHANNELS;
    f->dwSamplesPerSec = WAV_RECORD_RATE;
    f->wBitsPerSample = WAV_RECORD_BITS;
    f->dwAvgBytesPerSec = WAV_RECORD_CHANNELS * WAV_RECORD_RATE * WAV_RECORD_BITS / 8;
    f->wBlockAlign = WAV_RECORD_CHANNELS * WAV_RECORD_BITS / 8;
}

void use_ram_backend() {
    pfnSeek = Buffer_Seek;
    pfnWrite = Buffer_Write;
    pfnClose = Buffer_Close;
}

// A refused start leaves nothing for a later stop to finish: the table may still hold an earlier
// stream, which must not receive a header.
bool refuse(TAG_HANDLE *w) {
    w->flag &= ~WAV_FLAG_RECORD;
    return false;
}

}  // namespace

extern "C" {

bool PXR_WAV_Record(const char *pFileName, TAG_HANDLE *pWave) {
    if (pAudio) PXR_WAV_Stop(pAudio);

    pAudio = pWave;
    pWave->flag = (pWave->flag & ~WAV_FLAG_PLAY) | WAV_FLAG_RECORD;
    set_recording_format(&pWave->sFmt);

    if (!PXR_Str_Cmp(pFileName, reinterpret_cast<const char *>(pWave->FileName))) {
        uint32 len = static_cast<uint32>(PXR_Str_Length(pFileName)) + 1;
        if (len > WAV_NAME_SIZE) return refuse(pWave);
        PXR_Memory_Copy(pWave->FileName, pFileName, len);
    }
    // Whatever the RAM copy held, it is the recording's from now on, rewritten from offset 0.
    pWave->BufferFilled = 0;

    bool is_buffer = pWave->pRamBuffer != nullptr;
    if (!is_buffer) pWave->RamMax = WAV_NO_RAM_MAX;

    OSAPI_FS_Open();
    PXR_Log("  WAVE RECORD: FS_OPEN SUCCEEDED");
    PXR_Log("  WAVE RECORD: Deleting %s", pFileName);
    OSAPI_FS_FileDelete(PXR_Char_To_WChar(pFileName));
    PXR_Log("  WAVE RECORD: Opening %s", pFileName);
    int32_t created = static_cast<int32_t>(OSAPI_FS_FileCreate(0, PXR_Char_To_WChar(pFileName)));

    if (created < 0) {
        if (!is_buffer) return refuse(pWave);
        use_ram_backend();
    } else {
        pWave->FileHandle = static_cast<int32_t>(OSAPI_FS_FileOpen(PXR_Char_To_WChar(pFileName)));
        if (pWave->FileHandle < 0) {
            PXR_Log("  WAVE RECORD: File Not Opened %d", pWave->FileHandle);
            if (!is_buffer) return refuse(pWave);
            use_ram_backend();
        } else {
            PXR_Log("  WAVE RECORD: File Opened");
            pfnSeek = WAV_Seek;
            pfnWrite = WAV_Write;
            pfnClose = WAV_Close;
        }
    }

    Wav_Write_Reserve(pWave);
    Adc_Start();
    return true;
}

bool PXR_WAV_Recording(TAG_HANDLE *Handle) {
    uint32 WriteSize = 0;
    // With no recording running there is nothing to feed: blocks written now would land on the
    // RAM copy of the recording just finished (or of a refused one's predecessor) and change it.
    if (!(Handle->flag & WAV_FLAG_RECORD)) return false;
    if (Adc_Is_Fill_Data() == 0) return true;
    PXR_Log("  WAVE RECORD: ADC full... Writing (@%d)", PXR_GetTimer());
    unsigned char *block = Adc_Get_Recorded_Data_Address();
    if (block && pfnWrite) pfnWrite(Handle, block, HW_CAPTURE_BLOCK_SIZE, &WriteSize);
    Handle->DataPos += WriteSize;
    Handle->DataLen += WriteSize;
    // Full at its capacity: never the case with the capacities used here (1024 bytes per step
    // against 307200 bytes, or 0x0FFFFFFF without a RAM buffer), kept for smaller ones.
    if (WriteSize >= Handle->RamMax) {
        Wav_Write_Finish(Handle);
        Handle->flag &= ~WAV_FLAG_RECORD;
        return false;
    }
    return true;
}

}  // extern "C"
