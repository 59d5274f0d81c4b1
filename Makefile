# The two commands of the README: `make run` and `make test`. Each installs
# only what it needs (scripts/install-deps): the window's build packages for
# `make run`, everything for `make test`.
JOBS ?= $(shell nproc)

.PHONY: run build test bench deps clean install uninstall

# Everything any command here needs.
deps:
	@scripts/install-deps test

build:
	@scripts/install-deps run
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVLO_TESTS=OFF -DTAVLO_BENCH=OFF
	cmake --build build/release -j $(JOBS) --target tavlo

# Opens the window (it needs a display).
run: build
	build/release/tavlo

# The release build installed under PREFIX (DESTDIR honoured), and its
# removal by the list the install wrote (build/release/install_manifest.txt).
PREFIX ?= /usr/local
install: build
	cmake --build build/release -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" scripts/uninstall build/release/install_manifest.txt

test:
	@scripts/install-deps test
	cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug
	cmake --build build/debug -j $(JOBS)
	cd build/debug && ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps bench
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVLO_TESTS=OFF -DTAVLO_BENCH=ON
	cmake --build build/release -j $(JOBS)
	@for b in $$(cat build/release/bench/benchmarks.txt); do echo "== $$b"; $$b; done

clean:
	rm -rf build
