#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is
# already there.   usage: setup-debian.sh [base|test|all]
#   base: compiler, CMake, Ninja and the libraries of the CLI
#   test: base + GoogleTest, valgrind, clang's fuzzer and sanitizer runtimes,
#         the s390x cross compiler and qemu-user for the big-endian run
set -euo pipefail
level=${1:-base}

packages=(g++ cmake ninja-build pkg-config nlohmann-json3-dev libcli11-dev python3)
if [[ $level != base ]]; then
  packages+=(libgtest-dev googletest valgrind clang-14 libclang-rt-14-dev qemu-user g++-s390x-linux-gnu)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
