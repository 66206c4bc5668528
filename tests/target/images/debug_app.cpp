// An app for the debugger's tests: a global written once per pass, a local, a frame callback,
// and, when the remote's keys ask for them, a wild pointer and an undefined instruction.
//   keys 16: a store through a wild pointer (SIGSEGV at that line)
//   keys 32: an undefined instruction (SIGILL)
// Five passes, a frame callback attached throughout; each pass logs what it read.
#include "../../../Internals/OSAPI.h"
#include "../../../Internals/pxr.h"

int passes = 0;             // the watched global: one store per pass
volatile int keys_seen = 0;
volatile int frames_seen = 0;

namespace {

constexpr int kWildKey = 16;
constexpr int kUndefinedKey = 32;
constexpr int kPasses = 5;

}  // namespace

// Outside the anonymous namespace: the tests name them as they are.
void on_frame(OSAPI_Word, OSAPI_Word, OSAPI_Word) {
    frames_seen = frames_seen + 1;  // line of the callback's breakpoint
}

__attribute__((noinline)) int twice(int n) {
    const int doubled = n * 2;  // a local of a function the tests finish
    return doubled;
}

void Start(void) { OSAPI_AttachVideoProc(&on_frame); }

bool Run(void) {
    const int keys = GetRemoteKeys();
    keys_seen = keys;
    const int doubled = twice(passes);
    passes = passes + 1;
    Log("pass %d: keys %d, doubled %d, frames %d", passes, keys, doubled, frames_seen);
    if (keys & kWildKey) {
        volatile int *wild = reinterpret_cast<volatile int *>(0x10);
        *wild = passes;  // the wild store
    }
    if (keys & kUndefinedKey) asm volatile(".word 0xe7f000f0");  // the undefined instruction
    Sleep(40000);
    return passes < kPasses;
}

void End(void) { OSAPI_FreeVideoProc(); }
