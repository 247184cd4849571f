#!/usr/bin/env bash
# Runs the engines' tests of the aarch64 cross build under qemu-user, once for each
# emulated CPU below, and prints for each CPU the Highway targets it runs and what
# each test program reported. The engines' tests compare every target that the
# CPU runs with their references; test_emulated_cpu checks that the CPU is the one
# its name says. The long programs run in shards (GoogleTest's own sharding), so
# that the runs share the jobs evenly.
#
#   scripts/test-aarch64.sh BUILD_DIR [JOBS]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [JOBS]}
jobs=${2:-$(nproc)}
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
if [ -z "$qemu" ]; then
  echo "qemu-aarch64 not found (scripts/install-aarch64-deps.sh installs it)" >&2
  exit 1
fi

# name | qemu -cpu | SVE vector length in bits (0: none) | the target dispatch picks.
# qemu-user starts programs at 512 bits unless told otherwise, whatever the largest
# length allowed; sve-default-vector-length=-1 starts them at the largest.
cpus=(
  "NEON only|max,sve=off|0|NEON"
  "SVE2 at 128 bits|max,sve128=on,sve-default-vector-length=-1|128|SVE2_128"
  "SVE2 at 256 bits|max,sve256=on,sve-default-vector-length=-1|256|SVE_256"
  "SVE2 at 512 bits|max,sve512=on,sve-default-vector-length=-1|512|SVE2"
  "SVE2 at 2048 bits|max,sve2048=on,sve-default-vector-length=-1|2048|SVE2"
  "SVE without SVE2 at 512 bits|a64fx|512|SVE"
)
# program:shards, longest first.
programs=(test_palette:4 test_image_transform:4 test_emulated_cpu:1)
# The CPUs with wider or more targets take longer; NEON alone is the quickest.
order=(1 2 4 3 5 0)

logs=$build/qemu-logs
rm -rf "$logs"
mkdir -p "$logs"

# Runs one shard of a program on one CPU; its output goes to a log, its exit status
# and time to a file.
run_one() {
  local index=$1 program=$2 shard=$3 shards=$4 cpu=$5 bits=$6 best=$7
  local args=(--gtest_brief=1)
  if [ "$program" = test_emulated_cpu ]; then
    args+=(--sve-bits="$bits" --best-target="$best")
  fi
  local rc=0 began=$SECONDS
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    timeout 1200 "$qemu" -cpu "$cpu" "$build/tests/$program" "${args[@]}" \
    >"$logs/$index.$program.$shard.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - began))" >"$logs/$index.$program.$shard.rc"
}

start=$SECONDS
running=0
runs=0
for entry in "${programs[@]}"; do
  program=${entry%:*} shards=${entry#*:}
  for i in "${order[@]}"; do
    IFS='|' read -r _ cpu bits best <<<"${cpus[i]}"
    for ((shard = 0; shard < shards; ++shard)); do
      run_one "$i" "$program" "$shard" "$shards" "$cpu" "$bits" "$best" &
      ((++runs))
      if ((++running >= jobs)); then
        wait -n || true
        running=$((running - 1))
      fi
    done
  done
done
wait
elapsed=$((SECONDS - start))

# For each CPU and program: passed or failed, the tests run and the emulated time
# summed over the shards, then what the program printed (once each line); all of
# a failed program's output.
failed=0 programs_passed=0 programs_failed=0
for i in "${!cpus[@]}"; do
  IFS='|' read -r name cpu bits best <<<"${cpus[i]}"
  echo "== aarch64, $name: qemu-aarch64 -cpu $cpu; dispatch runs $best"
  for entry in "${programs[@]}"; do
    program=${entry%:*} shards=${entry#*:}
    status=passed seconds=0 tests=0
    for ((shard = 0; shard < shards; ++shard)); do
      read -r rc took <"$logs/$i.$program.$shard.rc"
      seconds=$((seconds + took))
      if [ "$rc" != 0 ]; then
        status="FAILED (exit status $rc, shard $shard of $shards)"
      fi
      passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$logs/$i.$program.$shard.log")
      tests=$((tests + ${passed:-0}))
    done
    shard_logs=()
    for ((shard = 0; shard < shards; ++shard)); do
      shard_logs+=("$logs/$i.$program.$shard.log")
    done
    if [ "$status" = passed ]; then
      ((++programs_passed))
      echo "   $program: passed, $tests tests, $seconds s"
      grep -h -v -e '^\[==========\]' -e '^\[  PASSED  \]' -e '^Running main()' -e '^$' \
        "${shard_logs[@]}" | awk '!seen[$0]++' | sed 's/^/     /' || true
    else
      failed=1
      ((++programs_failed))
      echo "   $program: $status"
      cat "${shard_logs[@]}" | sed 's/^/     /'
    fi
  done
done
echo "aarch64: $runs runs in $elapsed s with $jobs jobs, logs in $logs"
# The closing line of a test runner: programs that passed and failed, each counted once a CPU.
echo "aarch64: $programs_passed passed, $programs_failed failed"
exit "$failed"
