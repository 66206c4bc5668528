// Playback: choosing the stream, programming the unit, and keeping its double buffer filled.
#include "Apu.h"
#include "Audio.h"
#include "OSAPI.h"
#include "vexla.h"

extern "C" {
unsigned char Audio_Buffer[AUDIO_BUFFER_SIZE] __attribute__((aligned(4)));
}

namespace {

unsigned int buffer_address() { return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(Audio_Buffer)); }

}  // namespace

extern "C" {

bool PXR_WAV_Play(const char *pFileName, TAG_HANDLE *pWave) {
    // The table, FileHandle and the unit belong to the stream that runs now: end it before they
    // are taken over.
    if (pAudio) PXR_WAV_Stop(pAudio);

    pAudio = pWave;
    pWave->flag = (pWave->flag & ~WAV_FLAG_RECORD) | WAV_FLAG_PLAY;
    PXR_Log("PLAYBACK TIME");

    if (PXR_Str_Cmp(pFileName, reinterpret_cast<const char *>(pWave->FileName)) && pWave->pRamBuffer) {
        PXR_Log("  Using Buffer");
        pfnSeek = Buffer_Seek;
        pfnRead = Buffer_Read;
        pfnClose = Buffer_Close;
    } else {
        uint32 len = static_cast<uint32>(PXR_Str_Length(pFileName)) + 1;
        if (len > WAV_NAME_SIZE) return false;
        pfnSeek = WAV_Seek;
        pfnRead = WAV_Read;
        pfnClose = WAV_Close;
        OSAPI_FS_Open();
        pWave->FileHandle = static_cast<int32_t>(OSAPI_FS_FileOpen(PXR_Char_To_WChar(pFileName)));
        if (pWave->FileHandle < 0) {
            OSAPI_FS_Close();
            return false;
        }
        PXR_Log("  File Opened %s", pFileName);
        PXR_Memory_Copy(pWave->FileName, pFileName, len);
        // The RAM copy now stands for this name and is rewritten from offset 0.
        pWave->BufferFilled = 0;
    }

    if (!Wav_Read_Header(pWave)) return false;
    if (Apu_Clock_Divider(pWave->sFmt.dwSamplesPerSec) == 0) return false;

    Apu_Stop();
    Apu_Open(pWave->sFmt.dwSamplesPerSec, pWave->sFmt.wChannels);
    Apu_Register_Fetch_Data(Copy_Data_To_Buffer);
    Apu_Set_Buffer(buffer_address());
    ApuStopIndex = 0;
    Copy_Data_To_Buffer(0);
    Copy_Data_To_Buffer(1);
    Apu_Start();
    return true;
}

void Copy_Data_To_Buffer(unsigned char Index) {
    TAG_HANDLE *w = pAudio;
    if (!w) return;
    Index = Index ? 1 : 0;
    unsigned char *half = Audio_Buffer + Index * AUDIO_HALF_SIZE;
    uint32 remaining = w->DataLen - w->DataPos;
    uint32 asked = remaining > AUDIO_HALF_SIZE ? AUDIO_HALF_SIZE : remaining;
    uint32 len = 0;

    if (remaining <= AUDIO_HALF_SIZE) PXR_Memory_Set(half, 0, AUDIO_HALF_SIZE);
    Wav_Read_ReadData(w, half, asked, &len);
    if (len > asked) len = asked;  // the unit must never play past the half

    if (remaining > AUDIO_HALF_SIZE && len == asked) {
        Apu_Set_Buffer_Size(Index, static_cast<unsigned short>(len));
        return;
    }
    // The last data: the data ended, or the stream delivered less than asked and so ends here.
    if (len < asked) {
        if (remaining > AUDIO_HALF_SIZE) PXR_Memory_Set(half + len, 0, AUDIO_HALF_SIZE - len);
        w->DataLen = w->DataPos;
    }
    if (len < AUDIO_MIN_LAST_HALF) len = AUDIO_MIN_LAST_HALF;
    Apu_Set_Buffer_Size(Index, static_cast<unsigned short>(len));
    ApuStopIndex = static_cast<unsigned char>(Index + 1);
}

bool PXR_WAV_Is_Busy(TAG_HANDLE *Handle) {
    if (Apu_Is_Busy()) return true;
    if (pfnClose) pfnClose(Handle);
    return false;
}

void PXR_WAV_Stop(TAG_HANDLE *Handle) {
    if (Handle->flag & WAV_FLAG_PLAY) {
        Apu_Stop();
        Apu_Close();
        if (pfnClose) pfnClose(Handle);
    }
    if (Handle->flag & WAV_FLAG_RECORD) Wav_Write_Finish(Handle);
    Handle->flag = 0;
}

}  // extern "C"
