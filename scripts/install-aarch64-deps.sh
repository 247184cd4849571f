#!/usr/bin/env bash
# Installs the Debian packages that the aarch64 cross build of the engines and its
# runs under emulation need: the cross compiler, Highway and GoogleTest for arm64
# (from Debian's arm64 archive, hence the foreign architecture), and qemu-user.
# As root it adds the architecture and runs apt-get; otherwise it prints the exact
# commands and stops.
set -euo pipefail

packages=(
  g++-aarch64-linux-gnu
  libhwy-dev:arm64
  libgtest-dev:arm64
  qemu-user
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

add_arch=
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  add_arch=1
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages for the aarch64 build: ${missing[*]}" >&2
  echo "Install them with:" >&2
  if [ -n "$add_arch" ]; then
    echo "  sudo dpkg --add-architecture arm64" >&2
  fi
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ -n "$add_arch" ]; then
  dpkg --add-architecture arm64
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
