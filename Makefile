# Two commands matter: `make run` and `make test`. Each installs what it needs first.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
WINDOWS_DIR ?= build-windows
JOBS ?= $(shell nproc)

.PHONY: deps frontend build build-asan windows run test demo fuzz bench clean

# Targets that run as root (namespaces, the test server) leave what they wrote in the checkout
# to its owner, whatever the outcome, so that the owner can build and run again afterwards.
define then_hand_back
	@status=0; $(1) || status=$$?; bash scripts/hand-back.sh; exit $$status
endef

deps:
	@bash scripts/install-deps.sh

frontend: deps
	@bash scripts/build-frontend.sh

build: frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKESTRAVA_SANITIZE=ON \
	  -DKESTRAVA_GTK_SHELL=OFF >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)

# The Windows programs, cross-built with mingw-w64 (third-party libraries cached outside the
# checkout by scripts/windows-deps.sh); their tests run under Wine.
windows: frontend
	@bash scripts/build-windows.sh $(WINDOWS_DIR)

run: build
	@bash scripts/run-manager.sh $(BUILD_DIR)

# The window with a throw-away test VPS and distribution service beside it (needs root and a display).
demo:
	$(call then_hand_back,$(MAKE) --no-print-directory build && bash scripts/demo.sh $(BUILD_DIR))

test:
	$(call then_hand_back,$(MAKE) --no-print-directory build build-asan && bash scripts/run-tests.sh $(BUILD_DIR) $(ASAN_DIR))

# Every fuzzing harness for FUZZ_SECONDS each (make test runs them for a few seconds only).
FUZZ_SECONDS ?= 600
fuzz:
	$(call then_hand_back,$(MAKE) --no-print-directory deps && bash scripts/fuzz.sh $(FUZZ_SECONDS))

# Every benchmark in bench/, one Markdown report in test-artifacts/bench/report.md.
bench:
	$(call then_hand_back,$(MAKE) --no-print-directory build && bash scripts/bench.sh)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(WINDOWS_DIR)
