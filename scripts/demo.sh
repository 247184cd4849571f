#!/usr/bin/env bash
# make demo: installs what the demo needs, configures and builds the plug-in and
# kelhost, each step on one line with its output kept in a log file, then runs
# examples/demo.lua on the sample image.
#
#   scripts/demo.sh BUILD_DIR OUT_DIR JOBS
set -euo pipefail
build=$1 out=$2 jobs=$3
cd "$(dirname "$0")/.."

mkdir -p "$build"
log=$build/demo.log
: > "$log"

step() {  # step DESCRIPTION COMMAND...
  local what=$1
  shift
  printf '%s ... ' "$what"
  echo "== $what: $*" >> "$log"
  if "$@" >> "$log" 2>&1; then
    echo done
  else
    echo failed
    echo >&2
    tail -n 15 "$log" >&2
    echo >&2
    echo "make demo: $what failed; the whole log is $log" >&2
    exit 1
  fi
}

step "Debian packages" scripts/install-deps.sh demo
step "Configuring" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DKEL_BUILD_BENCHMARKS=OFF
step "Building the plug-in and kelhost" cmake --build "$build" -j "$jobs" --target kel_Transform kelhost
echo
exec "$build/kelhost" examples/demo.lua examples/data/astronaut.png "$out"
