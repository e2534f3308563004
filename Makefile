# Front door. `make run` and `make test` work from a fresh Debian 12 machine: they install
# what is missing (scripts/setup.sh), build the page and the program, then run or test.

BUILD      ?= build
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DORVO_WERROR=ON
endif

APP    := $(BUILD)/src/shell/orvo-support-app
BRIDGE := $(BUILD)/src/orvo-bridge

.PHONY: all setup ui build run demo test test-cpp test-ui test-e2e bench package fuzz soak docs-screenshots clean

all: build

setup:
	@scripts/setup.sh

# The page's static files (ui/dist), embedded into the program by the C++ build.
ui: setup
	@if [ -f ui/package.json ]; then npm --prefix ui run build; fi

build: ui
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD)

run: build
	@scripts/run.sh $(APP)

demo: build
	@scripts/demo.sh $(APP)

test: build
	@scripts/test.sh $(BUILD)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure

test-ui: setup
	npm --prefix ui test
	npm --prefix ui run check

test-e2e: build
	@scripts/test-e2e.sh $(BUILD)

bench: build
	@bench/run.sh $(BUILD)

# Debian package of the program (build/orvo-support-app_0.1.0_amd64.deb).
package: build
	cd $(BUILD) && cpack -G DEB

# Longer reliability runs than make test's: each fuzz target for 5 minutes; the soak loop.
fuzz: setup
	fuzz/run.sh 300

soak: build
	@scripts/soak.sh $(BUILD)

# The README's pictures of each screen, taken from the real window (docs/*.png).
docs-screenshots: build
	@scripts/docs-screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD) ui/dist
