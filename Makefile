# Quick start: `make run` builds tonexlat and converts the bundled example;
# `make test` builds and runs every test, also under the sanitizers.
BUILD := build
ASAN_BUILD := build/asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONEXLAT_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@echo "== tonexlat examples/demo.mid $(BUILD)/demo.mus"
	@$(BUILD)/tonexlat examples/demo.mid $(BUILD)/demo.mus 2>&1; echo "== exit status $$?"
	@sh examples/show-mus.sh $(BUILD)/demo.mus

test: build
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTONEXLAT_SANITIZE=ON -DTONEXLAT_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
