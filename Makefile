# Thin entry points; the work is done by CMake presets and ctest.
#   make image   the ARM program images (build/arm)
#   make run     build the image and run the shipped application on the virtual robot
#   make serve   the shipped application live in a local web page (docs/serve.md)
#   make test    everything CI runs: host and ARM builds, all tests, sanitizers included
#   make coverage  the guest's line coverage under the shipped scenarios (out/coverage/index.html)
# Builds and tests run one job per core of this machine; JOBS=N make ... for another number. The
# presets name no number of their own: cmake --build and ctest take it from these variables.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)
MAKEFLAGS += --no-print-directory

.PHONY: deps image host host-asan fuzz-build fuzz bench run serve test coverage clean
# One entry point at a time: the host trees build the ARM tree too, and the jobs run inside them.
.NOTPARALLEL:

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

serve: image host
	@build/host/sim/cli/steerwell-sim serve build/arm/RemappedControls/Steerwell.elf

test: image host host-asan fuzz-build
	@ctest --preset host
	@ctest --preset host-asan
	@ctest --preset fuzz

# Every shipped scenario with --coverage, merged, as HTML; totals of the app and the runtime.
coverage: image host
	@scripts/coverage

clean:
	rm -rf build
