# The two set-up commands (see README.md): `make run` and `make test`. Also `make bench`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test bench fuzz soak build build-release bootstrap clean

bootstrap:
	./scripts/bootstrap

build-release: bootstrap
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

build: bootstrap
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build-release
	./$(BUILD_DIR)/quorvel-bridge --probe

# The plain suite, then the sanitizer builds of it, then a short run of each fuzz target.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300
	./scripts/sanitizer-tests
	./scripts/fuzz smoke

bench: build-release
	./bench/run $(BUILD_DIR)

# FUZZ_SECONDS per target (default in scripts/fuzz).
fuzz: bootstrap
	./scripts/fuzz $(FUZZ_SECONDS)

soak: build-release
	./scripts/soak $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
