#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (default 60) on a copy of its seed corpus in fuzz/corpus/<name without _fuzz>.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DZORBEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for src in "$top"/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  cmake --build "$build" -j 2 --target "$name"
  work="$top/fuzz/corpus-work/$name"
  mkdir -p "$work"
  seeds="$top/fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] || seeds="$top/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  "$build/$name" -max_total_time="$seconds" "$work"
done
