#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the README's host
# program against it twice, through pkg-config and through the CMake package,
# and runs both on the bundled sample.
#   usage: test_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libqelasf.so.1' | head -n 1)")
test -f "$prefix/include/qelasf.h" && test -f "$prefix/include/qelasf_host.h"
test -f "$libdir/pkgconfig/qelasf.pc" && test -f "$libdir/cmake/qelasf/qelasfConfig.cmake"

expect() {  # expect PROGRAM: runs it on the sample and checks what it prints
  local out
  out=$(LD_LIBRARY_PATH=$libdir "$1" "$src/samples/sample.wma")
  grep -qx 'Title = qelasf sample' <<<"$out" || { echo "unexpected output of $1:"; echo "$out"; exit 1; }
}

cc $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags qelasf) "$src/tests/install/consumer/show.c" \
   $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --libs qelasf) -o "$tmp/show-pc"
expect "$tmp/show-pc"

cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
expect "$tmp/consumer/show"
echo "install: pkg-config and CMake package consumers ok"
