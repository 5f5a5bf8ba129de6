# make test   - install what is missing, build with ASan and UBSan, run every test
# make demo   - install what is missing, build, start the development service, run the demo
# make bench  - build optimised and run the benchmarks
# make tsan   - build with ThreadSanitizer and run every test
# make bench-smoke - run every benchmark once on a tiny size in the test build (CI)
# make fuzz   - build the fuzz targets with clang and run each for a few minutes (FUZZ_SECONDS)
JOBS ?= $(shell nproc)
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja") \
  $(shell command -v ccache >/dev/null 2>&1 && \
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache")

.PHONY: test setup build-asan build-tsan tsan build-fuzz fuzz fuzz-ci configure-release \
  build-release bench bench-smoke demo clean

setup:
	scripts/setup

build-asan: setup
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=ON
	cmake --build build/asan -j $(JOBS)

test: build-asan
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

build-tsan: setup
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKIV_TSAN=ON -DKIV_BUILD_BENCH=OFF
	cmake --build build/tsan -j $(JOBS)

tsan: build-tsan
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

FUZZ_SECONDS ?= 180

# Fuzzing needs clang's libFuzzer; the rest of the build stays with g++.
build-fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DKIV_BUILD_FUZZ=ON -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_EXAMPLES=OFF
	cmake --build build/fuzz -j $(JOBS)

fuzz: build-fuzz
	scripts/fuzz build/fuzz $(FUZZ_SECONDS) $(JOBS)

# Each target briefly, from its checked-in seeds: what CI runs.
fuzz-ci: build-fuzz
	scripts/fuzz build/fuzz 10 $(JOBS)

configure-release: setup
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF

build-release: configure-release
	cmake --build build/release -j $(JOBS)

# The demo alone: the library and examples/demo.cc, not the benchmarks.
demo: configure-release
	cmake --build build/release -j $(JOBS) --target demo
	scripts/demo

bench: build-release
	for b in build/release/*_bench; do [ -x "$$b" ] && "$$b"; done

# The benchmarks are built with the tests (sanitizers on), so that one that no longer
# builds or runs fails CI; their figures mean nothing here.
bench-smoke: build-asan
	set -e; for b in build/asan/*_bench; do \
	  echo "== $$b (tiny)"; \
	  out=$$(KIV_BENCH_TINY=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1 "$$b" --benchmark_min_time=0.01 2>&1); \
	  echo "$$out"; \
	  if echo "$$out" | grep -q "ERROR OCCURRED"; then echo "$$b reported an error"; exit 1; fi; \
	done

clean:
	rm -rf build
