# Two commands matter: `make run` and `make test`. Each installs what it needs first, and only
# that: scripts/install-deps.sh names the package set of each target.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
WINDOWS_DIR ?= build-windows
PACKAGE_DIR ?= $(BUILD_DIR)/package
DIST_DIR ?= dist
JOBS ?= $(shell nproc)

.PHONY: deps deps-test deps-windows deps-package frontend build build-asan windows run test demo \
  fuzz bench package installer dist clean check api

# Targets that run as root (namespaces, the test server) leave what they wrote in the checkout
# to its owner, whatever the outcome, so that the owner can build and run again afterwards.
define then_hand_back
	@status=0; $(1) || status=$$?; bash scripts/hand-back.sh; exit $$status
endef

deps:
	@bash scripts/install-deps.sh build

deps-test:
	@bash scripts/install-deps.sh test

deps-windows:
	@bash scripts/install-deps.sh windows

deps-package:
	@bash scripts/install-deps.sh package

frontend: deps
	@bash scripts/build-frontend.sh

build: frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps-test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKESTRAVA_SANITIZE=ON \
	  -DKESTRAVA_GTK_SHELL=OFF >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)

# The Windows programs, cross-built with mingw-w64 (third-party libraries cached outside the
# checkout by scripts/windows-deps.sh); their tests run under Wine.
windows: deps-windows frontend
	@bash scripts/build-windows.sh $(WINDOWS_DIR)

run: build
	@bash scripts/run-manager.sh $(BUILD_DIR)

# The window with a throw-away test VPS and distribution service beside it (needs root and a display).
demo:
	$(call then_hand_back,$(MAKE) --no-print-directory deps-test build && bash scripts/demo.sh $(BUILD_DIR))

# The test set first: the build then configures the tests and the test world beside the programs.
test:
	$(call then_hand_back,$(MAKE) --no-print-directory deps-test build build-asan && bash scripts/run-tests.sh $(BUILD_DIR) $(ASAN_DIR))

# The quick loop while developing: unit tests, the page's unit tests, clang-tidy on changed files.
check:
	$(call then_hand_back,$(MAKE) --no-print-directory deps-test && bash scripts/check.sh $(BUILD_DIR))

# The page's method wrappers and record types, generated from the back end's method table
# (frontend/src/generated); run after changing a bound method or a record's field list.
api: frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrava-bridge
	@. scripts/node-env.sh && cd frontend && node scripts/generate-api.mjs $(abspath $(BUILD_DIR))/bin/kestrava-bridge

# Every fuzzing harness for FUZZ_SECONDS each (make test runs them for a few seconds only).
FUZZ_SECONDS ?= 600
fuzz:
	$(call then_hand_back,$(MAKE) --no-print-directory deps-test && bash scripts/fuzz.sh $(FUZZ_SECONDS))

# Every benchmark in bench/, one Markdown report in test-artifacts/bench/report.md.
bench:
	$(call then_hand_back,$(MAKE) --no-print-directory deps-test build && bash scripts/bench.sh)

# The Debian package kestrava-manager_<version>_amd64.deb (and its -dbgsym) in $(PACKAGE_DIR).
package: deps-package frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrava-manager
	@bash packaging/debian/build-deb.sh $(BUILD_DIR) $(PACKAGE_DIR)

# The Windows installer kestrava-manager-<version>-setup.exe in $(PACKAGE_DIR).
installer: deps-package deps-windows frontend
	@bash scripts/build-windows.sh $(WINDOWS_DIR) kestrava-manager
	@bash packaging/windows/build-installer.sh $(WINDOWS_DIR) $(PACKAGE_DIR)

# The release files: the .deb, the Windows installer and their SHA256SUMS in $(DIST_DIR)/.
dist: package installer
	@bash packaging/dist.sh $(PACKAGE_DIR) $(DIST_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(WINDOWS_DIR) $(DIST_DIR)
