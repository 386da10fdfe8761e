#!/usr/bin/env python3
"""Instructions per byte of the driver benchmark's 64 KiB controller write
(BM_GcoWrite64KiB), split by who executes them: the product code, the kernel
stand-in (with the machine and its pump), the Win32 stand-in, the hardware
models, the test program around the benchmark, and the C and C++ libraries
with the dynamic linker.

The benchmark runs under valgrind's callgrind, which dumps a profile part at
each call of the instrument's clearLogs(): the benchmark calls it once per
iteration, so a part between two dumps is exactly one steady-state iteration
(128 puts of 512 bytes and their answer), without the boot, the driver load
or the shutdown. Every function's own (exclusive) instructions count for the
part of the tree its source file lies in; functions outside the tree (inlined
or instantiated library templates, libc, libstdc++, ld.so) count for the
object they were compiled into: the kernel stand-in's library, the driver
image, or the libraries.

Usage: scripts/simcost.py [--top N] [BUILD_DIR]     (default build/native)
--top N also lists the N functions with the most instructions per byte.
Exit status 0; prints a table and one line "simulation: N instructions/byte".
"""
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BYTES = 65536

PRODUCT_DIRS = ("base", "kiv", "buscore", "driver", "client", "api", "legacy", "diag")
PARTS = ("product", "kernel stand-in", "Win32 stand-in", "hardware models", "test program", "libraries")


def part_of(obj, fl, fn):
    """The part that a function's own instructions belong to."""
    base = os.path.basename(obj)
    # The driver image is product code throughout (its inline platform
    # helpers included).
    if base.startswith("libbuskern") or base.startswith("buskern"):
        return "product"
    rel = os.path.relpath(fl, ROOT) if fl.startswith(ROOT + "/") else None
    if rel is not None and not rel.startswith("build/") and not rel.startswith("platform/include/"):
        top = rel.split("/", 1)[0]
        if "/tests/" in "/" + rel or top == "tests":
            return "test program"
        if top in PRODUCT_DIRS:
            return "product"
        if rel.startswith("platform/win32/"):
            return "Win32 stand-in"
        if top == "platform":
            return "kernel stand-in"
        if top == "hw":
            return "hardware models"
    if base.startswith("libplat_kernel"):
        # The hardware models are linked into the kernel stand-in's library;
        # a function whose first line is a library header is told by its name.
        return "hardware models" if "qvhw::" in fn else "kernel stand-in"
    if base.startswith("libplat_win32"):
        return "Win32 stand-in"
    if rel is not None:
        # Inline helpers of the platform declarations, in a program.
        return "product"
    return "libraries"


def parse(path):
    """Exclusive Ir of one callgrind dump, summed by part."""
    names = {"ob": {}, "fl": {}, "fn": {}}
    cur = {"ob": "", "fl": "", "fn": ""}
    sums = dict.fromkeys(PARTS, 0)
    funcs = {}
    skip_next = False
    part = "libraries"
    alias = {"cob": "ob", "cfi": "fl", "cfl": "fl", "cfn": "fn", "fi": "fl", "fe": "fl"}
    with open(path, errors="replace") as f:
        for line in f:
            c = line[0]
            if c.isdigit() or c in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    sums[part] += int(fields[1])
                    key = (part, cur["fn"])
                    funcs[key] = funcs.get(key, 0) + int(fields[1])
                continue
            m = re.match(r"(ob|fl|fi|fe|fn|cob|cfi|cfl|cfn)=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
            if m:
                key, ident, name = m.groups()
                table = names[alias.get(key, key)]
                if ident is not None:
                    if name:
                        table[ident] = name
                    name = table.get(ident, "")
                if key in ("ob", "fl", "fn"):
                    cur[key] = name
                    part = part_of(cur["ob"], cur["fl"], cur["fn"])
                continue
            if line.startswith("calls="):
                skip_next = True
    return sums, funcs


def main():
    global ROOT
    args = sys.argv[1:]
    top = 0
    if len(args) >= 2 and args[0] == "--top":
        top = int(args[1])
        args = args[2:]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build/native"))
    # Sources are told by their place in the tree the build was made from.
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                ROOT = line.split("=", 1)[1].strip()
    bench = os.path.join(build, "driver/tests/driver_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"no benchmark at {bench} (configure with QV_BENCH=ON and build driver_bench)")
    with tempfile.TemporaryDirectory(prefix="simcost.") as tmp:
        out = os.path.join(tmp, "cg.out")
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
               "--dump-before=*Instrument::clearLogs*", "--dump-instr=no", "--compress-pos=no",
               bench, "--benchmark_filter=^BM_GcoWrite64KiB$", "--benchmark_min_time=10"]
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            sys.stderr.write(r.stdout + r.stderr)
            sys.exit("the benchmark failed under callgrind")
        dumps = sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
        parsed = [parse(p) for p in dumps]
        parts = [p[0] for p in parsed]
    # The first part holds the boot and the first iteration, the last one the
    # shutdown; a run that starts over (the benchmark's next trial) boots
    # again. Steady-state parts are those near the median.
    totals = [sum(p.values()) for p in parts]
    if len(totals) < 3:
        sys.exit("too few iterations under callgrind to measure one on its own")
    med = statistics.median(totals[1:])
    steadyIdx = [i for i, t in enumerate(totals) if abs(t - med) <= 0.02 * med]
    steady = [parts[i] for i in steadyIdx]
    per = {k: statistics.median([p[k] for p in steady]) / BYTES for k in PARTS}
    total = sum(per.values())
    print(f"BM_GcoWrite64KiB under callgrind: {len(steady)} steady iterations of {BYTES} bytes")
    print(f"{'part':<18}{'instructions/byte':>20}")
    for k in PARTS:
        print(f"{k:<18}{per[k]:>20.0f}")
    print(f"{'total':<18}{total:>20.0f}")
    if top:
        funcs = parsed[steadyIdx[len(steadyIdx) // 2]][1]
        print(f"top {top} functions (own instructions/byte, one iteration):")
        for (part, fn), ir in sorted(funcs.items(), key=lambda kv: -kv[1])[:top]:
            print(f"{ir / BYTES:10.1f}  {part:<16} {fn[:110]}")
    print(f"product: {per['product']:.0f} instructions/byte")
    print(f"simulation: {total - per['product']:.0f} instructions/byte")


if __name__ == "__main__":
    main()
