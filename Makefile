# The two everyday commands: `make run` starts Parlix, `make test` runs every
# test. Each installs what is missing for its own use first: `make run` only
# what building and running need, `make test` also the test tools, `make bench`
# also the benchmarks' tools (scripts/install-deps.sh run|test|bench).
.PHONY: deps test-deps bench-deps windows-deps run run-terminal build release windows test asan fuzz bench format format-check tidy clean

JOBS ?= $(shell nproc)

deps:
	@bash scripts/install-deps.sh run

test-deps:
	@bash scripts/install-deps.sh test

bench-deps:
	@bash scripts/install-deps.sh bench

windows-deps:
	@bash scripts/install-deps.sh windows

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build: test-deps
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

# The Windows program, cross-compiled with mingw-w64, packed with what it needs
# to run (it links its runtime in, so parlix.exe alone) into
# build/parlix-<version>-windows-x86_64.zip.
VERSION = $(shell awk '$$2 == "VERSION" {print $$3; exit}' CMakeLists.txt)
WINDOWS_ZIP = build/parlix-$(VERSION)-windows-x86_64.zip
windows: windows-deps
	@cmake --preset windows-release >/dev/null
	@cmake --build --preset windows-release -j $(JOBS)
	@rm -f $(WINDOWS_ZIP)
	@cd build/windows-release/src && zip -q -X ../../../$(WINDOWS_ZIP) parlix.exe
	@zip -sf $(WINDOWS_ZIP)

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
