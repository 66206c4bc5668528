// The App API's files: the core library's file layer, except that ReadFile and WriteFile return
// the moved byte count instead of the service's status.
//
// NOTES
// - Paths go through the core library, so a path longer than 511 characters is refused in the same
//   way (create and open give -1, delete gives -1, no service call).
// - ReadFile and WriteFile start their count at 0 and return it as the service left it, whatever
//   the service's own result: a failed transfer that reports nothing moved reads as 0.
#include "pxr.h"
#include "vexla.h"

extern "C" {

int32_t OpenFileSystem(void) { return (int32_t)OSAPI_FS_Open(); }

void CloseFileSystem(void) { PXR_FileSystem_Close(); }

int32_t CreateFile(String pathName) { return PXR_File_Create(pathName); }

int32_t DeleteFile(String pathName) { return PXR_File_Delete(pathName); }

File OpenFile(String filename) { return PXR_File_Open(filename); }

void CloseFile(File f) { PXR_File_Close(f); }

int32_t SeekFile(File f, int32_t pos) { return PXR_FS_FileSeek(f, pos); }

int32_t ReadFile(File f, void *buffer, uint32 bufferLength) {
    uint32 count = 0;
    OSAPI_FS_FileRead(f, buffer, bufferLength, &count);
    return (int32_t)count;
}

int32_t WriteFile(File f, const void *buffer, uint32 bufferLength) {
    uint32 count = 0;
    OSAPI_FS_FileWrite(f, buffer, bufferLength, &count);
    return (int32_t)count;
}

int32_t FlushFile(File f) { return PXR_File_Flush(f); }

}  // extern "C"
