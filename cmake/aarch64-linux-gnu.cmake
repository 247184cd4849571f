# Cross build for 64-bit ARM Linux with Debian's cross compiler and the arm64
# packages of Highway and GoogleTest (scripts/install-aarch64-deps.sh installs
# them). Programs run under qemu-user; `make test-aarch64` runs the engines'
# tests on several emulated CPUs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Packages come from Debian's multiarch folders (/usr/lib/aarch64-linux-gnu);
# programs that run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Used to list the tests of a GoogleTest program while building.
find_program(KEL_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KEL_QEMU_AARCH64})
