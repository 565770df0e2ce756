# Quick start:  make run   (build and start the interpreter; ARGS="script.nuv" passes arguments)
#               make test  (build and run the whole test suite)
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: setup configure build run test asan bench fuzz clean install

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
asan: setup
	@test -f build-asan/build.ninja || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUVIK_SANITIZE=ON
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

bench: build
	@python3 bench/run.py --nuvik $(BUILD)/nuvik

fuzz: setup
	@test -f build-fuzz/build.ninja || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUVIK_FUZZ=ON
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_scan fuzz_codec fuzz_draw fuzz_effects

clean:
	rm -rf build build-asan build-fuzz
