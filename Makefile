# Front for CMake. `make test` builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then lets each fuzz target search briefly from its seed corpus; `make fuzz` runs the fuzz
# targets for FUZZ_SECONDS each; `make run` builds an optimised program and starts it. All install
# what they need.
JOBS ?= $(shell nproc)
# Most tests wait on their peers rather than compute, so CTest runs twice as many at once as there
# are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
TEST_DIR ?= build/test
# The fuzz targets: the core alone, built by clang with libFuzzer (tests/fuzz).
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 600
# How long each fuzz target searches in `make test`: the search as a whole takes about the same
# time on any machine (20 s a target on 8 cores, 5 s on 2), so a small machine is not slower there.
FUZZ_TEST_SECONDS ?= $(shell echo $$(( $(JOBS) * 20 / 8 > 5 ? $(JOBS) * 20 / 8 : 5 )))
RUN_DIR ?= build/release
CMAKE_GENERATOR ?= Ninja
# ccache hashes paths relative to the checkout, so another clone of the tree (CI's, a second
# work tree) reuses what this one compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# Each step's time goes to $HALVERO_STEP_TIMES when it is set (.ci/run prints them at its end).
TIMED := scripts/timed.sh

.PHONY: deps test-deps configure-test build-test build-fuzz test fuzz bench run clean

deps:
	scripts/install-deps.sh build

test-deps:
	$(TIMED) install scripts/install-deps.sh test

$(TEST_DIR)/CMakeCache.txt:
	$(TIMED) configure cmake -S . -B $(TEST_DIR) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DHALVERO_SANITIZE=ON \
	  -DHALVERO_TEST_HOOKS=ON -DHALVERO_UNITY=ON

configure-test: $(TEST_DIR)/CMakeCache.txt

build-test: test-deps configure-test
	$(TIMED) "build tests" cmake --build $(TEST_DIR) -j $(JOBS)

$(FUZZ_DIR)/CMakeCache.txt:
	CC=clang-14 CXX=clang++-14 $(TIMED) "configure fuzz" cmake -S . -B $(FUZZ_DIR) -G $(CMAKE_GENERATOR) \
	  -DHALVERO_FUZZ=ON -DHALVERO_UNITY=ON

build-fuzz: test-deps $(FUZZ_DIR)/CMakeCache.txt
	$(TIMED) "build fuzz" cmake --build $(FUZZ_DIR) -j $(JOBS)

test: build-test build-fuzz
	$(TIMED) tests ctest --test-dir $(TEST_DIR) -j $(TEST_JOBS) --output-on-failure
	HALVERO_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) $(TIMED) fuzz ctest --test-dir $(FUZZ_DIR) -j $(JOBS) --output-on-failure

fuzz: build-fuzz
	scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

$(RUN_DIR)/CMakeCache.txt:
	cmake -S . -B $(RUN_DIR) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DHALVERO_TESTS=ON

bench: test-deps $(RUN_DIR)/CMakeCache.txt
	cmake --build $(RUN_DIR) -j $(JOBS)
	bench/run.sh $(RUN_DIR)

run: deps $(RUN_DIR)/CMakeCache.txt
	cmake --build $(RUN_DIR) -j $(JOBS)
	$(RUN_DIR)/app/halvero $(ARGS)

clean:
	rm -rf build
