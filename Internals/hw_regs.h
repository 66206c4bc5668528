/* Addresses and bits of the robot's memory-mapped hardware, shared by the runtime and the
   simulator's device models so the two can never disagree on an address. */
#ifndef STEERWELL_HW_REGS_H
#define STEERWELL_HW_REGS_H

/* Port register with the LED line. The LED is active-low: it is on while the bit is clear. */
#define HW_LED_PORT_REG 0xFFF84008u
#define HW_LED_BIT 0x400u

/* ---- Audio: the audio processing unit, its clock, its port line and the capture ring ---------- */

/* Register block of the audio processing unit: twelve consecutive words. */
#define HW_APU_BASE 0xFFF0A000u
#define HW_APU_REG_COUNT 12u
#define HW_APU_APUCON 0x00u /* offsets from HW_APU_BASE */
#define HW_APU_PARCON 0x04u
#define HW_APU_VOLCON 0x08u
#define HW_APU_APUINT 0x0Cu
#define HW_APU_RAMBSAD 0x10u /* start of the double buffer */
#define HW_APU_THAD1 0x14u   /* end of half 0 */
#define HW_APU_THAD2 0x18u   /* end of half 1 */
#define HW_APU_CURAD 0x1Cu
#define HW_APU_EQGAIN0 0x20u
#define HW_APU_EQGAIN1 0x24u
#define HW_APU_FMCON 0x28u
#define HW_APU_APURAMBIST 0x2Cu

#define HW_APUCON_RUN 0x1u       /* the unit plays while set */
#define HW_APUCON_HOLD 0x10000u  /* written by open and by the stopped-state writes */
#define HW_PARCON_MONO 0x1u      /* one channel; clear for two */
#define HW_PARCON_SETUP 0x30u    /* set by open */
#define HW_APUINT_HALF0 0x1u     /* half 0 finished; writing the bit as 0 clears it */
#define HW_APUINT_HALF1 0x2u     /* half 1 finished */
#define HW_APUINT_OPEN 0x30000u  /* what open writes: both half bits clear */
#define HW_VOLCON_MAX 31u        /* the same level goes into bits 0..7 and 8..15 */

/* System PLL word, read only. Bit 16 set: the output counts as 192 MHz. Otherwise
   27 MHz x (FBDV + 2) / ((INDV + 2) x output divider), the divider 1, 2, 2, 4 by OTDV. */
#define HW_PLL_WORD 0xFFF0000Cu
#define HW_PLL_FIXED 0x10000u
#define HW_PLL_FIXED_HZ 192000000u
#define HW_PLL_REF_HZ 27000000u
#define HW_PLL_FBDV_SHIFT 7u
#define HW_PLL_FBDV_MASK 0x1FFu
#define HW_PLL_OTDV_SHIFT 5u
#define HW_PLL_OTDV_MASK 0x3u
#define HW_PLL_INDV_SHIFT 0u
#define HW_PLL_INDV_MASK 0x1Fu

/* Audio clock divider word: bits 0..9 hold the divider minus 1, so 1..1024; the unit's clock is 256
   times its sample rate. Bits 10..31 belong to other clocks and are never changed. */
#define HW_AUDIO_CLOCK_WORD 0xFFF00014u
#define HW_AUDIO_CLOCK_DIVIDER_MASK 0x3FFu
#define HW_AUDIO_CLOCK_DIVIDER_MAX 1024u
#define HW_AUDIO_CLOCK_PER_SAMPLE 256u

/* Bit 1 of this word is set by the stopped-state writes and never cleared by the runtime. */
#define HW_AUDIO_STOP_WORD 0xFFF00018u
#define HW_AUDIO_STOP_BIT 0x2u

/* The audio unit's port line, bit 9: HW_AUDIO_PORT_ENABLE_REG gets it set by open; the output is
   the LED's port register HW_LED_PORT_REG (the LED line is bit 10 there), so every audio update
   changes bit 9 alone with a read-modify-write. */
#define HW_AUDIO_PORT_ENABLE_REG 0xFFF84000u
#define HW_AUDIO_PORT_BIT 0x200u

/* Microphone capture ring, filled by the firmware: eight blocks of 1024 bytes of 16-bit mono PCM at
   8000 samples per second. The firmware's position word (its address from OSAPI_GetAdcPosAddr)
   holds the ring address it writes next. */
#define HW_CAPTURE_RING_BASE 0xFFE76000u
#define HW_CAPTURE_RING_SIZE 8192u
#define HW_CAPTURE_BLOCK_SIZE 1024u

#endif
