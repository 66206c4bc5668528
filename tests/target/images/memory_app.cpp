// Runs every case of memory_cases.h with the hand-written ARM routines and writes each resulting
// buffer to A:\Test\memory.bin.
#include "../../../Internals/pxr.h"
#include "../../../Internals/vexla.h"
#include "memory_cases.h"

namespace {

uint32 buffer_words[MEMORY_BUFFER_SIZE / 4];  // word-aligned for PXR_Memory_Set_W

// Every case starts from a fresh pattern (3, 10, 17, ...), so its bytes don't depend on the cases
// before it.
void run_case(const MemoryCase &c) {
    uint8 *buffer = reinterpret_cast<uint8 *>(buffer_words);
    for (uint32 i = 0; i < MEMORY_BUFFER_SIZE; ++i) buffer[i] = MEMORY_PATTERN(i);
    switch (c.op) {
    case MEMORY_SET_W: PXR_Memory_Set_W(buffer + c.dest, c.arg, c.count); break;
    case MEMORY_SET_HW: PXR_Memory_Set_HW(buffer + c.dest, c.arg, c.count); break;
    case MEMORY_SET: PXR_Memory_Set(buffer + c.dest, c.arg, c.count); break;
    default: PXR_Memory_Copy(buffer + c.dest, buffer + c.arg, c.count); break;
    }
}

}  // namespace

void Start(void) {
    OpenFileSystem();
    const File f = CreateFile("A:\\Test\\memory.bin");
    // A negative handle ends Start before a case runs, and the host test then fails on the file's
    // size.
    if (f < 0) return;
    for (const MemoryCase &c : memory_cases) {
        run_case(c);
        // All 64 bytes go out, not just the changed ones, so a stray write shows too; case i
        // begins at byte i * 64.
        WriteFile(f, buffer_words, MEMORY_BUFFER_SIZE);
    }
    CloseFile(f);
}

bool Run(void) { return false; }

void End(void) {}
