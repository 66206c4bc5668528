// A speed fix for the emulator library's store path (Debian's Unicorn 2.0.1), checked before use.
//
// NOTES
// - In that release every guest store to RAM takes QEMU's "not dirty" slow path, and on that
//   path page_collection_lock builds a GTree of page entries (two or more mallocs, an insert and a
//   destroy) that nothing uses: Unicorn does not lock pages. A store costs 75 to 130 ns instead of
//   a few; the robot's application pushes and pops a stack frame for every service call, so this
//   alone holds a service-call loop near real time.
// - Later Unicorn releases return NULL from page_collection_lock and do nothing in
//   page_collection_unlock; the rest of the store path (the self-modifying-code check) stays. This
//   file defines those two functions for the ARM target with that same behaviour. The library
//   calls them through its PLT, so the program's definitions take their place (the same ELF
//   interposition any malloc replacement relies on).
// - The check: once per process, before the first engine runs, a scratch emulator stores over
//   code it has just run and runs it again. The replacement is in effect when that store reached
//   it; it is kept only when the rewritten code then runs new. When the store did not reach it,
//   the library uses its own functions throughout (slower, correct). When the rewritten code ran
//   old, the replacement hands every call on to the library's own functions (found with
//   RTLD_NEXT) from then on. Either way the engine says so in one line on stderr, and reports
//   whether the replacement is active (summary.json: engine_speedups).
// - A NULL collection is always ours, any other the library's: the two never mix up, whichever
//   way the check decides.
#pragma once

#include <string>

namespace steerwell::sim {

struct StorePathProbe {
    bool replacement_reached = false;  // the probe's store called the replacement
    bool rewritten_code_ran = false;   // the code stored over ran new afterwards
};

struct StorePathStatus {
    bool replaced = false;  // the replacement answers the library's calls
    std::string problem;    // empty when the check passed; else the line for stderr
};

// What to do after a probe; library_found: the library's own functions could be found.
StorePathStatus decide_store_path(const StorePathProbe &probe, bool library_found);

// Runs the check on the first call (thread-safe) and returns its outcome from then on.
const StorePathStatus &unicorn_store_path_status();

// The probe of the check, on its own (tests).
StorePathProbe probe_store_path();

// Hands every call to the library's own functions (true) or answers them (false). For tests; the
// check decides in a run. False when the library's functions cannot be found.
bool unicorn_store_path_use_library(bool use_library);

}  // namespace steerwell::sim
