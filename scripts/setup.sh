#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Idempotent: packages already present are left as they are, and the
# package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  libboost-json1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  time strace util-linux exfat-fuse exfatprogs e2fsprogs
  clang-format-14
)

if [[ "${DRAFT2SRT_BENCH:-0}" == 1 ]]; then
  packages+=(hyperfine valgrind)
fi

if [[ "${DRAFT2SRT_FUZZ:-0}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

if [[ "${DRAFT2SRT_WINDOWS:-1}" == 1 ]]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [[ $(id -u) != 0 ]]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
