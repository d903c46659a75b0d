# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test package demo test-soak test-loaded test-loaded-heavy asan tsan fuzz fuzz-replay bench bench-idle-rss bench-talk clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The console alone: no test or benchmark is built before it starts.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target orvanta
	@./$(BUILD_DIR)/orvanta

# The Debian package, $(BUILD_DIR)/package/orvanta_<version>_<arch>.deb: the console alone is built,
# then CPack lays out the install rules (cmake/Package.cmake) and reads the libraries it links.
package: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target orvanta
	@cpack -G DEB --config $(BUILD_DIR)/CPackConfig.cmake >/dev/null
	@echo "package: $$(ls $(BUILD_DIR)/package/orvanta_*.deb)"

# The console on this display against the project's stand-ins on 127.0.0.1, with a demo login and a
# scripted talk (tests/demo/orvanta_demo.cpp); closing the console ends it.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target orvanta orvanta_demo
	@./$(BUILD_DIR)/tests/demo/orvanta_demo ./$(BUILD_DIR)/orvanta

# JOBS also sets how many tests run at once.
test: build
	@JOBS=$(JOBS) scripts/run-tests $(BUILD_DIR)

# The long runs beside `make test`: the tests labelled soak (a hundred closes and the like).
test-soak: build
	@ORVANTA_SOAK=1 JOBS=$(JOBS) scripts/run-tests $(BUILD_DIR) -L soak

# The whole suite five times in a row (RUNS=n) on two processors while another build of the sources
# runs beside it on the same two: every run must pass (scripts/test-loaded, tests/README.md).
test-loaded: build
	@scripts/test-loaded $(BUILD_DIR)

# The same, three runs, with two spinning processes per processor on top of the build.
test-loaded-heavy: build
	@RUNS=$${RUNS:-3} scripts/test-loaded --heavy $(BUILD_DIR)

asan: deps
	@cmake --preset asan >/dev/null && cmake --build --preset asan -j $(JOBS) && scripts/run-tests build-asan

tsan: deps
	@cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $(JOBS) && scripts/run-tests build-tsan

# The fuzz targets under libFuzzer (clang 16), each run for FUZZ_SECONDS (default 60); fails on any
# finding, which is kept under build-fuzz/fuzz-findings.
fuzz:
	@scripts/install-deps fuzz
	@cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $(JOBS) && tests/fuzz/run-fuzz build-fuzz

# Every fuzz target built as `make fuzz` builds it, and each run once over its seed corpus (the CI
# runs it, so that no target stops building unseen).
fuzz-replay:
	@scripts/install-deps fuzz
	@cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $(JOBS) && FUZZ_SECONDS=0 tests/fuzz/run-fuzz build-fuzz

# The unit label alone under a sanitizer, building only its programs (the CI runs asan-unit).
.PHONY: asan-unit tsan-unit
asan-unit: deps
	@cmake --preset asan >/dev/null && cmake --build --preset asan -j $(JOBS) --target tests_unit && scripts/run-tests build-asan -L unit

tsan-unit: deps
	@cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $(JOBS) --target tests_unit && scripts/run-tests build-tsan -L unit

# Idle resident memory of the console with four subtitle windows, under the tests' display: this
# build's console, after BASE (another build's console binary) when given, in one run, REPEAT times.
REPEAT ?= 1
bench-idle-rss: build
	@scripts/run-tests --run $(BUILD_DIR)/bench/console_idle_rss --repeat $(REPEAT) $(BASE) $(BUILD_DIR)/orvanta

# The real console replaying a talk under the tests' display on software GL, this build's console
# and BASE (another build's console binary) when given, taking turns: the first frame (median and
# slowest of STARTS starts against a bare toolkit window's), then REPEAT rounds (3 unless given)
# of three consoles: four subtitle windows (idle, the meter, a talk of SENTENCES sentences and a
# stall of the translator), thirteen windows (twelve languages) and four windows at text size 72
# (a talk each: CPU a sentence, presents and pixels per second, threads created; medians), then a
# fast speaker of FAST sentences at 0.48 s and 0.32 s a sentence (every sentence shown, the last
# one's delay in each window; FAST=0 leaves it out), then a talk of LONG sentences (CPU per
# sentence of its last tenth against a fresh console's first tenth spoken beside it; LONG=0 leaves
# it out). The last table sets each figure beside the base's.
SENTENCES ?= 30
STARTS ?= 9
FAST ?= 120
LONG ?= 1500
bench-talk: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target orvanta console_talk kit_bare_window
	@scripts/run-tests --run $(BUILD_DIR)/bench/console_talk --sentences $(SENTENCES) --repeat $(if $(filter command line environment,$(origin REPEAT)),$(REPEAT),3) \
	  --starts $(STARTS) --fast $(FAST) --long $(LONG) $(BUILD_DIR)/orvanta $(BASE)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
