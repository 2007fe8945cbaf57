# Tavrin: `make run` to try it, `make test` before every submission.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: all bootstrap build ui run demo test bench clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

# Release build of the core, the program and the interface; the program is ./build/tavrin and
# finds its interface in ./build/ui.
build: bootstrap
	@cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF >/dev/null
	@cmake --build build -j $(JOBS)
	@cd web && TAVRIN_UI_OUT=../build/ui npm run --silent build

run: build
	./build/tavrin $(ARGS)

demo: build
	@bash scripts/demo.sh

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, then every test: CTest,
# the interface's unit tests and the browser tests. Ends with "N passed, N failed".
test: bootstrap
	@bash scripts/run-tests.sh

bench: bootstrap
	@bash scripts/run-bench.sh

clean:
	rm -rf build build-test build-bench build-dev
