// A host app for the native engine's tests, built as a shared object like any app. The key bits
// held at the start pick what it does (ProbeCase in probe_cases.h); it reports through the model
// (motors, files, the log) so that a test sees only what any app would show the robot.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "../../Internals/OSAPI.h"
#include "../../Internals/pxr.h"
#include "probe_cases.h"

extern "C" uint32_t osapi_host_call(uint32_t gate, uint32_t service, const uintptr_t args[4]);

namespace {

int probe_case = 0;
int passes = 0;

const char kNote[] = "native pointers round trip";

// The frame callback: marks the frame it was given, so a test can tell that the model got back
// the very buffer the callback wrote.
void mark_frame(OSAPI_Word frame, OSAPI_Word width, OSAPI_Word height) {
    if (width != 160 || height != 120) return;
    std::memcpy(reinterpret_cast<unsigned char *>(frame), kFrameMark, sizeof kFrameMark);
}

// Leaves a mark in the file named by STEERWELL_PROBE_MARK when its pass is unwound.
struct UnwindWitness {
    ~UnwindWitness() {
        if (std::uncaught_exceptions() == 0) return;
        SetMotors(kUnwoundSpeed, kUnwoundSpeed);  // must not reach the model any more
        if (const char *path = std::getenv("STEERWELL_PROBE_MARK")) {
            if (FILE *f = std::fopen(path, "w")) {
                std::fputs("unwound\n", f);
                std::fclose(f);
            }
        }
    }
};

void files_round_trip() {
    OpenFileSystem();
    const File out = CreateFile("A:\\Test\\probe.txt");
    const int32_t written = WriteFile(out, kNote, sizeof kNote - 1);
    CloseFile(out);
    char back[64] = {};
    const File in = OpenFile("A:\\Test\\probe.txt");
    const int32_t read = ReadFile(in, back, sizeof back);
    CloseFile(in);
    const bool same = read == written && std::memcmp(back, kNote, sizeof kNote - 1) == 0;
    Log("probe: wrote %d, read %d, %s", written, read, same ? "same" : "different");
    SetMotors(same ? 1 : -1, read);
}

// Opaque to the compiler, so the crashes below are made as written.
volatile uintptr_t opaque_zero = 0;
volatile bool keep_going = true;

void spin() {
    while (keep_going) {
    }
}

void spin_frame(OSAPI_Word, OSAPI_Word, OSAPI_Word) { spin(); }

int recurse(int depth) {
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    return keep_going ? recurse(depth + 1) + pad[0] : 0;
}

void crash_or_hang() {
    SetMotors(probe_case, 0);
    switch (probe_case) {
    case kProbeWildWrite: *reinterpret_cast<volatile int *>(opaque_zero + 16) = 1; break;
    case kProbeAborts: std::abort();
    case kProbeSpins: spin(); break;
    case kProbeStackOverflow: recurse(static_cast<int>(opaque_zero)); break;
    case kProbeDeafSpins: {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        spin();
        break;
    }
    }
}

void bad_call() {
    const uintptr_t words[4] = {};
    switch (probe_case) {
    case kProbeUnknownService: osapi_host_call(OSAPI_GATE_GENERAL, kUnknownServiceNumber, words); break;
    case kProbeWrongGate: osapi_host_call(kWrongGate, OSAPI_SLEEP, words); break;
    case kProbeNullPath: OSAPI_FS_FileOpen(nullptr); break;
    case kProbeThrows: throw std::runtime_error("probe threw");
    }
}

}  // namespace

extern "C" {

void Start(void) {
    probe_case = GetRemoteKeys();
    OpenMotors();
    if (probe_case == kProbeFrames) OSAPI_AttachVideoProc(&mark_frame);
    if (probe_case == kProbeCallbackSpins) OSAPI_AttachVideoProc(&spin_frame);
}

bool Run(void) {
    switch (probe_case) {
    case kProbeFiles:
        files_round_trip();
        return false;
    case kProbeFrames:
    case kProbeCallbackSpins:
        Sleep(kPassSleepUs);
        return true;
    case kProbeWildWrite:
    case kProbeAborts:
    case kProbeSpins:
    case kProbeStackOverflow:
    case kProbeDeafSpins:
        crash_or_hang();
        return true;
    case kProbePasses: {
        UnwindWitness witness;
        ++passes;
        SetMotors(passes, -passes);
        Sleep(kPassSleepUs);
        return true;
    }
    default:
        bad_call();
        return true;
    }
}

void End(void) {}  // the motors keep what the probe reported

}  // extern "C"
