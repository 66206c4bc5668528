/* Addresses and bits of the robot's memory-mapped hardware, shared by the runtime and the
   simulator's device models so the two can never disagree on an address. */
#ifndef STEERWELL_HW_REGS_H
#define STEERWELL_HW_REGS_H

/* Port register with the LED line. The LED is active-low: it is on while the bit is clear. */
#define HW_LED_PORT_REG 0xFFF84008u
#define HW_LED_BIT 0x400u

#endif
