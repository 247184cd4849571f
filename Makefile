# Thin front end over CMake. `make demo` and `make test` set up everything they need.
JOBS    ?= $(shell nproc)
RELEASE := build
ASAN    := build-asan
FUZZ    := build-fuzz
TSAN    := build-tsan
AARCH64 := build-aarch64
OUT     ?= out
PREFIX  ?= /usr/local

# The product alone (no test tools), and the developers' build with the tests
# and the benchmarks; both in $(RELEASE), each configure switching it over.
PRODUCT := -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKEL_BUILD_BENCHMARKS=OFF
TESTED  := -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKEL_BUILD_BENCHMARKS=ON

.PHONY: all deps deps-test deps-bench build demo install test test-release test-asan \
        test-fuzz test-tsan test-aarch64 bench clean

all: build

deps:
	@scripts/install-deps.sh demo

deps-test:
	@scripts/install-deps.sh test

deps-bench:
	@scripts/install-deps.sh test bench

build: deps-test
	cmake -S . -B $(RELEASE) $(TESTED)
	cmake --build $(RELEASE) -j $(JOBS)

# Installs, configures and builds quietly (the log goes to a file, named when a
# step fails), then runs the demo.
demo:
	@scripts/demo.sh $(RELEASE) $(OUT) $(JOBS)

# The prefix is fixed when the build is configured, so that the library folder is
# the one the prefix has (Debian's multiarch folder under /usr).
install: deps
	cmake -S . -B $(RELEASE) $(PRODUCT) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE)

# Every test build; each test-* target installs what it needs.
test: test-release test-asan test-fuzz test-tsan test-aarch64

# The benchmarks are built (not run) so that they keep compiling.
test-release: deps-test
	cmake -S . -B $(RELEASE) $(TESTED)
	cmake --build $(RELEASE) -j $(JOBS)
	cmake --build $(RELEASE) -j $(JOBS) --target kel_benchmarks
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) -LE fuzz

test-asan: deps-test
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -LE fuzz

test-fuzz: deps-test
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ) -j $(JOBS) --target kel_fuzzers
	ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS) -L fuzz

# Only the tests of threads (label "threads") are built and run here.
test-tsan: deps-test
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_TSAN=ON
	cmake --build $(TSAN) -j $(JOBS) --target kel_thread_tests
	ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -L threads

# The engines and their tests cross-built for 64-bit ARM and run under qemu-user on
# emulated CPUs with NEON only and with SVE of several vector lengths.
test-aarch64: deps
	@scripts/install-aarch64-deps.sh
	cmake -S . -B $(AARCH64) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
	cmake --build $(AARCH64) -j $(JOBS)
	scripts/test-aarch64.sh $(AARCH64) $(JOBS)

# Installs the peers that the benchmarks time beside the engines, then runs them.
bench: deps-bench
	cmake -S . -B $(RELEASE) $(TESTED)
	cmake --build $(RELEASE) -j $(JOBS) --target kel_benchmarks
	@for b in $(RELEASE)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(RELEASE) $(ASAN) $(FUZZ) $(TSAN) $(AARCH64) $(OUT)
