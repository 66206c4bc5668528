// What native_probe does, picked by the key bits held at its start; shared with the tests.
#pragma once

enum ProbeCase {
    kProbeFiles = 1,           // writes A:\Test\probe.txt, reads it back, SetMotors(1 if same, bytes read), exits
    kProbeFrames = 2,          // attaches mark_frame, then sleeps kPassSleepUs per pass for ever
    kProbePasses = 3,          // per pass: SetMotors(pass, -pass), sleep kPassSleepUs; for ever
    kProbeUnknownService = 4,  // calls a number the general gate does not have
    kProbeWrongGate = 5,       // calls a gate that does not exist
    kProbeNullPath = 6,        // OSAPI_FS_FileOpen(NULL)
    kProbeThrows = 7,          // lets a C++ exception leave Run
    // Crashes and hangs, each after SetMotors(case, 0) so that the last calls show it:
    kProbeWildWrite = 8,       // writes to address 16 (a member of a struct at NULL)
    kProbeAborts = 9,          // calls abort()
    kProbeSpins = 10,          // loops for ever without a service call
    kProbeCallbackSpins = 11,  // attaches a frame callback that loops for ever, then sleeps per pass
    kProbeStackOverflow = 12,  // recurses until its stack runs out
    kProbeDeafSpins = 13,      // blocks every signal it can, then loops for ever without a service call
};

constexpr unsigned kPassSleepUs = 600;           // 100 sleep units
constexpr unsigned kUnknownServiceNumber = 120;
constexpr unsigned kWrongGate = 0xF2;
constexpr int kUnwoundSpeed = 777;               // what a pass being unwound tries to set
constexpr unsigned char kFrameMark[4] = {'N', 'A', 'T', 'V'};
