// A speed fix for the emulator library's store path (Debian's Unicorn 2.0.1).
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
// - unicorn_store_path_fixed() is there so the linker keeps this file's object out of the static
//   library; it returns whether the fix is in effect for the loaded library (the engine's
//   benchmark prints it).
#pragma once

namespace steerwell::sim {

bool unicorn_store_path_fixed();

}  // namespace steerwell::sim
