# The two everyday commands: `make run` starts Parlix, `make test` runs every
# test. Both install what is missing first.
.PHONY: deps run run-terminal build release test asan fuzz bench format format-check tidy clean

JOBS ?= $(shell nproc)

deps:
	@bash scripts/install-deps.sh

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build: deps
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

run: release
	./build/release/src/parlix

run-terminal: release
	./build/release/src/parlix --no-window

test: deps
	@bash scripts/run-tests.sh

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS) -LE desktop

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

bench: release
	@bash bench/run-all.sh

format:
	@bash scripts/format.sh

format-check:
	@bash scripts/format.sh --check

tidy: build
	@run-clang-tidy -p build/debug -quiet 'src/.*' || clang-tidy -p build/debug $$(git ls-files 'src/*.cpp')

clean:
	rm -rf build
