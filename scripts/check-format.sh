#!/usr/bin/env bash
# Lists the C++ files that do not follow the tree's style (.clang-format and
# the folder files of hw/ and platform/), each with the number of lines
# clang-format would change. Without arguments: every tracked source except
# generated ones; otherwise the files named. Exits 1 when a file does not
# follow the style. Fix one with: clang-format-14 -i FILE
#
# Usage: check-format.sh [FILE...]
set -u
cd "$(dirname "$0")/.."
# The layout differs between clang-format versions: the tree follows version 14.
cf=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format-14 not found"; exit 1; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  # The firmware images are generated (buscore/gen_firmware.py).
  mapfile -t files < <(git ls-files '*.h' '*.cpp' | grep -v -x 'buscore/gpibfw_data.cpp')
fi

bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  n=$("$cf" --style=file "$f" | diff "$f" - | grep -c '^[<>]')
  if [ "$n" -ne 0 ]; then
    printf '%5d %s\n' "$n" "$f"
    bad=$((bad + 1))
  fi
done
if [ $bad -ne 0 ]; then
  echo "$bad of ${#files[@]} files do not follow the style (lines that would change, per file)"
  exit 1
fi
echo "all ${#files[@]} files follow the style"
