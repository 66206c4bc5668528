// Placeholder: replaced by the first example application.
#include "../../Internals/pxr.h"

void Start(void) {}
bool Run(void) { return false; }
void End(void) {}
