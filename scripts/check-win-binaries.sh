#!/usr/bin/env bash
# Checks the tables of every Windows binary of one cross build tree (listed
# by the build in win-binaries.txt) with the cross objdump. The binaries are
# not run here (scripts/check-wine.sh runs the x64 ones under Wine).
#
#   driver   native-subsystem image, entry point DriverEntry, imports only
#            from ntoskrnl.exe, HAL.dll and USBD.SYS, no named exports, no
#            RTTI, exception or static-constructor symbols
#   dll      a DLL that needs no DLL of the compiler's runtime and does not
#            export the runtime linked into it
#   deflib   a DLL whose exports are exactly those of its .def file, each by
#            name at its ordinal
#   console  a console program that needs no DLL of the compiler's runtime
#
# A binary with an expectations file scripts/win-exports/<target>.txt must
# also meet its lines:
#   export NAME [@ORD]        NAME is exported (at ordinal ORD)
#   export-match REGEX        some export name matches the extended regex
#   import DLL NAME|@ORD      the binary imports NAME (or ordinal ORD) from DLL
#   imports-only DLL...       the binary imports from these DLLs and no other
#   dllname NAME              the export directory names the library NAME
#   stdcall NAME BYTES        x86 only: NAME is a stdcall function taking
#                             BYTES bytes of arguments (symbol _NAME@BYTES)
#   fileversion REGEX         the version resource's FileVersion string
#                             matches the extended regex (no blanks in it)
#   seh-guards NAME           x64 only: function NAME has a guarded block
#                             (__try/__except): its unwind data sends
#                             exceptions to the image's __C_specific_handler
#                             (the import from ntoskrnl) with a scope table
#
# Usage: check-win-binaries.sh BUILD_DIR
set -u
dir=${1:?usage: check-win-binaries.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
manifest=$dir/win-binaries.txt
[ -f "$manifest" ] || { echo "no $manifest: not a Windows build tree"; exit 1; }
objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$dir/CMakeCache.txt")
nm=${objdump%objdump}nm
strings=${objdump%objdump}strings
for t in "$objdump" "$nm" "$strings"; do
  [ -x "$(command -v "$t")" ] || { echo "cross tool not found ($t)"; exit 1; }
done

fails=0
checked=0
fail() { echo "FAIL $target: $*"; fails=$((fails + 1)); }

# Import lines "DLL<TAB>NAME" or "DLL<TAB>@ORD" (DLL in lower case).
imports() {
  awk '/^\tDLL Name: / { dll = tolower($3); inimp = 1; next }
       inimp && /^$/ { inimp = 0; next }
       inimp && /vma:/ { next }
       inimp && NF >= 3 { if ($3 == "<none>") print dll "\t@" $2; else print dll "\t" $3 }' "$1"
}

# Export lines "ORD<TAB>NAME".
exports() {
  awk '/Export Address Table -- Ordinal Base/ { base = $NF }
       /^\[Ordinal\/Name Pointer\] Table/ { inexp = 1; next }
       inexp && /^$/ { inexp = 0; next }
       inexp { gsub(/[][]/, " "); print $1 + base "\t" $2 }' "$1"
}

field() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }

# Characteristics bit 0x2000: the image is a DLL.
is_dll() { (( $(field "$1" Characteristics) & 0x2000 )); }

runtime_dlls() {
  imports "$1" | cut -f1 | sort -u | grep -E '^(libstdc\+\+|libgcc|libwinpthread)' || true
}

check_driver() {
  local p=$1 syms=$2
  grep -q 'Subsystem.*(NT native)' "$p" || fail "not a native-subsystem image"
  local entry base sym
  entry=$(field "$p" AddressOfEntryPoint); base=$(field "$p" ImageBase)
  sym=$(awk '$3 == "DriverEntry" && toupper($2) == "T" { print $1; exit }' "$syms")
  if [ -z "$sym" ]; then
    fail "no DriverEntry in the symbol table"
  elif (( 0x$base + 0x$entry != 0x$sym )); then
    fail "entry point 0x$entry is not DriverEntry (0x$sym)"
  fi
  local bad
  bad=$(imports "$p" | cut -f1 | sort -u | grep -v -x -E 'ntoskrnl\.exe|hal\.dll|usbd\.sys')
  [ -z "$bad" ] || fail "imports from other modules: $(echo $bad)"
  imports "$p" | cut -f1 | grep -q -x 'ntoskrnl.exe' || fail "no imports from ntoskrnl.exe"
  [ -z "$(exports "$p")" ] || fail "exports names: $(exports "$p" | cut -f2 | head -5 | tr '\n' ' ')"
  bad=$(awk '{ print $NF }' "$syms" | grep -E '^(_ZTI|_ZTS|__cxa_throw|__cxa_begin_catch|__gxx_personality|_Unwind_|_GLOBAL__sub_I_|__cxa_atexit|atexit$)' | sort -u | head -5)
  [ -z "$bad" ] || fail "needs a C++ runtime (RTTI, exceptions or static constructors): $(echo $bad)"
}

check_dll() {
  is_dll "$1" || fail "not a DLL"
  local rt; rt=$(runtime_dlls "$1")
  [ -z "$rt" ] || fail "needs runtime DLLs: $(echo $rt)"
  rt=$(exports "$1" | cut -f2 | grep -E '^(_Unwind_|_GCC_|__gxx_|__cxa_)' | head -3)
  [ -z "$rt" ] || fail "exports the compiler's runtime: $(echo $rt)"
}

# The .def's exports as "ORD<TAB>NAME".
def_exports() {
  awk 'toupper($1) == "EXPORTS" { inexp = 1; next }
       inexp && NF && $1 !~ /^;/ {
         name = $1; sub(/=.*/, "", name); sub(/@.*/, "", name); ord = ""
         for (i = 2; i <= NF; i++) if ($i ~ /^@[0-9]+$/) ord = substr($i, 2)
         print ord "\t" name }' "$1"
}

check_deflib() {
  local p=$1 def=$2
  check_dll "$p"
  [ -f "$def" ] || { fail "no .def file $def"; return; }
  local want have
  want=$(def_exports "$def" | sort)
  have=$(exports "$p" | sort)
  if [ "$want" != "$have" ]; then
    fail "exports differ from $(basename "$def") (< .def, > binary):"
    diff <(echo "$want") <(echo "$have") | grep '^[<>]' | head -20
  fi
}

check_console() {
  grep -q 'Subsystem.*(Windows CUI)' "$1" || fail "not a console program"
  is_dll "$1" && fail "is a DLL"
  local rt; rt=$(runtime_dlls "$1")
  [ -z "$rt" ] || fail "needs runtime DLLs: $(echo $rt)"
}

# The FileVersion string of the binary's version resource (UTF-16 texts).
file_version() {
  "$strings" -e l "$1" | awk 'prev == "FileVersion" { print; exit } { prev = $0 }'
}

# check_seh_guard OBJDUMP_P SYMS NAME: NAME's unwind information (objdump's
# dump of .xdata) has an exception handler, which is the image's thunk of
# __C_specific_handler, and a scope table of at least one guarded range.
check_seh_guard() {
  local fn handler
  fn=$(awk -v n="$3" '$3 == n && toupper($2) == "T" { print $1; exit }' "$2")
  handler=$(awk '$3 == "__C_specific_handler" && toupper($2) == "T" { print $1; exit }' "$2")
  if [ -z "$fn" ]; then fail "no function $3 in the symbol table"; return; fi
  if [ -z "$handler" ]; then fail "no __C_specific_handler in the image"; return; fi
  awk -v fn="$fn" -v h="$handler" '
    function hex(s) { return tolower(s) }
    /^ [0-9a-f]+ \(rva: [0-9a-f]+\): / { inblk = (hex($4) == hex(fn)); next }
    inblk && /Flags:.*UNW_FLAG_EHANDLER/ { eh = 1 }
    inblk && /^\tHandler: / { hv = $2; sub(/\.$/, "", hv); ok = eh && (hex(hv) == hex(h)) }
    inblk && ok && /^\t  000: / { if ($2 != "00" || $3 != "00" || $4 != "00" || $5 != "00") scopes = 1 }
    END { exit !(ok && scopes) }' "$1" \
    || fail "$3 guards nothing: its unwind data has no scope for __C_specific_handler"
}

check_expectations() {
  local p=$1 file=$2 syms=$3 bin=$4 ex im fv
  ex=$(exports "$p"); im=$(imports "$p")
  while read -r what a b; do
    case $what in
      ''|'#'*) ;;
      export)
        if [ -n "$b" ]; then
          grep -q -x -F "${b#@}"$'\t'"$a" <<<"$ex" || fail "does not export $a at ordinal ${b#@}"
        else
          cut -f2 <<<"$ex" | grep -q -x -F "$a" || fail "does not export $a"
        fi ;;
      export-match)
        cut -f2 <<<"$ex" | grep -q -E "$a" || fail "exports nothing matching $a" ;;
      stdcall)
        if grep -q 'file format pei-i386' "$p"; then
          grep -q -E "^[0-9a-f]+ T _$a@$b\$" "$syms" || fail "$a is not a stdcall function of $b argument bytes"
        fi ;;
      dllname)
        grep -q -E "^Name[[:space:]]+[0-9a-f]+ $a\$" "$p" || fail "export name is not $a" ;;
      import)
        grep -q -x -F "$(tr 'A-Z' 'a-z' <<<"$a")"$'\t'"$b" <<<"$im" || fail "does not import $b from $a" ;;
      imports-only)
        local allowed other
        allowed=$(tr ' ' '\n' <<<"$a $b" | tr 'A-Z' 'a-z' | grep -v '^$')
        other=$(cut -f1 <<<"$im" | grep -v '^$' | sort -u | grep -v -x -F "$allowed")
        [ -z "$other" ] || fail "imports from other DLLs: $(echo $other)" ;;
      fileversion)
        fv=$(file_version "$bin")
        grep -q -E "$a" <<<"$fv" || fail "file version \"$fv\" does not match $a" ;;
      seh-guards)
        grep -q 'file format pei-x86-64' "$p" && check_seh_guard "$p" "$syms" "$a" ;;
      *) fail "unknown line in $(basename "$file"): $what" ;;
    esac
  done <"$file"
}

# check_list MANIFEST GOOD|BAD: checks every binary of one list; a GOOD
# binary must pass every check, a BAD one (the checks' self-test) must fail
# at least one.
check_list() {
  local list=$1 mode=$2 kind target file def before
  while read -r kind target file def; do
    [ -n "$kind" ] || continue
    checked=$((checked + 1))
    if [ ! -f "$file" ]; then fail "missing $file"; continue; fi
    "$objdump" -p "$file" >"$tmp/p" 2>/dev/null || { fail "objdump cannot read $file"; continue; }
    "$objdump" -f "$file" >>"$tmp/p" 2>/dev/null
    before=$fails
    "$nm" "$file" >"$tmp/t" 2>/dev/null
    case $kind in
      driver) check_driver "$tmp/p" "$tmp/t" ;;
      dll) check_dll "$tmp/p" ;;
      deflib) check_deflib "$tmp/p" "$def" ;;
      console) check_console "$tmp/p" ;;
      *) fail "unknown kind $kind" ;;
    esac
    exp=$here/win-exports/$target.txt
    [ -f "$exp" ] && check_expectations "$tmp/p" "$exp" "$tmp/t" "$file"
    if [ "$mode" = GOOD ]; then
      [ $fails -eq $before ] && echo "ok   $kind $target ($(basename "$file"))"
    elif [ $fails -eq $before ]; then
      echo "FAIL $target: a faulty $kind passes the checks"; fails=$((fails + 1))
    else
      fails=$before
      echo "ok   $kind $target rejected (faulty on purpose)"
    fi
  done <"$list"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check_list "$manifest" GOOD
good=$checked
if [ -f "$dir/win-binaries-bad.txt" ]; then
  # The reasons for rejecting the faulty binaries are expected: not shown.
  check_list "$dir/win-binaries-bad.txt" BAD >"$tmp/bad.log"
  grep -E '^ok |a faulty' "$tmp/bad.log"
fi

if [ $good -eq 0 ]; then
  echo "no Windows binaries listed in $manifest"; exit 1
fi
if [ $fails -ne 0 ]; then
  echo "$fails check(s) failed in $dir"; exit 1
fi
echo "all $good Windows binaries of $dir pass their table checks"
