// The remote display's transport: sends the sealed frame over the radio video channel and polls
// the remote control's acknowledgement by frame index, with bounded retries.
//
// NOTES
// - There is no timer: attempts and acknowledgement reads are counted, nothing else.
// - The acknowledgement's low byte is compared with CMD_Index. Sealed indices are never 0; before
//   the first seal CMD_Index is 0 and a firmware that answers 0 must not pass for a delivery of a
//   frame that was never built, so an index of 0 never matches.
// - The log lines are the progress report app authors read on the card; keep them as they are.
#include "vexla.h"

namespace {

const void *frame() { return const_cast<const uint8 *>(CMD_Buf); }

bool acknowledges(uint8 index) { return CMD_Index != 0 && index == CMD_Index; }

uint8 read_ack() { return (uint8)OSAPI_GetCmdAck(); }

constexpr unsigned kReadsPerAttempt = 100;

}  // namespace

extern "C" {

void Debug_TransCmd(void) {
    OSAPI_OpenRfVideo();
    OSAPI_SendRfVideo(frame(), CMD_Length);
    OSAPI_CloseRfVideo();
}

bool PXR_ROsd_Is_Cmd_Sent(void) { return (Osd_Flag & OSD_FLAG_REMOTE_PENDING) == 0; }

void PXR_ROsd_Send_Cmd(void) {
    if (PXR_ROsd_Is_Cmd_Sent()) return;
    Debug_TransCmd();
    if (acknowledges(read_ack())) PXR_ROsd_Reset();
}

bool PXR_ROsd_Send_Cmd_Times(unsigned time) {
    bool ret = false;
    const unsigned timeRequest = time;
    OSAPI_OpenRfVideo();
    while (time != 0) {
        unsigned test = 0;
        uint8 index;
        PXR_Log("    Write Attempt %d", timeRequest - time);
        OSAPI_SendRfVideo(frame(), CMD_Length);
        PXR_Log("      Waiting for Index %d", CMD_Index);
        // A sleep follows every read, the matching one included.
        do {
            index = read_ack();
            if (!acknowledges(index)) PXR_Log("      Call %d: Wrong Index %d", test + 1, index);
            PXR_Sleep(1);
            ++test;
        } while (test < kReadsPerAttempt && !acknowledges(index));
        if (acknowledges(index)) {
            PXR_Log("      Call %d: Right Index %d", test, index);
            PXR_ROsd_Reset();
            ret = true;
            break;
        }
        --time;
    }
    if (time != 0) PXR_Log("    Send took %d ", timeRequest - time + 1);
    OSAPI_CloseRfVideo();
    return ret;
}

bool PXR_ROsd_Send_Cmd_Times_Wait(unsigned time) {
    bool ret = false;
    OSAPI_OpenRfVideo();
    while (time != 0) {
        OSAPI_SendRfVideo(frame(), CMD_Length);
        if (acknowledges(read_ack())) {
            PXR_ROsd_Reset();
            ret = true;
            break;
        }
        --time;
    }
    OSAPI_CloseRfVideo();
    return ret;
}

}  // extern "C"
