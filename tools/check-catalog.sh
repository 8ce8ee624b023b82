#!/usr/bin/env bash
# Checks the catalogue that `make run` works on, with the drives `make run`
# sets (tools/run.sh): C: is run/c unless DOSDRIVE_C says otherwise, and the
# data path is the first word of the zorbl.ini there.
set -eu
tool=$(realpath "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
export DOSDRIVE_C="${DOSDRIVE_C:-$top/run/c}"
export DOSDRIVE_A="${DOSDRIVE_A:-$top/run/a}"
ini=$(find "$DOSDRIVE_C" -maxdepth 1 -iname zorbl.ini 2>/dev/null | head -1)
if [ -z "$ini" ]; then
  echo "No catalogue yet: start the program with 'make run' first." >&2
  exit 1
fi
data_path=$(tr -d '\r' < "$ini" | awk '{print $1; exit}')
cd "$DOSDRIVE_C"
echo "zorbel-db check '$data_path\\zorbel'"
exec "$tool" check "$data_path\\zorbel"
