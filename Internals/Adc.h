/* The capture reader: hands the microphone's capture ring out to recording in blocks of 1024 bytes.

   NOTES
   - The firmware samples the microphone and writes the ring (HW_CAPTURE_RING_BASE, 8192 bytes,
     wrapping) on its own; its position word, whose address OSAPI_GetAdcPosAddr gives, holds the
     ring address it writes next. The reader neither starts nor stops the sampling.
   - Ring and position word are reached through hw_ptr and hw_read32 only; the word is read afresh
     for every test.
   - The reader does not follow the writer: after Adc_Start it begins at ring offset 0 wherever the
     writer stands, so the first blocks may hold up to 512 ms of sound from before the start.
   - A block counts as complete once the writer has moved at least one byte past it. A reader that
     falls a whole ring (512 ms) behind loses the lap: nothing reports it. */
#ifndef STEERWELL_ADC_H
#define STEERWELL_ADC_H

#include "steerwell_types.h"

STEERWELL_EXTERN_C_BEGIN

extern volatile uint32 uiStartAddress; /* ring offset of the next block: 0, 1024, ..., 7168 */

void Adc_Start(void); /* the next block is the one at offset 0 */
void Adc_Stop(void);  /* nothing */
/* 1 when the block at uiStartAddress is complete, else 0. */
unsigned int Adc_Is_Fill_Data(void);
/* The block's address (through hw_ptr: NULL on a host with nothing mapped there); advances to the
   next block, wrapping after the one at 7168. */
unsigned char *Adc_Get_Recorded_Data_Address(void);
/* How far the writer is into the block at uiStartAddress: 1024 once it has wrapped below it, else
   the distance, cut to 16 bits and not capped at 1024. */
unsigned short Adc_Get_Recorded_Data_Length(void);

STEERWELL_EXTERN_C_END

#endif
