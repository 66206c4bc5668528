// The text log "A:\Test\Vexla.log": one formatted line per call, each followed by "\r\n" and
// flushed at once.
//
// NOTES
// - The log opens lazily at the first line after start or after a close, and each opening deletes
//   and recreates the file, so the file holds only the lines since the last opening.
// - A create that fails with any negative result leaves the log closed (Log_Handle -1), not only a
//   result of exactly -1: kept as "open", every later line would go to an invalid handle and be lost
//   for the rest of the run. While the log is closed a line is dropped without a write or flush,
//   and the next line tries the whole opening again (file system, delete, create).
// - A line is formatted with a bound: more than 255 characters are cut to 255, never written past
//   Log_Buffer. Only the formatted characters are written, without the terminator.
// - A null text writes an empty line rather than reading address 0.
// - Write and flush results are not looked at: a line the card refuses is lost, and the log has
//   nowhere else to report it.
// - Application thread only: Log_Buffer and the path buffer are single shared buffers.
#include "vexla.h"

namespace {

const char kLineEnd[] = "\r\n";
constexpr uint32 kLineEndLength = 2;

}  // namespace

extern "C" {

PXR_FileHandle Log_Handle = -1;
char Log_Buffer[PXR_LOG_LINE_SIZE];

void PXR_Log_Open(void) {
    PXR_FileSystem_Open();
    PXR_File_Delete(PXR_LOG_PATH);  // a missing file is no error
    const PXR_FileHandle handle = PXR_File_Create(PXR_LOG_PATH);
    Log_Handle = handle < 0 ? -1 : handle;
}

void PXR_Log_Line(String text, va_list args) {
    if (Log_Handle == -1) PXR_Log_Open();
    if (Log_Handle == -1) return;
    const int length = text ? kprintf_bounded(Log_Buffer, PXR_LOG_LINE_SIZE, text, args) : 0;
    uint32 written = 0;
    PXR_File_Write(Log_Handle, Log_Buffer, (uint32)length, &written);
    PXR_File_Write(Log_Handle, kLineEnd, kLineEndLength, &written);
    PXR_File_Flush(Log_Handle);
}

void PXR_Log(String text, ...) {
    va_list args;
    va_start(args, text);
    PXR_Log_Line(text, args);
    va_end(args);
}

void PXR_Log_Close(void) {
    if (Log_Handle == -1) return;
    OSAPI_FS_FileClose(Log_Handle);
    Log_Handle = -1;
}

}  // extern "C"
