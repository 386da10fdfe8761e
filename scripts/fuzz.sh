#!/usr/bin/env bash
# A long run of one fuzz target:
#   bash scripts/fuzz.sh driver|usb|wire [RUNS] [libFuzzer options...]
# Builds the fuzz tree (preset "fuzz"), then runs the target for RUNS
# executions (default 1000000) from its seeds and the inputs that once found
# a fault. The corpus it grows stays in build/fuzz/long/<target> for the next
# run; an input that fails is written there as crash-* (or leak-*, timeout-*).
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
target=${1:?usage: fuzz.sh driver|usb|wire [RUNS] [options...]}
runs=${2:-1000000}
shift $(( $# < 2 ? $# : 2 ))

bash scripts/setup.sh || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "${QV_JOBS:-$(nproc)}" || exit 1
work="$root/build/fuzz/long/$target"
mkdir -p "$work/corpus"
exec "$root/build/fuzz/tests/fuzz/fuzz_$target" -runs="$runs" -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus" \
  "$root/tests/fuzz/corpus/$target" "$root/tests/fuzz/found/$target"
