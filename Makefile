# The two everyday commands: `make run` starts Parlix, `make test` runs every
# test. Each installs what is missing for its own use first: `make run` only
# what building and running need, `make test` also the test tools, `make bench`
# also the benchmarks' tools (scripts/install-deps.sh run|test|bench).
.PHONY: deps test-deps bench-deps run run-terminal build release test asan fuzz bench format format-check tidy clean

JOBS ?= $(shell nproc)

deps:
	@bash scripts/install-deps.sh run

test-deps:
	@bash scripts/install-deps.sh test

bench-deps:
	@bash scripts/install-deps.sh bench

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build: test-deps
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

run: release
	./build/release/src/parlix

run-terminal: release
	./build/release/src/parlix --no-window

test: test-deps
	@bash scripts/run-tests.sh

# The unit and end-to-end tests under AddressSanitizer and UBSan (the window
# tests are left out; scripts/run-tests.sh says why).
asan: test-deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS) -LE desktop

fuzz: test-deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

bench: bench-deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@bash bench/run-all.sh

format: test-deps
	@bash scripts/format.sh

format-check: test-deps
	@bash scripts/format.sh --check

tidy: build
	@bash scripts/tidy.sh

clean:
	rm -rf build
