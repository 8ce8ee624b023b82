#!/usr/bin/env bash
# Builds and runs every benchmark in bench/.
set -eu
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
for src in "$top"/bench/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  cmake --build "$build" -j 2 --target "$name"
  "$build/$name"
done
