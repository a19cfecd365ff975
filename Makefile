# The everyday commands: `make run` starts Parlix; the tests come in three
# tiers, each one command:
#   make check   the edit-build-test loop, no root: format check, debug build,
#                unit and layer tests, the page and window UI script tests, the
#                fuzz targets replayed over their seeds
#   make test    check, plus the end-to-end tests (private network namespace),
#                the window tests under Xvfb and the Chromium page tests (root)
#   make ci      test, plus clang-tidy, the sanitizer build and its tests,
#                fuzzing, the Windows build and its tests under Wine
# Each installs what is missing for its own use first
# (scripts/install-deps.sh run|check|test|ci|tidy|bench|windows).
.PHONY: deps check-deps test-deps ci-deps bench-deps windows-deps run run-terminal build release windows check test ci asan fuzz bench format format-check tidy clean

JOBS ?= $(shell nproc)

deps:
	@bash scripts/install-deps.sh run

check-deps:
	@bash scripts/install-deps.sh check

test-deps:
	@bash scripts/install-deps.sh test

ci-deps:
	@bash scripts/install-deps.sh ci

bench-deps:
	@bash scripts/install-deps.sh bench

windows-deps:
	@bash scripts/install-deps.sh windows

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

build: check-deps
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

check: check-deps
	@bash scripts/run-tests.sh check

test: test-deps
	@bash scripts/run-tests.sh test

ci: ci-deps
	@bash scripts/run-tests.sh ci

# The unit and end-to-end tests under AddressSanitizer and UBSan (the window
# tests are left out; scripts/run-tests.sh says why).
asan: ci-deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS) -LE desktop

fuzz: ci-deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

bench: bench-deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@bash bench/run-all.sh

format: check-deps
	@bash scripts/format.sh

format-check: check-deps
	@bash scripts/format.sh --check

# clang-tidy on the sources that differ from main; `make tidy ALL=1` on all of
# src/.
tidy: build
	@bash scripts/install-deps.sh tidy
	@bash scripts/tidy.sh $(if $(ALL),--all)

clean:
	rm -rf build
