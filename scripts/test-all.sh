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

# direct_32bit_execs LOG: the 32-bit ELF files that a process of an strace
# log started with execve itself, not through the emulator; one per line.
direct_32bit_execs() {
  local f
  sed -n 's/^[0-9]\+ \+execve("\([^"]*\)".*/\1/p' "$1" | sort -u | while read -r f; do
    [ -f "$f" ] && [ "$(od -An -tx1 -N5 "$f" | tr -d ' \n')" = 7f454c4601 ] && echo "$f"
  done
}

# stage_m32: the 32-bit tree, whose programs run only under qemu-i386 (a
# user's kernel may run no 32-bit program). Its tests run under strace,
# tracing process starts only, and a 32-bit program that a test started
# directly fails the stage: it would not start on such a kernel.
stage_m32() {
  local log="$root/build/m32.execve.log" direct
  build m32 || return
  local trace=(strace -f -qq --seccomp-bpf -e trace=execve -e signal=none)
  if ! "${trace[@]}" -o /dev/null true 2>/dev/null; then
    echo "=== m32: test (strace cannot trace here: the programs' starts go unchecked)"
    ctest --preset m32 -j "$jobs" || failed+=("m32(test)")
    return
  fi
  echo "=== m32: test, every 32-bit program started under qemu-i386 ($log)"
  "${trace[@]}" -o "$log" ctest --preset m32 -j "$jobs" || failed+=("m32(test)")
  direct=$(direct_32bit_execs "$log")
  if [ -n "$direct" ]; then
    echo "32-bit programs started without qemu-i386:"
    echo "$direct"
    failed+=("m32(exec)")
  else
    echo "every 32-bit program the tests started ran under qemu-i386"
  fi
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
stage_m32
stage fuzz

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
# On success the output ends with the last tree's ctest summary.
exit 0
