# The kit's two commands: `make run` (the terminal against the simulated
# board) and `make test` (every test, through ctest).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: all run test deps configure build bench test-sanitize clean

all: build

deps:
	@scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DBOARDKIT_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@mkdir -p run && cp -n wexlink.ini run/ 2>/dev/null || true
	@cd run && ../$(BUILD)/wexlink $(ARGS)

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

bench:
	@scripts/deps.sh
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-release -j $(JOBS) --target boardkit_bench
	@build-release/boardkit_bench

clean:
	rm -rf $(BUILD) build-release build-sanitize
