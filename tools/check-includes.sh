#!/usr/bin/env bash
# Fails when a source reaches another folder through a relative include
# ("../"): such an include gets past the layers' include roots.  Every
# include names its layer ("db/database.h").
set -u
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"
found=$(find . \( -path './build*' -o -path './.git' -o -path './run' \) -prune -o \
          \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
        xargs -0 -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?\.\./' --)
if [ -n "$found" ]; then
  echo "Relative includes across folders (name the layer instead):"
  echo "$found"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
