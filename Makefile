# Front for CMake. `make test` builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test; `make run` builds an optimised program and starts it. Both install what they need.
JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
RUN_DIR ?= build/release
CMAKE_GENERATOR ?= Ninja
# ccache hashes paths relative to the checkout, so another clone of the tree (CI's, a second
# work tree) reuses what this one compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: deps test-deps configure-test build-test test bench run clean

deps:
	scripts/install-deps.sh build

test-deps:
	scripts/install-deps.sh test

$(TEST_DIR)/CMakeCache.txt:
	cmake -S . -B $(TEST_DIR) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DHALVERO_SANITIZE=ON -DHALVERO_TEST_HOOKS=ON

configure-test: $(TEST_DIR)/CMakeCache.txt

build-test: test-deps configure-test
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	ctest --test-dir $(TEST_DIR) -j $(JOBS) --output-on-failure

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
