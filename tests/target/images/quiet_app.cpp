// Hooks that do nothing: the teardown must still switch the overlay off and exit, and must not
// touch the never-opened log.
#include "../../../Internals/pxr.h"

void Start(void) {}

bool Run(void) { return false; }

void End(void) {}
