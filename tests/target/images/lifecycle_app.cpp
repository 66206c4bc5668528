// Each hook leaves one log line, so the order of the hooks is in the log and in the service calls.
#include "../../../Internals/pxr.h"

void Start(void) { Log("Start"); }

bool Run(void) {
    Log("Run");
    return false;
}

void End(void) { Log("End"); }
