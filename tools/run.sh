#!/usr/bin/env bash
# Starts the program with a working folder of its own as C: and the sample
# diskette shipped in the repository as A:.  Settings already in the
# environment win.
set -eu
binary=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/run/c"
export DOSDRIVE_C="${DOSDRIVE_C:-$top/run/c}"
export DOSDRIVE_A="${DOSDRIVE_A:-$top/samples/diskette_a}"
export DOSLABEL_A="${DOSLABEL_A:-SAMPLE}"
cd "$DOSDRIVE_C"
exec "$binary"
