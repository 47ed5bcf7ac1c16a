# The two set-up commands (see README.md): `make run` and `make test`. Also `make check`,
# `make lint`, `make bench`, `make soak`, `make fuzz`, `make package`.
BUILD_DIR ?= build
# `make run` has a tree of its own (Release, no tests or benchmarks), and so have `make bench`
# and `make soak` (Release with the benchmarks and the soak program), so that switching between
# any of them and `make check` rebuilds nothing of the others.
RUN_DIR ?= build-run
RELEASE_DIR ?= build-release
# `make lint`'s tree: configured only, never built.
LINT_DIR ?= build-lint
# `make package` too: no tests, so it needs only the run packages and the packaging tools.
PACKAGE_DIR ?= build-package
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test check lint bench fuzz soak package build build-release bootstrap clean

# Every package any target needs; each target below installs only its own sets.
bootstrap:
	./scripts/bootstrap

# The benchmarks measure the bridge as it runs, so this tree has no loop-affinity checks.
build-release:
	./scripts/bootstrap test bench
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=OFF -DQUORVEL_BENCH=ON \
	  -DQUORVEL_LOOP_CHECKS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build:
	./scripts/bootstrap test fuzz
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON -DQUORVEL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run:
	./scripts/bootstrap run
	cmake -S . -B $(RUN_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(RUN_DIR) -j $(JOBS)
	./$(RUN_DIR)/quorvel-bridge --probe

# The developer's quick tier: the build and the plain suite. Most tests wait on a child bridge or
# a timer, so the suite runs twice as many at once as there are jobs.
check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $$(( $(JOBS) * 2 )) --timeout 300

# clang-tidy with the root .clang-tidy over src/ and tools/; any finding fails, named by file and
# line (scripts/lint).
lint:
	./scripts/bootstrap lint
	JOBS=$(JOBS) ./scripts/lint $(LINT_DIR)

# The whole gate: the plain suite, then clang-tidy, then the sanitizer builds of the suite, then
# a short run of each fuzz target, then the Debian package.
test: check lint
	./scripts/sanitizer-tests
	./scripts/fuzz smoke
	./scripts/bootstrap package
	./scripts/package-check $(BUILD_DIR)

bench: build-release
	./bench/run $(RELEASE_DIR)

# FUZZ_SECONDS per target (default in scripts/fuzz).
fuzz:
	./scripts/bootstrap fuzz
	./scripts/fuzz $(FUZZ_SECONDS)

soak: build-release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target quorvel-soak
	./scripts/soak $(RELEASE_DIR)

# $(PACKAGE_DIR)/quorvel-bridge_<version>_<arch>.deb and its -dbgsym .ddeb (RelWithDebInfo: the
# debug information is split off into the latter).
package:
	./scripts/bootstrap package
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_DIR) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD_DIR) $(RUN_DIR) $(RELEASE_DIR) $(LINT_DIR) $(PACKAGE_DIR) build-asan build-tsan build-fuzz
