/* A C program outside the tree: links the installed host runtime, installs its own gate and runs
   the lifecycle. Exits 0 when every service arrived as expected. */
#include <stdio.h>

#include "OSAPI.h"
#include "host/osapi_host.h"
#include "pxr.h"

static unsigned sleep_units = 0xFFFFFFFFu;
static int exited = 0;
static int runs = 0;

static uint32_t gate(uint32_t g, uint32_t service, const uintptr_t args[4]) {
    if (g == OSAPI_GATE_GENERAL && service == OSAPI_SLEEP) sleep_units = (unsigned)args[0];
    if (g == OSAPI_GATE_GENERAL && service == OSAPI_GETCTRLSTATUS) return 0x4400;
    if (g == OSAPI_GATE_GENERAL && service == OSAPI_EXIT) exited = 1;
    return 0;
}

void Start(void) { Sleep(1000); }
bool Run(void) { return ++runs < 2 && GetRemoteKeys() == 0x44; }
void End(void) {}

int main(void) {
    OSAPI_Host_SetGate(gate);
    steerwell_main();
    if (sleep_units != 166 || runs != 2 || !exited) {
        fprintf(stderr, "sleep %u, runs %d, exited %d\n", sleep_units, runs, exited);
        return 1;
    }
    puts("outside app: ok");
    return 0;
}
