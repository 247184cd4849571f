# Thin front end over CMake. `make demo` and `make test` set up everything they need.
JOBS    ?= $(shell nproc)
RELEASE := build
ASAN    := build-asan
FUZZ    := build-fuzz
AARCH64 := build-aarch64
OUT     ?= out
PREFIX  ?= /usr/local

.PHONY: all deps build demo install test test-release test-asan test-fuzz test-aarch64 bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

demo: build
	$(RELEASE)/kelhost examples/demo.lua examples/data/astronaut.png $(OUT)

# The prefix is fixed when the build is configured, so that the library folder is
# the one the prefix has (Debian's multiarch folder under /usr).
install: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE)

test: test-release test-asan test-fuzz test-aarch64

# The benchmarks are built (not run) so that they keep compiling.
test-release: build
	cmake --build $(RELEASE) -j $(JOBS) --target kel_benchmarks
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) -LE fuzz

test-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) -LE fuzz

test-fuzz: deps
	cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ) -j $(JOBS) --target kel_fuzzers
	ctest --test-dir $(FUZZ) --output-on-failure -j $(JOBS) -L fuzz

# The engines and their tests cross-built for 64-bit ARM and run under qemu-user on
# emulated CPUs with NEON only and with SVE of several vector lengths.
test-aarch64: deps
	@scripts/install-aarch64-deps.sh
	cmake -S . -B $(AARCH64) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake
	cmake --build $(AARCH64) -j $(JOBS)
	scripts/test-aarch64.sh $(AARCH64) $(JOBS)

bench: build
	cmake --build $(RELEASE) -j $(JOBS) --target kel_benchmarks
	@for b in $(RELEASE)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(RELEASE) $(ASAN) $(FUZZ) $(AARCH64) $(OUT)
