#!/usr/bin/env bash
# Builds and runs every test: a normal 64-bit build (with benchmarks), a build
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a 32-bit build run
# under qemu-i386. Before them, the Windows cross builds (x64 and x86) of the
# deliverables, whose binaries' tables are checked (they cannot run here).
# Installs missing Debian packages first.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || exit 1

jobs=${QV_JOBS:-$(nproc)}
failed=()

# build NAME CMAKE-ARGS...: configure and build one build tree.
build() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "=== $name: configure"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 \
    || { mkdir -p "$dir"; cat "$dir.configure.log"; failed+=("$name(configure)"); return 1; }
  echo "=== $name: build"
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    grep -E 'error|Error|FAILED' "$dir.build.log" | head -60
    failed+=("$name(build)"); return 1
  fi
}

# winstage NAME TOOLCHAIN: a Windows cross build and the checks of its
# binaries' import and export tables.
winstage() {
  local name=$1 tc=$2
  build "$name" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$tc" || return
  echo "=== $name: check tables"
  bash scripts/check-win-binaries.sh "$root/build/$name" || failed+=("$name(check)")
}

# stage NAME CMAKE-ARGS...: configure, build and test one build tree.
stage() {
  local name=$1; shift
  local dir="$root/build/$name"
  build "$name" "$@" || return
  echo "=== $name: test"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 || failed+=("$name(test)")
}

mkdir -p build
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

echo "=== portability of the product code"
bash scripts/check-portability.sh || failed+=("portability")
echo "=== stand-in declarations against the Windows headers"
bash scripts/check-standins.sh || failed+=("standins")
winstage win64 mingw-x86_64.cmake
winstage win32 mingw-i686.cmake
stage native -DQV_BENCH=ON
stage asan -DQV_SANITIZE=ON
stage m32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/m32.cmake"

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
# On success the output ends with the last build's ctest summary.
exit 0
