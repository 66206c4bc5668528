// Logs every case of format_cases.h, one line each.
#include "../../../Internals/pxr.h"
#include "format_cases.h"

void Start(void) {
#define LOG_CASE(...) Log(__VA_ARGS__);
    STEERWELL_FORMAT_CASES(LOG_CASE)
#undef LOG_CASE
}

bool Run(void) { return false; }

void End(void) {}
