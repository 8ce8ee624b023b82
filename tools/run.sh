#!/usr/bin/env bash
# Starts the program with a working folder of its own as C: and the sample
# diskette shipped in the repository as A:.  Settings already in the
# environment win.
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
# The diskette is a copy, so that what the program does to it (the file
# manager deletes and moves files) never touches the repository.
if [ -z "${DOSDRIVE_A:-}" ]; then
  [ -d "$top/run/a" ] || cp -a "$top/samples/diskette_a" "$top/run/a"
  export DOSDRIVE_A="$top/run/a"
fi
export DOSLABEL_A="${DOSLABEL_A:-SAMPLE}"
export DOSPRINTER="${DOSPRINTER:-file:$top/run/printer.prn}"
echo "Printer output: $DOSPRINTER"
cd "$DOSDRIVE_C"
exec "$binary"
