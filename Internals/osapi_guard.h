/* The guard word that accompanies every firmware service call on both gates.

   It is a build setting: configure with -DSTEERWELL_GUARD_WORD=0x........ to match a firmware that
   expects another value. The virtual robot expects this default unless told otherwise
   (steerwell-sim --guard-word). Written without a suffix so that the assembler can read it too. */
#ifndef OSAPI_GUARD_H
#define OSAPI_GUARD_H

#ifndef STEERWELL_GUARD_WORD
#define STEERWELL_GUARD_WORD 0x53574C31
#endif

#endif
