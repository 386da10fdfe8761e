#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only when absent.
# With the argument "run": only what a native build of the programs needs
# (scripts/run.sh).
set -u
if [ "${1:-}" = run ]; then
  pkgs=(cmake ninja-build g++)
else
  pkgs=(cmake ninja-build g++ g++-multilib libgtest-dev libgmock-dev googletest
        libbenchmark-dev qemu-user valgrind
        g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
        clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format-14)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq || exit 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null || exit 1
fi
exit 0
