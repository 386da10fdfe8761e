#!/usr/bin/env bash
# Compares the stand-in declarations (platform/include) with the real Windows
# and driver-kit headers of the x64 cross compiler: for every function and
# callback type the stand-ins declare, the result and argument kinds and
# sizes must agree. Both sides are only compiled (scripts/standins/qvsig.h
# writes each signature into the object file as text).
#
# A name that the real headers have only as a function-like macro counts as
# agreeing (calls compile alike); one they lack is a difference.
# Differences that cannot be helped (listed with a reason in
# scripts/standins/known-differences.txt) do not fail the check.
set -u
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd)
inc=platform/include
ddk=/usr/x86_64-w64-mingw32/include/ddk
known=scripts/standins/known-differences.txt
tmp=$(mktemp -d)
[ -n "${QV_KEEP:-}" ] && echo "work files in $tmp" || trap 'rm -rf "$tmp"' EXIT

# names FILE...: "fn NAME" for each function, "type NAME" for each function
# type the files declare.
names() {
  sed -e 's://.*$::' "$@" | awk '
    /^[[:space:]]*#/ { next }
    /^typedef/ {
      if (match($0, /(WINAPI|NTAPI|CALLBACK)[[:space:]]+[A-Za-z_][A-Za-z_0-9]*[[:space:]]*\(/)) {
        s = substr($0, RSTART, RLENGTH); sub(/^[A-Z]+[[:space:]]+/, "", s); sub(/[[:space:]]*\($/, "", s)
        print "type " s
      }
      next
    }
    match($0, /(WINAPI|NTAPI|__cdecl|__stdcall|CALLBACK)[[:space:]]+[A-Za-z_][A-Za-z_0-9]*[[:space:]]*\(/) {
      s = substr($0, RSTART, RLENGTH); sub(/^[A-Za-z_]+[[:space:]]+/, "", s); sub(/[[:space:]]*\($/, "", s)
      print "fn " s; next
    }
    match($0, /^inline[[:space:]]+[^(]*[[:space:]*][A-Za-z_][A-Za-z_0-9]*[[:space:]]*\(/) {
      s = substr($0, RSTART, RLENGTH); sub(/[[:space:]]*\($/, "", s); sub(/^.*[[:space:]*]/, "", s)
      print "fn " s
    }' | sort -u
}

# gen SIDE HEADER LIST SKIP: the translation unit for one side. Names in
# SKIP (no function or type of that name compiles) are written as a macro
# (a function-like macro, of no type) or as absent.
gen() {
  local header=$2 list=$3 skip=$4
  echo "#include \"$header\""
  echo "#include \"qvsig.h\""
  while read -r what name; do
    if grep -q -x -F "$name" "$skip"; then
      echo "#if defined($name)"
      echo "[[gnu::used]] static const char qvsigm_$name[] = \"QVSIG:$name=macro\";"
      echo "#else"
      echo "[[gnu::used]] static const char qvsigx_$name[] = \"QVSIG:$name=absent\";"
      echo "#endif"
    elif [ "$what" = type ]; then
      echo "QVSIG_TYPE($name)"
    else
      echo "QVSIG_FN($name)"
    fi
  done <"$list"
}

# compile SIDE HEADER LIST: builds the side's object, leaving out the names
# its headers do not declare; prints the signature lines.
compile() {
  local side=$1 header=$2 list=$3 cxx flags
  if [ "$side" = real ]; then
    cxx=x86_64-w64-mingw32-g++; flags=(-idirafter "$ddk")
  else
    cxx=g++; flags=(-I "$inc")
  fi
  : >"$tmp/$side.skip"
  for round in 1 2 3 4 5 6; do
    gen "$side" "$header" "$list" "$tmp/$side.skip" >"$tmp/$side.cpp"
    if "$cxx" -std=c++20 -w -c -I base -I scripts/standins "${flags[@]}" "$tmp/$side.cpp" \
         -o "$tmp/$side.o" 2>"$tmp/$side.err"; then
      strings -a "$tmp/$side.o" | grep -o 'QVSIG:.*' | sed 's/^QVSIG://' | sort -u
      return 0
    fi
    # Names the headers do not declare: leave them out and try again.
    grep -o -E "'[A-Za-z_0-9]+' (was not declared|has not been declared)" "$tmp/$side.err" \
      | cut -d"'" -f2 | sort -u >>"$tmp/$side.skip"
    [ "$round" -gt 1 ] && cmp -s "$tmp/$side.skip" "$tmp/$side.skip.prev" && break
    cp "$tmp/$side.skip" "$tmp/$side.skip.prev"
  done
  echo "cannot compile the $side side:" >&2
  head -20 "$tmp/$side.err" >&2
  return 1
}

status=0
for pair in "win32api.h plat_user.h" "wdmapi.h plat_kernel.h"; do
  set -- $pair
  files=("$inc/$1")
  [ "$1" = wdmapi.h ] && [ -f "$inc/usbapi.h" ] && files+=("$inc/usbapi.h")
  names "${files[@]}" >"$tmp/list"
  compile standin "$2" "$tmp/list" >"$tmp/standin.sig" || exit 1
  compile real "$2" "$tmp/list" >"$tmp/real.sig" || exit 1
  n=0; bad=0; macros=0
  while IFS='=' read -r name sig; do
    n=$((n + 1))
    real=$(grep -m1 "^$name=" "$tmp/real.sig" | cut -d= -f2-)
    [ "$sig" = "$real" ] && continue
    if [ "$real" = macro ]; then
      # A function-like macro in the real headers: calls compile alike.
      macros=$((macros + 1)); continue
    fi
    reason=$(awk -v k="$name" '$1 == k { $1 = ""; print substr($0, 2); exit }' "$known" 2>/dev/null)
    if [ -n "$reason" ]; then
      echo "known $name: stand-in $sig, Windows $real ($reason)"
    else
      echo "DIFF  $name: stand-in $sig, Windows $real"
      bad=$((bad + 1))
    fi
  done <"$tmp/standin.sig"
  echo "$1: $n declarations compared ($macros are function-like macros in the real headers), $bad differ"
  [ $bad -eq 0 ] || status=1
done
exit $status
