#!/usr/bin/env bash
# Runs the engines' tests of the aarch64 cross build under qemu-user, once for each
# emulated CPU below, and prints for each CPU the Highway targets it runs and what
# each test program reported. The geometry tests compare every target the CPU
# runs; the other programs run the best one, which differs from CPU to CPU.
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
# Longest first, so that the runs share the jobs evenly.
programs=(test_image_transform test_palette test_emulated_cpu)

logs=$build/qemu-logs
rm -rf "$logs"
mkdir -p "$logs"

# Runs one program on one CPU; its output goes to a log, its exit status to a file.
run_one() {
  local index=$1 program=$2 cpu=$3 bits=$4 best=$5
  local args=(--gtest_brief=1)
  if [ "$program" = test_emulated_cpu ]; then
    args+=(--sve-bits="$bits" --best-target="$best")
  fi
  local rc=0 began=$SECONDS
  timeout 1200 "$qemu" -cpu "$cpu" "$build/tests/$program" "${args[@]}" \
    >"$logs/$index.$program.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - began))" >"$logs/$index.$program.rc"
}

start=$SECONDS
running=0
for program in "${programs[@]}"; do
  for ((i = ${#cpus[@]} - 1; i >= 0; --i)); do
    IFS='|' read -r _ cpu bits best <<<"${cpus[i]}"
    run_one "$i" "$program" "$cpu" "$bits" "$best" &
    if ((++running >= jobs)); then
      wait -n || true
      ((--running))
    fi
  done
done
wait

failed=0
for i in "${!cpus[@]}"; do
  IFS='|' read -r name cpu bits best <<<"${cpus[i]}"
  echo "== aarch64, $name: qemu-aarch64 -cpu $cpu; dispatch runs $best"
  for program in "${programs[@]}"; do
    read -r rc seconds <"$logs/$i.$program.rc"
    status=passed
    if [ "$rc" != 0 ]; then
      status="FAILED (exit status $rc)"
      failed=1
    fi
    echo "   $program: $status in $seconds s"
    grep -v -e '^\[==========\]' -e '^Running main()' -e '^$' "$logs/$i.$program.log" | sed 's/^/     /' || true
  done
done
echo "aarch64 runs: $((${#cpus[@]} * ${#programs[@]})) in $((SECONDS - start)) s," \
  "logs in $logs"
exit "$failed"
