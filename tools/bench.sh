#!/usr/bin/env bash
# Builds and runs the benchmarks in bench/.
set -eu
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
# The engine is measured against SQLite, whose development files it needs.
if [ ! -f /usr/include/sqlite3.h ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y libsqlite3-dev >/dev/null || { echo "cannot install libsqlite3-dev" >&2; exit 1; }
  else
    echo "Missing package: libsqlite3-dev" >&2; exit 1
  fi
  cmake -S "$top" -B "$build" >/dev/null
fi
# The benchmarks named after the build folder, else every one but
# import_bench (its 1,000 images take long: make bench-import).
shift
names=("$@")
if [ ${#names[@]} = 0 ]; then
  for src in "$top"/bench/*.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" .cpp)
    [ "$name" = import_bench ] || names+=("$name")
  done
fi
for name in "${names[@]}"; do
  cmake --build "$build" -j 2 --target "$name"
  "$build/$name"
done
