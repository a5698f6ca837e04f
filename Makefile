# Front for CMake. `make test` builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then lets each fuzz target search briefly from its seed corpus; `make fuzz` runs the fuzz
# targets for FUZZ_SECONDS each; `make run` builds an optimised program and starts it. All install
# what they need.
JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
# The fuzz targets: the core alone, built by clang with libFuzzer (tests/fuzz).
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 600
RUN_DIR ?= build/release
CMAKE_GENERATOR ?= Ninja
# ccache hashes paths relative to the checkout, so another clone of the tree (CI's, a second
# work tree) reuses what this one compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: deps test-deps configure-test build-test build-fuzz test fuzz bench run clean

deps:
	scripts/install-deps.sh build

test-deps:
	scripts/install-deps.sh test

$(TEST_DIR)/CMakeCache.txt:
	cmake -S . -B $(TEST_DIR) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DHALVERO_SANITIZE=ON -DHALVERO_TEST_HOOKS=ON

configure-test: $(TEST_DIR)/CMakeCache.txt

build-test: test-deps configure-test
	cmake --build $(TEST_DIR) -j $(JOBS)

$(FUZZ_DIR)/CMakeCache.txt:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G $(CMAKE_GENERATOR) -DHALVERO_FUZZ=ON

build-fuzz: test-deps $(FUZZ_DIR)/CMakeCache.txt
	cmake --build $(FUZZ_DIR) -j $(JOBS)

test: build-test build-fuzz
	ctest --test-dir $(TEST_DIR) -j $(JOBS) --output-on-failure
	ctest --test-dir $(FUZZ_DIR) -j $(JOBS) --output-on-failure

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
