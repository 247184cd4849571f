#!/bin/bash
# The product configures without the test tools: with BUILD_TESTING and the
# benchmarks off, GoogleTest, Google Benchmark and lua5.1 are never looked for
# (they are made unfindable here), and no test program is in the build.  With
# the benchmarks on, they configure without the peers they may time (OpenCV).
#
#   product_alone_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2

fail() { echo "product test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON -DLUA51_INTERPRETER=LUA51_INTERPRETER-NOTFOUND
        -DCMAKE_PROGRAM_PATH=/nonexistent)
cmake -S "$source" -B "$work/product" -DBUILD_TESTING=OFF -DKEL_BUILD_BENCHMARKS=OFF \
  "${hidden[@]}" > "$work/product.log" 2>&1 || { cat "$work/product.log"; fail "configure"; }
targets=$(cmake --build "$work/product" --target help)
for t in kel_Transform kel_bitmap kel_log kelhost kelcancel kelhost_module install; do
  grep -q "\\.\\.\\. $t\$" <<<"$targets" || fail "no target $t"
done
! grep -E '\.\.\. (test_|bench_|kel_benchmarks)' <<<"$targets" || fail "test programs in the product"
[ ! -e "$work/product/CTestTestfile.cmake" ] || ! grep -q add_test "$work/product/CTestTestfile.cmake" ||
  fail "tests registered"

# The benchmarks without OpenCV: only Google Benchmark is needed.
cmake -S "$source" -B "$work/bench" -DBUILD_TESTING=OFF -DKEL_BUILD_BENCHMARKS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenCV=ON > "$work/bench.log" 2>&1 ||
  { cat "$work/bench.log"; fail "configure of the benchmarks without OpenCV"; }
echo "product test: passed"
