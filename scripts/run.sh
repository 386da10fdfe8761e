#!/usr/bin/env bash
# The main job: runs the example application busscan, which lists the
# instruments on GPIB board 0 through the API library, on the simulated PC:
# the built-in default machine, or the machine described by the file named
# in QV_MACHINE (docs/machine.md). With the argument buswatch it runs the
# diagnostic utility instead. Installs the Debian packages the build needs
# when they are missing, then builds what the program needs (for busscan
# the API library, the kernel driver it loads, the program) in build/run; a
# second run finds everything built and only runs the program. Its exit
# code is the program's: busscan's is 1 when a call failed.
#
# Usage: bash scripts/run.sh [busscan|buswatch]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/run

case "${1:-busscan}" in
  busscan) target=busscan; program=$dir/examples/busscan ;;
  buswatch) target=buswatch; program=$dir/diag/buswatch ;;
  *) echo "usage: bash scripts/run.sh [busscan|buswatch]" >&2; exit 2 ;;
esac

bash "$root/scripts/setup.sh" run || exit 1

# The machine file as the caller named it, relative to where they are.
if [ -n "${QV_MACHINE:-}" ]; then
  QV_MACHINE=$(realpath "$QV_MACHINE") || exit 1
  export QV_MACHINE
fi

mkdir -p "$root/build"
if [ ! -f "$dir/build.ninja" ]; then
  # The first build takes a minute or so and writes only to its log.
  echo "run.sh: building $target in $dir, a minute or so the first time (log: $dir.build.log)" >&2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
fi
if ! cmake --build "$dir" --target "$target" >"$dir.build.log" 2>&1; then
  grep -E 'error|FAILED' "$dir.build.log" | head -40
  exit 1
fi
exec "$program"
