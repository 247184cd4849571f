#!/usr/bin/env bash
# Installs the Debian packages of the named sets; each set brings what its use
# needs and nothing more:
#
#   demo    building the plug-in, the stand-in host and the examples (make demo,
#           make install); also the default when no set is named
#   test    demo, and the test tools: GoogleTest, Google Benchmark (make test
#           builds the benchmarks), clang for the fuzz targets, the lua5.1
#           interpreter, groff and man for the man page test
#   bench   demo, and what the benchmarks compare against: OpenCV, Pillow with
#           NumPy (make bench; the benchmarks build without them)
#
#   scripts/install-deps.sh [demo|test|bench]...
#
# As root it runs apt-get for what is missing; otherwise it prints the exact
# install line and stops.  The packages for cross-building and running the ARM
# tests have a script of their own.
set -euo pipefail

demo=(
  build-essential cmake pkg-config
  liblua5.1-0-dev
  liblog4cplus-dev
  libboost-date-time-dev libboost-dev
  libleptonica-dev libpng-dev libjpeg-dev zlib1g-dev
  libhwy-dev
)
test=(
  lua5.1
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  clang clang-format
  groff-base man-db bsdextrautils
)
bench=(
  libbenchmark-dev
  libopencv-dev python3-pil python3-numpy
)

[ $# -gt 0 ] || set -- demo
packages=("${demo[@]}")
for set in "$@"; do
  case $set in
    demo) ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    *)
      echo "install-deps.sh: unknown set '$set' (demo, test or bench)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A package named by two sets is asked for once.
mapfile -t missing < <(printf '%s\n' ${missing[@]+"${missing[@]}"} | awk 'NF && !seen[$0]++')

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
