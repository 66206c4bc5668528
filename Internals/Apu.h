/* The audio processing unit's register driver: clock from the system PLL, a double buffer in RAM
   that the unit plays by itself, and a busy check that refills the finished half.

   NOTES
   - Registers, the PLL and clock words and the port line are reached through hw_read32 and
     hw_write32 only; Apu holds the block's address and is never dereferenced.
   - No interrupt: the busy check is the only thing that refills a half or stops the unit at the
     end, so it must be called at least once per half (see PXR_WAV_Is_Busy in Audio.h).
   - The sample clock is the PLL output divided by 256 x N, N in 1..1024 (the 10-bit divider
     field holds N - 1), N = freq / (256 x sr) truncated, so the real rate is a little above the
     requested one (8000 Hz plays at 8064.5 Hz with the PLL at 192 MHz). The PLL frequency and the
     divider are computed in 64 bits: a feedback divider above 157 would overflow 32 bits.
   - A rate whose divider would be 0 or above 1024 (0 Hz, very low rates, rates past 750 kHz at
     192 MHz) cannot be set: Apu_Clock_Divider reports 0 for it, and Apu_Open then leaves the unit
     and every word untouched. Playback refuses such files before calling Apu_Open.
   - Bits the driver writes without a named function (PARCON 0x30, APUCON bit 16, APUINT bits 16
     and 17, bit 1 of the stop word, bit 9 of the port words) are the chip's: written exactly as
     they are. Bit 9 of the port register shares that register with the LED (bit 10): every update
     is a read-modify-write of bit 9 alone.
   - On the host, RAMBSAD receives the low 32 bits of the buffer's address; a host bus that plays
     the buffer resolves them against Audio_Buffer (Audio.h). */
#ifndef STEERWELL_APU_H
#define STEERWELL_APU_H

#include "steerwell_types.h"

STEERWELL_EXTERN_C_BEGIN

/* The register block as it lies at HW_APU_BASE (hw_regs.h names the offsets). */
typedef struct sApu {
    uint32 APUCON;
    uint32 PARCON;
    uint32 VOLCON;
    uint32 APUINT;
    uint32 RAMBSAD;
    uint32 THAD1;
    uint32 THAD2;
    uint32 CURAD;
    uint32 EQGAIN0;
    uint32 EQGAIN1;
    uint32 FMCON;
    uint32 APURAMBIST;
} sApu;

typedef void (*pfnFillBuffer)(unsigned char Index);

extern sApu *Apu;                     /* HW_APU_BASE, refreshed by every operation */
extern pfnFillBuffer FillBuffer;      /* NULL until registered: a finished half is then only acknowledged */
extern volatile unsigned char Apufg;  /* 1 after Apu_Stop, 0 after Apu_Start */
/* 0: refill each finished half; 1 or 2: stop once half 0 or half 1 has finished. Set by playback. */
extern volatile unsigned char ApuStopIndex;

/* The PLL output in Hz, from the PLL word (up to 6.9 GHz for the largest field values). */
uint64_t Apu_Pll_Frequency(void);
/* N for sr samples per second at the current PLL (1..1024), or 0 when the divider cannot hold it. */
unsigned int Apu_Clock_Divider(unsigned int sr);

/* Sets the unit up for sr samples per second and chn channels (1: mono; anything else clears the
   mono bit), stopped, full volume. Does nothing for a rate Apu_Clock_Divider refuses. */
void Apu_Open(unsigned int sr, unsigned short chn);
void Apu_Close(void);                       /* nothing */
void Apu_SetVolume(unsigned char v);        /* 0..31; larger counts as 31 */
void Apu_Set_Buffer(unsigned int BufferAddr);
/* Bytes to play from half Index: half 0 ends at RAMBSAD + size, half 1 at THAD1 + size.
   \note Set half 0 before half 1: half 1 begins where THAD1 stands. */
void Apu_Set_Buffer_Size(unsigned char Index, unsigned short size);
void Apu_Register_Fetch_Data(pfnFillBuffer Addr);
void Apu_Start(void);
void Apu_Stop(void);
/* Services the finished halves (refill, or stop at the stop half), repeats the stopped-state writes
   while stopped, and returns whether the unit still runs. */
bool Apu_Is_Busy(void);

STEERWELL_EXTERN_C_END

#endif
