#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only when absent.
# With the argument "run": only what a native build of the programs needs
# (scripts/run.sh).
set -u
bare=()
if [ "${1:-}" = run ]; then
  pkgs=(cmake ninja-build g++)
else
  pkgs=(cmake ninja-build g++ g++-multilib libgtest-dev libgmock-dev googletest
        libbenchmark-dev qemu-user valgrind strace
        g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
        clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format-14)
  # Wine's 64-bit loader for the Windows programs (scripts/check-wine.sh),
  # without what it recommends: a 32-bit Wine would make the wrapper "wine"
  # pick a loader that cannot start here.
  bare=(wine64)
fi
missing=()
missing_bare=()
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in "${pkgs[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${bare[@]}"; do installed "$p" || missing_bare+=("$p"); done
if [ $((${#missing[@]} + ${#missing_bare[@]})) -ne 0 ]; then
  echo "installing: ${missing[*]} ${missing_bare[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq || exit 1
  if [ ${#missing[@]} -ne 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null || exit 1
  fi
  if [ ${#missing_bare[@]} -ne 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing_bare[@]}" \
      >/dev/null || exit 1
  fi
fi
exit 0
