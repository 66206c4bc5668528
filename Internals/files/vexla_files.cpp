// Files on the memory card: a thin layer over the file services that takes 8-bit paths and widens
// them into the one shared path buffer.
//
// NOTES
// - Wide_Char_Buf holds 511 characters and the terminator. A longer path is refused before any
//   service call (create and open give -1 as a missing file would, delete gives -1): cut to fit,
//   it could name another file, and the create would then empty that one. A null path is refused
//   the same way.
// - The buffer is shared: each call widens and passes the path on before anything widens another.
// - Bytes are zero-extended one by one (0xE9 becomes 0x00E9), never sign-extended: char is signed
//   on some hosts. No code-page conversion.
// - Create always goes on to open, and its own result is not looked at: the open's handle is the
//   answer. Whether create empties an existing file is the firmware's business.
// - Read and write pass the caller's count word on. A caller that gives none (null) gets a word of
//   this file instead, so the firmware never stores the count through address 0.
#include "vexla.h"

namespace {

constexpr uint32 kMaxPathChars = PXR_WIDE_PATH_UNITS - 1;
constexpr int32_t kRefused = -1;

unsigned short Wide_Char_Buf[PXR_WIDE_PATH_UNITS];

// Receives the moved count when a caller passes no count word of its own.
uint32 unwanted_count;

// The widened path, or null when it does not fit whole.
const unsigned short *widen_whole(const char *path) {
    if (!PXR_Path_Fits(path)) return nullptr;
    return PXR_Char_To_WChar(path);
}

}  // namespace

extern "C" {

bool PXR_Path_Fits(const char *str) {
    if (str == nullptr) return false;
    for (uint32 i = 0; i <= kMaxPathChars; ++i) {
        if (str[i] == 0) return true;
    }
    return false;
}

unsigned short *PXR_Char_To_WChar(const char *str) {
    uint32 n = 0;
    if (str != nullptr) {
        for (; n < kMaxPathChars && str[n] != 0; ++n) {
            Wide_Char_Buf[n] = (unsigned char)str[n];
        }
    }
    Wide_Char_Buf[n] = 0;
    return Wide_Char_Buf;
}

void PXR_FileSystem_Open(void) { OSAPI_FS_Open(); }

void PXR_FileSystem_Close(void) { OSAPI_FS_Close(); }

int32_t PXR_File_Create(String pathName) {
    const unsigned short *wide = widen_whole(pathName);
    if (wide == nullptr) return kRefused;
    OSAPI_FS_FileCreate(0, wide);
    return (int32_t)OSAPI_FS_FileOpen(wide);
}

int32_t PXR_File_Delete(String pathName) {
    const unsigned short *wide = widen_whole(pathName);
    if (wide == nullptr) return kRefused;
    return (int32_t)OSAPI_FS_FileDelete(wide);
}

PXR_FileHandle PXR_File_Open(String filename) {
    const unsigned short *wide = widen_whole(filename);
    if (wide == nullptr) return kRefused;
    return (PXR_FileHandle)OSAPI_FS_FileOpen(wide);
}

void PXR_File_Close(PXR_FileHandle fh) { OSAPI_FS_FileClose(fh); }

int32_t PXR_FS_FileSeek(int32_t fh, int32_t pos) { return (int32_t)OSAPI_FS_FileSeek(fh, pos); }

int32_t PXR_File_Read(PXR_FileHandle fh, void *buffer, uint32 bufferLength, uint32 *bytesRead) {
    return (int32_t)OSAPI_FS_FileRead(fh, buffer, bufferLength, bytesRead ? bytesRead : &unwanted_count);
}

int32_t PXR_File_Write(PXR_FileHandle fh, const void *buffer, uint32 bufferLength, uint32 *bytesWritten) {
    return (int32_t)OSAPI_FS_FileWrite(fh, buffer, bufferLength,
                                       bytesWritten ? bytesWritten : &unwanted_count);
}

int32_t PXR_File_Flush(PXR_FileHandle fh) { return (int32_t)OSAPI_FS_FileFlush(fh); }

}  // extern "C"
