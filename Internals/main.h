/* The lifecycle driver and its two runtime hooks. In the image the driver is main, entered from
   _start; host builds call it steerwell_main so that it cannot clash with a host program's main. */
#ifndef STEERWELL_MAIN_H
#define STEERWELL_MAIN_H

#include "steerwell_types.h"

#ifdef STEERWELL_HOST
#define main steerwell_main
#endif

STEERWELL_EXTERN_C_BEGIN
int main(void);
void Initialize(void);
void Uninitialize(void);
STEERWELL_EXTERN_C_END

#endif
