#!/usr/bin/env bash
# An application outside the tree, built both ways the README gives: as a
# CMake project that adds the package with add_subdirectory and links
# qvgpib (which brings the kernel driver the simulated machine loads), and
# by hand with the header, the library file that build made and a run
# path. Each program runs from another folder on the default machine and
# must print the identification of the instrument at address 1.
# Usage: bash scripts/check-outside-app.sh [JOBS]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
log=$root/build/outside-app.log
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qvapp-XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$root/build" "$tmp/app"

cat >"$tmp/app/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(app C)
add_subdirectory("$root" qvgpib)
add_executable(app app.c)
target_link_libraries(app qvgpib)
END
cat >"$tmp/app/app.c" <<'END'
/* The identification of the instrument at address 1 of board 0. */
#include <stdio.h>

#include "qvgpib.h"

int main(void) {
    char idn[128];
    int ud = ibdev(0, 1, 0, T3s, 1, 0);
    if (ud < 0) {
        fprintf(stderr, "app: ibdev failed with iberr %d\n", iberr);
        return 1;
    }
    ibwrt(ud, "*IDN?\n", 6);
    if (!(ibsta & ERR)) {
        ibrd(ud, idn, sizeof idn - 1);
    }
    if (ibsta & ERR) {
        fprintf(stderr, "app: *IDN? failed with iberr %d\n", iberr);
        return 1;
    }
    idn[ibcnt] = '\0';
    printf("%s", idn);
    ibonl(ud, 0);
    return 0;
}
END

# run NAME PROGRAM: runs the program on the default machine, from the root
# folder, and compares its output.
run() {
  local out
  out=$(cd / && env -u QV_MACHINE -u QV_DRIVER_PATH "$2" 2>&1)
  if [ "$out" != "VARNOK,DMM-6500,100001,1.02" ]; then
    echo "outside-app: $1 printed: $out"
    return 1
  fi
}

build=$tmp/app/build
if ! { cmake -S "$tmp/app" -B "$build" -G Ninja && cmake --build "$build" -j "$jobs" --target app; } >"$log" 2>&1; then
  grep -E 'error|Error|FAILED' "$log" | head -40
  echo "outside-app: the CMake subproject does not build (log: $log)"
  exit 1
fi
run "the CMake subproject" "$build/app" || exit 1
# A project that adds the package gets none of its tests or fuzz programs.
extra=$(cmake --build "$build" --target help 2>/dev/null | grep -o -E '[A-Za-z0-9_]*(fuzz|_test)[A-Za-z0-9_]*' | sort -u)
if [ -n "$extra" ]; then
  echo "outside-app: the CMake subproject has targets of the package's tests: $(echo $extra)"
  exit 1
fi

lib=$build/qvgpib/api
if ! cc -I "$root/api/include" "$tmp/app/app.c" "$lib/busapi-32.so" -Wl,-rpath,"$lib" \
  -o "$tmp/app-by-hand" >>"$log" 2>&1; then
  tail -20 "$log"
  echo "outside-app: the program linked by hand does not build"
  exit 1
fi
run "the program linked by hand" "$tmp/app-by-hand" || exit 1
echo "outside-app: the CMake subproject and the program linked by hand run"
