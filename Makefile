# The two set-up commands of the README (`make test`, `make demo`) and a few helpers.
# Each installs what is missing, configures and builds before it does its work.

SHELL     := /bin/bash
BUILD    ?= build
JOBS     ?= $(shell nproc)
GENERATOR = -G Ninja
CMAKE_ARGS ?=
PREFIX   ?= /opt

.PHONY: all deps configure build test check-sanitize demo bench fuzz-build install clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The tests write only in temporary folders and the build tree: in a git checkout, the source
# tree's status must be the same after them as before.
test: build
	@before="$$(scripts/source-tree-state)"; \
	(cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900) || exit 1; \
	after="$$(scripts/source-tree-state)"; \
	if [ "$$before" != "$$after" ]; then \
	  echo "make test: the tests changed the source tree:"; \
	  diff <(echo "$$before") <(echo "$$after") | grep '^[<>]'; \
	  exit 1; \
	fi

# The whole suite once more, built with the address and undefined-behaviour sanitizers in its own
# build folder.
check-sanitize: deps
	@cmake -S . -B $(BUILD)-sanitize $(GENERATOR) -DTESMAR_SANITIZE=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	@cd $(BUILD)-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

# The application folder "$(PREFIX)/Tesmar Studio.app" (below $(DESTDIR) when it is given); the
# launcher built for it looks for the application there.
install: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

demo: build
	@bash scripts/demo $(BUILD)

bench: deps
	@cmake -S . -B $(BUILD)-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTESMAR_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@for r in bench/*/run; do [ -x "$$r" ] && "$$r" "$(CURDIR)/$(BUILD)-bench" || exit 1; done

fuzz-build: deps
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(BUILD)-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMAR_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-sanitize
