#!/usr/bin/env bash
# Starts the program with a working folder of its own as C:, a disk changer
# of three sample diskette images as A: (Ctrl-F4 puts the next one in; the
# terminal's title shows which is in the drive) and the sample diskette
# folder as B:.  Settings already in the environment win.
set -eu
binary=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/run/c"
# The diskettes are copies, so that what the program does to them (the file
# manager deletes and moves files) never touches the repository.
[ -d "$top/run/b" ] || cp -a "$top/samples/diskette_a" "$top/run/b"
[ -f "$top/run/diskettes/disk03.img" ] || bash "$top/tools/sample_diskettes.sh" "$top/run/diskettes"
export DOSDRIVE_C="${DOSDRIVE_C:-$top/run/c}"
export DOSDRIVE_A="${DOSDRIVE_A:-$top/run/diskettes/*.img}"
export DOSDRIVE_B="${DOSDRIVE_B:-$top/run/b}"
export DOSLABEL_B="${DOSLABEL_B:-SAMPLE}"
cd "$DOSDRIVE_C"
exec "$binary"
