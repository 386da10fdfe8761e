#!/usr/bin/env bash
# Runs the Windows x64 deliverables of one cross build tree under Wine (the
# Debian package wine64), a second implementation of the Windows interfaces
# the product is written against:
#
#   driver    buskern.sys, registered as a demand-start kernel service with
#             the debug mask 1 in its service key, is started by Wine's
#             kernel: its imports resolve, DriverEntry returns success (the
#             loader reports no failure status), the service runs, and the
#             debug output holds the driver's own start-up lines and nothing
#             else; then it is stopped (DriverUnload's line) and deleted.
#             There is no card, so nothing beyond DriverEntry and
#             DriverUnload runs.
#   busscan   beside busapi-32.dll: exits with 1 at SendIFC, whose status
#             line has ERR and EDVR; the library's DllMain lines come once at
#             process attach and once at detach. With buswatch.log in the
#             user's profile before the start, the call log is written there:
#             CRLF lines, each after its tick prefix.
#   capi      the C API test's checks that need no card (--no-card) pass;
#             without the switch its checks that need a card fail here.
#   buswatch  exits 0; its report (Windows version, eight local interfaces
#             that cannot be opened, the other vendors' keys and the version
#             file, without and with them in the registry) and its log in the
#             user's profile, which equals the console's report.
#
# Then the checks' self-test: each must reject a broken binary (a driver
# whose DriverEntry fails, a driver whose debug lines are not the driver's,
# an API library missing one export, a console program in place of the
# utility), and the ending of Wine must spare a process of the prefix that
# the run did not start and end one that an earlier run left.
#
# A fresh Wine prefix under BUILD_DIR/wine for each run, removed at the end
# (the outputs stay in BUILD_DIR/wine/out); WINEDEBUG=-all but for the
# driver, whose DbgPrint lines (warn+debugstr) and loader errors
# (err+ntoskrnl) are read; every Wine call is bounded by a time limit. Each
# run marks the Wine processes it starts with a value of its own in
# QV_WINE_RUN (recorded in BUILD_DIR/wine/run-id); Wine is ended by ending
# the prefix's Wine server, then killing the processes that carry the run's
# value, and only those: another program with the prefix's WINEPREFIX, the
# script and its callers are never ended. A run first ends what an earlier,
# interrupted run left: its server and the processes with its value.
#
# Usage: check-wine.sh BUILD_DIR
set -u
dir=$(cd "${1:?usage: check-wine.sh BUILD_DIR}" && pwd) || exit 1
[ -f "$dir/win-binaries.txt" ] || { echo "no $dir/win-binaries.txt: not a Windows build tree"; exit 1; }

# The 64-bit loader of the wine64 package, called directly (the wrapper
# "wine" may pick a 32-bit loader that cannot start here), and its server.
wine=$(dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$' || command -v wine64 || true)
[ -n "$wine" ] && [ -x "$wine" ] || { echo "no wine64 loader (Debian package wine64)"; exit 1; }
server=$(dirname "$wine")/wineserver64
[ -x "$server" ] || server=$(command -v wineserver || true)
[ -n "$server" ] && [ -x "$server" ] || { echo "no Wine server beside $wine"; exit 1; }

# The binaries under test and the probes of the self-test.
bin_driver=$dir/driver/buskern.sys
bin_api=$dir/api/busapi-32.dll
bin_capi=$dir/api/api_capi_test.exe
bin_scan=$dir/examples/busscan.exe
bin_watch=$dir/diag/buswatch.exe
probe_refuses=$dir/tests/windows/qvprobe_kern_refuses.sys
probe_kern=$dir/tests/windows/qvprobe_kern.sys
probe_con=$dir/tests/windows/qvprobe_con.exe
for f in "$bin_driver" "$bin_api" "$bin_capi" "$bin_scan" "$bin_watch" "$probe_refuses" "$probe_kern" "$probe_con"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
version_h=$(find "$dir/driver" -name buskern_version.h | head -1)
driver_version=$(sed -n 's/^#define QV_DRIVER_VERSION_TEXT "\(.*\)"$/\1/p' "${version_h:-/dev/null}")
[ -n "$driver_version" ] || { echo "no driver version text in $dir/driver"; exit 1; }

work=$dir/wine
out=$work/out
export WINEPREFIX=$work/prefix
export WINESERVER=$server
export WINEDEBUG=-all
# No Mono or Gecko installation, no window system.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The value that marks this run's Wine processes: set on the Wine calls
# alone (w), which hand it down to every process Wine starts (the server,
# the service manager, the drivers' hosts, the programs), so that ending
# Wine ends these and nothing else that has the prefix's WINEPREFIX. The
# script's other children do not carry it.
unset QV_WINE_RUN
run=$(cat /proc/sys/kernel/random/uuid) && [ -n "$run" ] || { echo "no value for the run's mark"; exit 1; }
run_id=$work/run-id

# The script and its callers are never ended, whatever they carry.
callers=" $$ "
p=$PPID
while [ "${p:-0}" -gt 1 ]; do
  callers="$callers$p "
  p=$(awk '$1 == "PPid:" { print $2 }' "/proc/$p/status" 2>/dev/null)
done

# stop_wine [RUN]: ends the prefix's Wine server, and with it the prefix's
# programs, then the processes marked with RUN (this run's value when not
# given).
stop_wine() {
  local id=${1-$run} p
  timeout -k 5 30 "$server" -k 2>/dev/null
  timeout -k 5 30 "$server" -w 2>/dev/null
  # A Wine process that was being started as the server went down never
  # reaches it and waits for ever (a winedevice.exe that the service manager
  # was starting, seen after wineboot): end those by their id.
  [ -n "$id" ] || return 0
  for p in $(grep -l -s -F -x -z "QV_WINE_RUN=$id" /proc/[0-9]*/environ | cut -d/ -f3); do
    case $callers in *" $p "*) continue ;; esac
    kill -9 "$p" 2>/dev/null
  done
}

# end_earlier_run: a server that outlived an interrupted run goes before its
# prefix, and so do the processes that carry that run's value.
end_earlier_run() {
  if [ -f "$run_id" ]; then
    stop_wine "$(cat "$run_id")"
  elif [ -d "$WINEPREFIX" ]; then
    stop_wine ""
  fi
}

bystander=
finish() {
  stop_wine
  rm -rf "$WINEPREFIX"
  [ -z "$bystander" ] || kill "$bystander" 2>/dev/null
}

end_earlier_run
rm -rf "$work"
mkdir -p "$out" || exit 1
echo "$run" >"$run_id" || exit 1
trap finish EXIT

# alive PID: the process runs (a killed process may stay a zombie for a
# while).
alive() {
  local s
  s=$(sed -n 's/^[0-9]* (.*) \(.\) .*/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ -n "$s" ] && [ "$s" != Z ]
}

# A process of the prefix that this run did not start: it has the prefix's
# WINEPREFIX but not the run's value, and must outlive every ending of Wine
# (checked at the end). It ends by itself with the script, should the script
# be killed; disowned, so that the shell does not report its end.
WINEPREFIX=$WINEPREFIX tail --pid=$$ -f /dev/null </dev/null >/dev/null 2>&1 &
bystander=$!
disown "$bystander"

# w LIMIT OUT ERR ARGS...: one Wine call bounded by LIMIT seconds, its
# standard output and error to files (never to a pipe: a Wine service that
# the call starts would hold the pipe open). Its exit status, 124 when it
# timed out.
w() {
  local limit=$1 o=$2 e=$3
  shift 3
  if [ "$e" = "$drvlog" ]; then
    timeout -k 5 "$limit" env QV_WINE_RUN="$run" "$wine" "$@" >"$o" 2>>"$e"
  else
    timeout -k 5 "$limit" env QV_WINE_RUN="$run" "$wine" "$@" >"$o" 2>"$e"
  fi
}

# wd LIMIT OUT ARGS...: a Wine call of the driver checks. The service manager
# and the drivers it starts take the debug channels and the standard error of
# the call that starts the manager, so every such call has the driver's
# channels and appends its standard error to the driver's debug log.
drvlog=$out/driver-debug.log
wd() {
  local limit=$1 o=$2
  shift 2
  WINEDEBUG=-all,warn+debugstr,err+ntoskrnl w "$limit" "$o" "$drvlog" "$@"
}

# nocr FILE: the file without carriage returns.
nocr() { tr -d '\r' <"$1"; }

# A check names what it checks (begin), counts its failures (fail) and, for
# a good binary, says ok when there were none; in the self-test (mode BAD)
# the failures are expected and not shown.
fails=0
mode=GOOD
what=
before=0
begin() { what=$1; before=$fails; }
fail() {
  fails=$((fails + 1))
  [ "$mode" = GOOD ] && echo "FAIL $what: $*"
}
ok() { [ $fails -eq "$before" ] && echo "ok   $what"; }

echo "--- fresh prefix"
t0=$(date +%s%N)
w 180 "$out/boot.out" "$out/boot.err" wineboot -i
rc=$?
# The service manager that made the prefix does not start new drivers.
stop_wine
t1=$(date +%s%N)
if [ $rc -ne 0 ] || [ ! -d "$WINEPREFIX/drive_c/windows/system32/drivers" ]; then
  echo "FAIL prefix: wineboot -i exited with $rc"
  tail -20 "$out/boot.err"
  exit 1
fi
: >"$drvlog"
ms=$(((t1 - t0) / 1000000))
printf 'ok   %s made in %d.%d s\n' "$WINEPREFIX" $((ms / 1000)) $((ms % 1000 / 100))

# put_in FOLDER FILE...: copies the files into C:\qv\FOLDER.
put_in() {
  local d=$WINEPREFIX/drive_c/qv/$1
  shift
  mkdir -p "$d" && cp "$@" "$d/"
}

# ---------------------------------------------------------------- driver

# sc_state NAME: the service's state word (RUNNING, STOPPED, ...); nothing
# when there is no such service.
sc_state() {
  wd 30 "$out/sc-query.out" sc query "$1" || return
  nocr "$out/sc-query.out" | awk '$1 == "STATE" { print $4; exit }'
}

# check_driver NAME SYS: installs SYS as the kernel service NAME, starts,
# stops and deletes it; its debug lines must be buskern's own.
check_driver() {
  local name=$1 sys=$2 from state st n lines want
  cp "$sys" "$WINEPREFIX/drive_c/windows/system32/drivers/$name.sys" || { fail "cannot install $sys"; return; }
  from=$(($(wc -l <"$drvlog") + 1))
  wd 30 "$out/$name-create.out" sc create "$name" type= kernel start= demand \
    binPath= "C:\\windows\\system32\\drivers\\$name.sys" || { fail "sc create failed"; return; }
  wd 30 "$out/$name-reg.out" reg add "HKLM\\System\\CurrentControlSet\\Services\\$name" \
    /v Debug /t REG_DWORD /d 1 /f || fail "reg add of the debug mask failed"
  wd 60 "$out/$name-start.out" sc start "$name"
  st=$?
  [ $st -eq 0 ] || fail "sc start exited with $st"
  state=$(sc_state "$name")
  [ "$state" = RUNNING ] || fail "service state ${state:-unknown} after the start, not RUNNING"
  # A DriverEntry that fails: the loader names the service and the status.
  st=$(tail -n +"$from" "$drvlog" | tr -d '\r' | grep -a ':err:ntoskrnl:' | grep -a -m1 -F "\\$name\"" \
    | sed -n 's/.*: \([0-9a-fA-F]\{8\}\)$/\1/p')
  [ -z "$st" ] || fail "DriverEntry returned 0x$st"
  if [ "$state" = RUNNING ]; then
    wd 30 "$out/$name-stop.out" sc stop "$name" || fail "sc stop failed"
    for n in 1 2 3 4 5 6; do
      state=$(sc_state "$name")
      [ "$state" = STOPPED ] && break
      sleep 0.5
    done
    [ "$state" = STOPPED ] || fail "service state ${state:-unknown} after the stop, not STOPPED"
  fi
  wd 30 "$out/$name-delete.out" sc delete "$name" || fail "sc delete failed"
  [ -z "$(sc_state "$name")" ] || fail "the service is still there after sc delete"
  # The debug lines of this start and stop, in order: the entry's, its
  # version and debug mask (which the mask asks for), the unload's.
  lines=$(tail -n +"$from" "$drvlog" | tr -d '\r' \
    | sed -n 's/^[0-9a-f]*:warn:debugstr:[^ ]* [0-9a-f]*:[0-9a-f]*: //p')
  want=$(printf '%s\n' "varnokgpib load" "vgpib: entry version=($driver_version)" "vgpib: debug=1" \
    "varnokgpib unload")
  if [ "$lines" != "$want" ]; then
    fail "its debug lines are not the driver's start-up and unload lines (< expected, > seen):"
    [ "$mode" = GOOD ] && diff <(echo "$want") <(echo "$lines") | grep '^[<>]' | head -8
  fi
}

# ---------------------------------------------------------------- busscan

# dllmain_ok ERRFILE LINE REASON: the four lines of one DllMain call start at
# LINE: "DllMain(REASON)", user_ibsta, &ibsta, pIbsta.
dllmain_ok() {
  awk -v l="$2" -v r="$3" 'NR == l && $0 != "DllMain(" r ")" { bad = 1 }
    NR == l + 1 && $0 !~ /^user_ibsta=-?[0-9]+$/ { bad = 1 }
    NR == l + 2 && $0 !~ /^&ibsta=[0-9a-fA-Fx]+$/ { bad = 1 }
    NR == l + 3 && $0 !~ /^pIbsta=[0-9a-fA-Fx]+$/ { bad = 1 }
    END { exit bad || l < 1 || NR < l + 3 }' "$1"
}

# check_busscan FOLDER: busscan.exe beside busapi-32.dll in C:\qv\FOLDER.
check_busscan() {
  local f=$1 exe="C:\\qv\\$1\\busscan.exe" st e n
  rm -f "$userlog"
  w 60 "$out/$f-scan.out" "$out/$f-scan.err" "$exe"
  st=$?
  [ $st -eq 1 ] || fail "busscan exited with $st, not 1"
  nocr "$out/$f-scan.out" >"$out/$f-scan.txt"
  grep -q -E '^SendIFC[[:space:]].*\<ERR\>.*\<EDVR\>' "$out/$f-scan.txt" \
    || fail "no SendIFC status line with ERR and EDVR"
  e=$out/$f-scan.err.txt
  nocr "$out/$f-scan.err" >"$e"
  grep -v -E '^(DllMain\(|user_ibsta=|&ibsta=|pIbsta=)' "$e" | grep -q 'SendIFC' \
    || fail "the error output does not name SendIFC"
  # DllMain: process attach first, process detach last, nothing between.
  n=$(wc -l <"$e")
  [ "$(grep -c '^DllMain(' "$e")" -eq 2 ] \
    || fail "not two DllMain notifications: $(grep '^DllMain(' "$e" | tr '\n' ' ')"
  dllmain_ok "$e" 1 1 || fail "the error output does not begin with DllMain(1) and its three lines"
  dllmain_ok "$e" $((n - 3)) 0 || fail "the error output does not end with DllMain(0) and its three lines"
  [ "$(sed -n "$((n - 2))p" "$e")" = "user_ibsta=32768" ] || fail "ibsta at detach is not SendIFC's ERR (32768)"
  [ "$(sed -n 3p "$e")" = "$(sed -n "$((n - 1))p" "$e")" ] || fail "&ibsta differs between attach and detach"
  grep -q '^logging enabled$' "$e" && fail "logging enabled without buswatch.log"
  [ -e "$userlog" ] && fail "buswatch.log was made although it was absent at the start"

  # With the log file present at the start: the call log.
  : >"$userlog"
  w 60 "$out/$f-scanlog.out" "$out/$f-scanlog.err" "$exe"
  st=$?
  [ $st -eq 1 ] || fail "busscan with the log exited with $st, not 1"
  [ "$(nocr "$out/$f-scanlog.err" | sed -n 5p)" = "logging enabled" ] \
    || fail "no \"logging enabled\" after the attach lines"
  cp "$userlog" "$out/$f-calllog.txt"
  check_call_log "$out/$f-calllog.txt"
}

# check_call_log FILE: CRLF lines, each after a tick prefix of at least
# seven digits and a blank; what follows the last line end is a bare prefix
# (the line log writes one as it ends at detach). The lines of the failing
# SendIFC between proc_att and proc_det.
check_call_log() {
  local why
  [ -s "$1" ] || { fail "no call log written"; return; }
  why=$(LC_ALL=C perl -0777 -ne '
    my @l = split /\r\n/, $_, -1;
    my $tail = pop @l;
    my $why;
    if (/\r(?!\n)|(?<!\r)\n/) { $why = "a line that does not end with CRLF" }
    elsif ($tail !~ /\A\d{7,} \z/) { $why = "it does not end with a bare tick prefix" }
    elsif (my @bad = grep { !/\A\d{7,} / } @l) { $why = "a line without its tick prefix: $bad[0]" }
    else {
      s/\A\d{7,} // for @l;
      if ($l[0] !~ /\Aproc_att (0x)?[0-9a-fA-F]+\z/) { $why = "the first line is not proc_att" }
      elsif ($l[1] ne "void SendIFC( board=0)") { $why = "the second line is not the SendIFC call line" }
      elsif (!grep { /\Astat 8000 0 -?\d+\z/ } @l) { $why = "no status line \"stat 8000 0 ...\"" }
      elsif ($l[-1] ne "proc_det ()") { $why = "proc_det () is not the last line" }
    }
    print $why if $why;' "$1")
  [ -z "$why" ] || fail "call log: $why"
}

# ---------------------------------------------------------------- capi

# check_capi FOLDER: api_capi_test.exe beside busapi-32.dll in C:\qv\FOLDER.
check_capi() {
  local f=$1 exe="C:\\qv\\$1\\api_capi_test.exe" st
  rm -f "$userlog"
  w 60 "$out/$f-capi.out" "$out/$f-capi.err" "$exe" --no-card
  st=$?
  [ $st -eq 0 ] || fail "api_capi_test --no-card exited with $st: $(nocr "$out/$f-capi.err" | grep 'failed' | head -3 | tr '\n' ' ')"
  nocr "$out/$f-capi.out" | grep -q -x 'all checks passed; skipped (--no-card): the checks that need a card' \
    || fail "api_capi_test --no-card did not pass and name what it skipped"
  # Its checks that need a card do not pass quietly here.
  w 60 "$out/$f-capi-card.out" "$out/$f-capi-card.err" "$exe"
  st=$?
  [ $st -eq 1 ] && nocr "$out/$f-capi-card.err" | grep -q 'check(s) failed$' \
    || fail "api_capi_test without the switch exited with $st, not 1 with failed checks"
}

# ---------------------------------------------------------------- buswatch

# The Windows version line: Wine's four numbers and service-pack text, and
# " 64bit". Its form is checked, not Wine's numbers.
winver_re='WindowsVersion [0-9]+ [0-9]+ [0-9]+ [0-9]+ \(.*\) 64bit'

# check_buswatch FOLDER EXPECTED [TAG]: buswatch.exe in C:\qv\FOLDER;
# EXPECTED, the console's lines after the title.
check_buswatch() {
  local f=$1 want=$2 exe="C:\\qv\\$1\\buswatch.exe" st got tag=$1-watch${3:-}
  rm -f "$userlog"
  w 60 "$out/$tag.out" "$out/$tag.err" "$exe"
  st=$?
  [ $st -eq 0 ] || fail "buswatch exited with $st, not 0"
  nocr "$out/$tag.out" >"$out/$tag.txt"
  [ -n "$(head -1 "$out/$tag.txt")" ] || fail "no title line"
  grep -q -E "^$winver_re\$" "$out/$tag.txt" || fail "no Windows version line ending \" 64bit\""
  got=$(tail -n +2 "$out/$tag.txt" | sed -E "s/^$winver_re\$/WindowsVersion (Wine's)/")
  if [ "$got" != "$want" ]; then
    fail "the report differs (< expected, > buswatch):"
    [ "$mode" = GOOD ] && diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -12
  fi
  # The log: the console's report, every line ending with CRLF.
  if [ ! -f "$userlog" ]; then
    fail "no buswatch.log in the user's profile"
  elif ! cmp -s "$userlog" <(sed 's/$/\r/' "$out/$tag.txt"); then
    cp "$userlog" "$out/$tag-log.txt"
    fail "buswatch.log is not the console's report with CRLF line ends"
  fi
}

# The lines of the local interfaces: no driver, no device.
report_interfaces() {
  local i
  echo "6130-1014"
  echo "WindowsVersion (Wine's)"
  for i in 0 1 2 3 4 5 6 7; do echo "local interface $i:  can't open (3)"; done
}

report_plain() {
  report_interfaces
  echo "Agilent IO Libraries registry key not found"
  echo "NI-488.2M registry key not found"
  echo 'install path: C:\Program Files\Varnok\QV488.2'
  echo "unable to get version file"
}

# reg_add ARGS...: one value written into the prefix's registry.
nreg=0
reg_add() {
  nreg=$((nreg + 1))
  w 30 "$out/reg-$nreg.out" "$out/reg-$nreg.err" reg add "$@" /f || fail "reg add $* failed"
}

# Other vendors' keys (a value that is not text shows as empty text) and an
# installed version file.
add_vendor_keys() {
  local k='HKLM\SOFTWARE\Agilent\IO Libraries\CurrentVersion'
  reg_add "$k" /v BaseDir /t REG_SZ /d 'C:\Program Files\Agilent\IO Libraries Suite'
  reg_add "$k" /v CurrentVersion /t REG_SZ /d 15.5.13530.1
  reg_add "$k\\INTF0" /v Interface /t REG_SZ /d GPIB
  reg_add "$k\\INTF0" /v Name /t REG_SZ /d gpib0
  reg_add "$k\\INTF3" /v Interface /t REG_SZ /d USB
  reg_add "$k\\INTF3" /v Name /t REG_DWORD /d 3
  reg_add 'HKLM\SOFTWARE\National Instruments\NI-488.2M' /v CurrentVersion /t REG_SZ /d 2.8.1
  mkdir -p "$WINEPREFIX/drive_c/Program Files/Varnok/QV488.2"
  printf '6.130' >"$WINEPREFIX/drive_c/Program Files/Varnok/QV488.2/version.txt"
}

report_vendors() {
  report_interfaces
  echo 'Agilent IO Libraries (BaseDir): C:\Program Files\Agilent\IO Libraries Suite'
  echo "Agilent IO Libraries (Current Version): 15.5.13530.1"
  echo "  interface 0 GPIB gpib0"
  echo "  interface 3 USB "
  echo "NI-488.2M (Current Version): 2.8.1"
  echo 'install path: C:\Program Files\Varnok\QV488.2'
  echo "installed version: (6.130)"
}

# ---------------------------------------------------------------- runs

# A check that passes a broken binary proves nothing: each check is also run
# on a broken binary, which it must reject.
expect_reject() {
  if [ $fails -eq "$before" ]; then
    echo "FAIL $what: passes the check"
    fails=$((fails + 1))
  else
    fails=$before
    echo "ok   $what: rejected"
  fi
}

# The driver checks come first in a new Wine session: its first process
# starts the service manager, which keeps that call's debug channels and
# standard error (the driver's debug log) for the drivers it starts.
echo "--- the kernel driver under Wine's kernel"
begin "buskern.sys: DriverEntry succeeds, the service runs, its own debug lines, unload"
check_driver buskern "$bin_driver"
ok
mode=BAD
begin "self-test: a driver whose DriverEntry fails (qvprobe_kern_refuses.sys)"
check_driver qvprobe_kern_refuses "$probe_refuses"
expect_reject
begin "self-test: a driver whose debug lines are not the driver's (qvprobe_kern.sys)"
check_driver qvprobe_kern "$probe_kern"
expect_reject
mode=GOOD
# The programs in a session of their own, without debug channels.
stop_wine

echo "--- the API library and the programs"
w 30 "$out/profile.out" "$out/profile.err" cmd /c 'echo %USERPROFILE%'
profile_win=$(nocr "$out/profile.out" | head -1)
w 30 "$out/profile-u.out" "$out/profile-u.err" winepath -u "$profile_win"
profile=$(head -1 "$out/profile-u.out")
[ -n "$profile_win" ] && [ -d "$profile" ] || { echo "FAIL prefix: no user profile folder ($profile_win)"; exit 1; }
userlog=$profile/buswatch.log

put_in api "$bin_api" "$bin_scan" "$bin_capi"
begin "busscan.exe beside busapi-32.dll: SendIFC fails (ERR, EDVR), DllMain at attach and detach, call log"
check_busscan api
ok
begin "api_capi_test.exe --no-card: the checks that need no card"
check_capi api
ok
put_in diag "$bin_watch"
begin "buswatch.exe: report and log, without other vendors' keys"
check_buswatch diag "$(report_plain)"
ok
begin "buswatch.exe: report and log, with other vendors' keys and the version file"
add_vendor_keys
check_buswatch diag "$(report_vendors)" -vendors
ok

mode=BAD
# The API library with its export SendIFC renamed in the export directory
# (the name table stays sorted), so that a program importing it does not
# load.
mkdir -p "$out/bad-api"
objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$dir/CMakeCache.txt")
read -r edata_size edata_at < <("$objdump" -h "$bin_api" | awk '$2 == ".edata" { print $3, $6 }')
LC_ALL=C perl -0777 -pe 'BEGIN { ($n, $at) = (hex shift, hex shift) }
  substr($_, $at, $n) =~ s/\0SendIFC\0/\0SendIFX\0/' "${edata_size:-0}" "${edata_at:-0}" "$bin_api" \
  >"$out/bad-api/busapi-32.dll"
if cmp -s "$bin_api" "$out/bad-api/busapi-32.dll"; then
  echo "FAIL self-test: cannot make an API library without SendIFC"
  fails=$((fails + 1))
else
  put_in bad-api "$out/bad-api/busapi-32.dll" "$bin_scan" "$bin_capi"
  begin "self-test: busscan.exe beside an API library missing the export SendIFC"
  check_busscan bad-api
  expect_reject
  begin "self-test: api_capi_test.exe beside an API library missing the export SendIFC"
  check_capi bad-api
  expect_reject
fi
mkdir -p "$WINEPREFIX/drive_c/qv/bad-watch"
cp "$probe_con" "$WINEPREFIX/drive_c/qv/bad-watch/buswatch.exe"
begin "self-test: another console program in place of buswatch.exe (qvprobe_con.exe)"
check_buswatch bad-watch "$(report_vendors)"
expect_reject
mode=GOOD

# The last ending of Wine, then what it must have spared and what the start
# of a run must end.
echo "--- the ending of Wine"
stop_wine
begin "self-test: a process marked by an earlier run is ended before its prefix goes"
earlier=$run-earlier
QV_WINE_RUN=$earlier tail --pid=$$ -f /dev/null </dev/null >/dev/null 2>&1 &
leftover=$!
disown "$leftover"
echo "$earlier" >"$run_id"
end_earlier_run
echo "$run" >"$run_id"
# A killed process is gone soon, not at once.
for n in 1 2 3 4 5 6 7 8 9 10; do
  alive "$leftover" || break
  sleep 0.2
done
if alive "$leftover"; then
  fail "it outlived the start's ending of the earlier run"
  kill "$leftover" 2>/dev/null
fi
ok
begin "self-test: a process with the prefix's WINEPREFIX that this run did not start outlives the endings of Wine"
alive "$bystander" || fail "it was ended"
ok
kill "$bystander" 2>/dev/null
bystander=

if [ $fails -ne 0 ]; then
  echo "$fails failure(s) under Wine (outputs in $out)"
  exit 1
fi
echo "the Windows x64 deliverables of $dir pass under Wine"
