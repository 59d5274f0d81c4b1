# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: run build test bench deps clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVLO_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target tavlo

# Opens the window (it needs a display).
run: build
	build/release/tavlo

test: deps
	cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug
	cmake --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVLO_TESTS=OFF
	cmake --build build/release -j $(JOBS)
	@for b in $$(cat build/release/bench/benchmarks.txt); do echo "== $$b"; $$b; done

clean:
	rm -rf build
