#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# As root it runs apt-get; otherwise it prints the exact install line and stops.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang clang-format
  liblua5.1-0-dev lua5.1
  liblog4cplus-dev
  libboost-date-time-dev libboost-dev
  libleptonica-dev libpng-dev libjpeg-dev zlib1g-dev
  libhwy-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  libimagequant-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
