# Quick start:  make run   (build and start the interpreter; ARGS="script.nuv" passes arguments)
#               make test  (build and run the whole test suite)
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: setup configure build run test asan asan-build asan-gc-stress bench fuzz fuzz-run clean install plain-walk

setup:
	@tools/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/nuvik $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Puts nuvik in $(PREFIX)/bin (DESTDIR is honoured for staged installs).
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# AddressSanitizer + UndefinedBehaviorSanitizer build, whole suite.
asan: asan-build
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

asan-build: setup
	@test -f build-asan/build.ninja || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUVIK_SANITIZE=ON
	@cmake --build build-asan -j $(JOBS)

# The script suite on the sanitizer build with a collection at every safe
# point (N2_GC_STRESS=1); scripts marked "; gc-stress: skip" are skipped.
asan-gc-stress: asan-build
	@cd build-asan && N2_GC_STRESS=1 ctest --output-on-failure -j $(JOBS) -R '^script/'

# The evaluator with every fast path off (NUVIK_PLAIN_WALK) in build-plain,
# the whole suite on it; with build/nuvik beside it, the differential test
# runs random programs through both and compares their output.
plain-walk: setup
	@test -f build-plain/build.ninja || cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVIK_PLAIN_WALK=ON
	@cmake --build build-plain -j $(JOBS)
	@cd build-plain && ctest --output-on-failure -j $(JOBS)

bench: build
	@python3 bench/run.py --nuvik $(BUILD)/nuvik

fuzz: setup
	@test -f build-fuzz/build.ninja || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUVIK_FUZZ=ON
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers

# Every fuzz target built by `make fuzz`, FUZZ_SECONDS (60) each.
FUZZ_SECONDS ?= 60
fuzz-run: fuzz
	@tools/fuzz_run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz build-plain
