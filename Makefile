# Front door. `make run` and `make test` work from a fresh Debian 12 machine: they install
# what is missing (scripts/setup.sh), build the page and the program, then run or test.

BUILD      ?= build
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DORVO_WERROR=ON
endif

APP    := $(BUILD)/src/shell/orvo-support-app
BRIDGE := $(BUILD)/src/orvo-bridge

.PHONY: all setup ui build compile run demo test test-cpp test-ui test-e2e bench package fuzz soak docs-screenshots clean

all: build

# Installs what is missing (Debian packages, npm packages). Only the front-door targets
# below run it; the inner-loop targets (compile, test-cpp, ui) assume it has run once.
setup:
	@scripts/setup.sh

# The page's static files (ui/dist), embedded into the program by the C++ build. Rebuilt
# only when something under ui/ changed (its tests, ui/tests, are not part of the page), so
# an unchanged page is not re-embedded and the program not relinked.
UI_STAMP   := ui/dist/index.html
UI_SOURCES := $(shell find ui \( -path ui/node_modules -o -path ui/dist -o -path ui/tests \) -prune -o -type f -print 2>/dev/null)

$(UI_STAMP): $(UI_SOURCES)
	npm --prefix ui run build
	@touch $@

ui: $(UI_STAMP)

# The program from what is there, without the installation step. CMake is configured on
# the first build and whenever CMAKE_ARGS are given; afterwards Ninja re-runs it itself
# when a CMakeLists.txt changes.
compile: $(UI_STAMP)
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(strip $(CMAKE_ARGS))" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS); fi
	cmake --build $(BUILD)

# Front door: installs what is missing, then builds.
build: setup
	@$(MAKE) --no-print-directory compile

run: build
	@scripts/run.sh $(APP)

demo: build
	@scripts/demo.sh $(APP)

test: build
	@scripts/test.sh $(BUILD)

# Inner loop: rebuilds what changed and runs the C++ suites, two per processor at a time: most
# of them wait on the simulated device or a time limit rather than compute
# (`ctest -L device` / `-LE device`: only the suites with / without the simulated device).
CTEST_JOBS ?= $(shell echo $$(( 2 * $$(nproc) )))
test-cpp: compile
	ctest --test-dir $(BUILD) --output-on-failure -j$(CTEST_JOBS)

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
