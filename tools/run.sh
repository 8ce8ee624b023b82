#!/usr/bin/env bash
# Starts the program with a working folder of its own as C:, a disk changer
# of three sample diskette images as A: (Ctrl-F4 puts the next one in; the
# terminal's title shows which is in the drive) and the sample diskette
# folder as B:.  Settings already in the environment win.
#
# The program replaces this script (exec): it stays in the job's process
# group, so that Ctrl-Z stops it together with its parent (make) and `fg`
# continues both.
set -eu
binary=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DOSDRIVE_C:-}" ]; then
  mkdir -p "$top/run/c"
  export DOSDRIVE_C="$top/run/c"
fi
# The diskettes are copies, so that what the program does to them (the file
# manager deletes and moves files) never touches the repository.
if [ -z "${DOSDRIVE_A:-}" ]; then
  [ -f "$top/run/diskettes/disk03.img" ] || bash "$top/tools/sample_diskettes.sh" "$top/run/diskettes"
  export DOSDRIVE_A="$top/run/diskettes/*.img"
fi
if [ -z "${DOSDRIVE_B:-}" ]; then
  [ -d "$top/run/b" ] || { mkdir -p "$top/run"; cp -a "$top/samples/diskette_a" "$top/run/b"; }
  export DOSDRIVE_B="$top/run/b"
fi
export DOSLABEL_B="${DOSLABEL_B:-SAMPLE}"
export DOSPRINTER="${DOSPRINTER:-file:$top/run/printer.prn}"
echo "Printer output: $DOSPRINTER"
cd "$DOSDRIVE_C"
exec "$binary"
