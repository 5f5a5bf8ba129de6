# make test   - install what is missing, build with ASan and UBSan, run every test
# make demo   - install what is missing, build, start the development service, run the demo
# make bench  - build optimised and run the benchmarks
JOBS ?= $(shell nproc)
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: test setup build-asan configure-release build-release bench demo clean

setup:
	scripts/setup

build-asan: setup
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=OFF
	cmake --build build/asan -j $(JOBS)

test: build-asan
	cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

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

clean:
	rm -rf build
