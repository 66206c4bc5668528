# Thin entry points; the work is done by CMake presets and ctest.
#   make image   the ARM program images (build/arm)
#   make run     build the image and run the shipped application on the virtual robot
#   make test    everything CI runs: host and ARM builds, all tests, sanitizers included
.PHONY: deps image host host-asan fuzz-build fuzz bench run test clean

deps:
	@scripts/bootstrap

image: deps
	@cmake --preset arm >/dev/null
	@cmake --build --preset arm

host: deps
	@cmake --preset host >/dev/null
	@cmake --build --preset host

host-asan: deps
	@cmake --preset host-asan >/dev/null
	@cmake --build --preset host-asan

fuzz-build: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# Long fuzzing runs of every parser of outside bytes (see scripts/fuzz).
fuzz: fuzz-build
	@scripts/fuzz

# Instruction counts of the frame callback in the emulator (see bench/README.md).
bench: host
	@cmake --build --preset host --target overlay_counts overlay_bench
	@build/host/bench/overlay_counts

run: image host
	@scripts/run-demo

test: image host host-asan fuzz-build
	@ctest --preset host
	@ctest --preset host-asan
	@ctest --preset fuzz

clean:
	rm -rf build
