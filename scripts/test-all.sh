#!/usr/bin/env bash
# Builds and runs every test: a normal 64-bit build (with benchmarks), a build
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a 32-bit build run
# under qemu-i386. Before them, the Windows cross builds (x64 and x86) of the
# deliverables, whose binaries' tables are checked, then the x64 binaries run
# under Wine (the x86 ones cannot run here), and first the sources' style
# (.clang-format). After the normal build, an application outside the tree
# built as the README says.
# Last, the fuzz tree (clang): a bounded run of each fuzz target.
# Installs missing Debian packages first.
set -u
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || exit 1

jobs=${QV_JOBS:-$(nproc)}
failed=()

# build NAME: configure and build one build tree from its preset
# (CMakePresets.json; the tree is build/NAME).
build() {
  local name=$1
  local dir="$root/build/$name"
  echo "=== $name: configure"
  cmake --preset "$name" >"$dir.configure.log" 2>&1 \
    || { mkdir -p "$dir"; cat "$dir.configure.log"; failed+=("$name(configure)"); return 1; }
  echo "=== $name: build"
  if ! cmake --build --preset "$name" -j "$jobs" >"$dir.build.log" 2>&1; then
    grep -E 'error|Error|FAILED' "$dir.build.log" | head -60
    failed+=("$name(build)"); return 1
  fi
}

# winstage NAME: a Windows cross build and the checks of its binaries' import
# and export tables.
winstage() {
  local name=$1
  build "$name" || return
  echo "=== $name: check tables"
  bash scripts/check-win-binaries.sh "$root/build/$name" || failed+=("$name(check)")
}

# stage NAME: configure, build and test one build tree.
stage() {
  local name=$1
  build "$name" || return
  echo "=== $name: test"
  ctest --preset "$name" -j "$jobs" || failed+=("$name(test)")
}

mkdir -p build

echo "=== style of the C++ sources"
bash scripts/check-format.sh || failed+=("style")
echo "=== portability of the product code"
bash scripts/check-portability.sh || failed+=("portability")
echo "=== stand-in declarations against the Windows headers"
bash scripts/check-standins.sh || failed+=("standins")
winstage win64
win64_built=$?
winstage win32
if [ $win64_built -eq 0 ]; then
  echo "=== win64: run under Wine"
  bash scripts/check-wine.sh "$root/build/win64" || failed+=("win64(wine)")
fi
stage native
echo "=== an application outside the tree"
bash scripts/check-outside-app.sh "$jobs" || failed+=("outside-app")
stage asan
stage m32
stage fuzz

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
# On success the output ends with the last tree's ctest summary.
exit 0
