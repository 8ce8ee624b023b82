#!/usr/bin/env bash
# Lays out the tree's C++ sources with the .clang-format at the top: every
# .cpp and .h that git tracks, build folders and third-party code left out.
#   tools/format.sh            rewrites the files in place
#   tools/format.sh --check    names the files it would change; exits 1 if any
#   tools/format.sh FILE...    only those files
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
command -v clang-format >/dev/null || { echo "format.sh: clang-format is not installed (apt-get install clang-format)" >&2; exit 2; }
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -Ev '^(build[^/]*|third[-_]party|vendor)/')
fi
[ ${#files[@]} -gt 0 ] || exit 0
if [ $check = 1 ]; then
  changed=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      changed=1
    fi
  done
  exit $changed
fi
printf '%s\0' "${files[@]}" | xargs -0 clang-format --style=file -i
