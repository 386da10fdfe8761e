#!/usr/bin/env bash
# Compares the stand-in declarations (platform/include) with the real Windows
# and driver-kit headers of the x64 and x86 cross compilers: for every function and
# callback type the stand-ins declare, the result and argument kinds and
# sizes must agree, and every integer constant must have the same value; so
# must the sizes and field offsets of the structures listed in
# scripts/standins/layouts.txt. Both sides are only compiled (scripts/standins/qvsig.h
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
known=scripts/standins/known-differences.txt
tmp=$(mktemp -d)
[ -n "${QV_KEEP:-}" ] && echo "work files in $tmp" || trap 'rm -rf "$tmp"' EXIT

# names FILE...: "fn NAME" for each function, "type NAME" for each function
# type, "const NAME" for each integer constant (a macro whose value is a
# number, perhaps cast to an integer type, or an enumerator) the files
# declare.
names() {
  consts "$@"
  functions "$@"
}

consts() {
  sed -n -E 's/^[[:space:]]*#[[:space:]]*define[[:space:]]+([A-Za-z_][A-Za-z_0-9]*)[[:space:]]+([^/]*).*$/\1 \2/p' "$@" \
    | awk '{ name = $1; $1 = ""; v = $0
             gsub(/\((NTSTATUS|USBD_STATUS|LONG|ULONG|DWORD|UCHAR|USHORT|CCHAR|CHAR|BYTE|WORD|SHORT|INT|UINT|BOOLEAN|LONG_PTR|ULONG_PTR)\)/, "", v)
             if (v ~ /^[-+~()[:space:]]*(0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*[)[:space:]]*$/) print "const " name }'
  # Enumerators of every enumeration.
  sed -e 's://.*$::' "$@" | tr '\n' ' ' | grep -o -E 'enum[[:space:]]+[A-Za-z_0-9]*[[:space:]]*\{[^}]*\}' \
    | sed -E 's/^[^{]*\{//; s/\}$//' | tr ',' '\n' \
    | sed -n -E 's/^[[:space:]]*([A-Za-z_][A-Za-z_0-9]*)[[:space:]]*(=.*)?$/const \1/p'
}

functions() {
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
  awk 'FILENAME == ARGV[1] { skip[$1] = 1; next }
       { what = $1; name = $2
         if (name in skip) {
           printf "#if defined(%s)\n[[gnu::used]] static const char qvsigm_%s[] = \"QVSIG:%s=macro\";\n", name, name, name
           printf "#else\n[[gnu::used]] static const char qvsigx_%s[] = \"QVSIG:%s=absent\";\n#endif\n", name, name
         } else if (what == "size") {
           print "QVSIG_SIZE(" name ")"
           for (i = 3; i <= NF; i++) print "QVSIG_OFFSET(" name ", " $i ")"
         } else if (what == "type") print "QVSIG_TYPE(" name ")"
         else if (what == "const") print "QVSIG_CONST(" name ")"
         else print "QVSIG_FN(" name ")" }' "$skip" "$list"
}

# compile SIDE HEADER LIST: builds the side's object, leaving out the names
# its headers do not declare; prints the signature lines.
compile() {
  local side=$1 header=$2 list=$3 cxx flags
  if [ "$side" = real ]; then
    cxx=$triple-g++; flags=(-idirafter "/usr/$triple/include/ddk")
  else
    cxx=g++; flags=(-I "$inc" "$m")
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
for arch in "x86_64-w64-mingw32 -m64" "i686-w64-mingw32 -m32"; do
read -r triple m <<<"$arch"
for pair in "win32api.h plat_user.h" "wdmapi.h plat_kernel.h"; do
  set -- $pair
  files=("$inc/$1" "$inc/wintypes.h")
  if [ "$1" = wdmapi.h ]; then
    # The kernel-mode declarations, split by manager.
    files+=("$inc"/wdm_*.h)
    for f in ntstatus.h usbapi.h; do [ -f "$inc/$f" ] && files+=("$inc/$f"); done
  fi
  names "${files[@]}" | awk '!seen[$0]++' >"$tmp/list"
  side=user; [ "$1" = wdmapi.h ] && side=kernel
  awk -v side=$side '$1 == side { $1 = "size"; print }' scripts/standins/layouts.txt >>"$tmp/list"
  compile standin "$2" "$tmp/list" >"$tmp/standin.sig" || exit 1
  compile real "$2" "$tmp/list" >"$tmp/real.sig" || exit 1
  awk -F= -v file="$1 (${triple%%-*})" '
    FILENAME == ARGV[1] { known[$1] = $2; next }
    FILENAME == ARGV[2] { real[$1] = substr($0, length($1) + 2); next }
    { n++; name = $1; sig = substr($0, length(name) + 2); r = real[name]
      if (sig == r) next
      # A function-like macro in the real headers: calls compile alike.
      if (r == "macro") { macros++; next }
      if (name in known) printf "known %s: stand-in %s, Windows %s (%s)\n", name, sig, r, known[name]
      else { printf "DIFF  %s: stand-in %s, Windows %s\n", name, sig, r; bad++ } }
    END { printf "%s: %d declarations compared (%d are function-like macros in the real headers), %d differ\n", file, n, macros, bad
          exit bad > 0 }' <(sed -E 's/^([^ ]+) /\1=/' "$known" | grep -v '^#') "$tmp/real.sig" "$tmp/standin.sig"
  bad=$?
  [ $bad -eq 0 ] || status=1
done
done
exit $status
