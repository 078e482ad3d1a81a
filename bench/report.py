#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark figures as one table: each operation as a multiple of a bare interface call timed in
the same program, native and under Wine side by side, with callgrind's instruction counts per operation.

    bench/report.py --native build/linux-bench                    # run the native programs, print
    bench/report.py --native build/linux-bench --windows build/windows-bench --instructions
    bench/report.py --from build/bench-report                     # print again from the saved runs

Each program runs in --processes (3) processes of --repetitions (5) repetitions each, and every figure
is the median of all of them: on this machine some figures, the bare call's among them, settle at one
of two levels for the life of a process (about 1.0 or 1.4 ns for the bare call), so one process alone
can shift a ratio. The runs are saved as JSON under --out (build/bench-report): native/<program>.json,
windows/<program>.json and instructions.json. Times are wall-clock time per item, or the time a benchmark takes itself where it
leaves work between passes untimed (Google Benchmark's rates count CPU time, which Wine measures in
coarse steps).

The instruction counts come from one callgrind run per operation (natively): the instructions spent
inside the interface methods the benchmark calls, counted from the benchmark's side of the call, over
the calls made. They leave out the loop around the calls, so they do not move with timing noise and
show a change in a method's code as a change in its count.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

PROGRAMS = ("read", "write", "text", "platform")
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
BARE = "BM_reference_get_UnreadBytesForCurRec"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Row:
    """One line of the goal table: a benchmark read against a reference of the same program."""

    def __init__(self, label, program, name, goal, reference=BARE, per=1, throughput=False, methods=(), count=None):
        self.label = label
        self.program = program
        self.name = name
        self.goal = goal
        self.reference = reference
        self.per = per  # the reference's items per item of the benchmark (six calls per small record)
        self.throughput = throughput  # compared by bytes per second instead of time per item
        self.methods = methods  # interface methods whose instructions make up one item
        self.count = count or (methods[0] if methods else None)  # the method called once per item


GOALS = [
    Row("loadLong over a record of longs, object's own copy", "read", "BM_loadLong", "<= 1.5",
        methods=("loadLong",)),
    Row("load16_32, short and long forms at random", "read", "BM_load16_32", "<= 2.0", methods=("load16_32",)),
    Row("loadHeader walk, one shape", "read", "BM_loadHeaderWalk/one_shape", "<= 2.5", methods=("loadHeader",)),
    Row("loadHeader walk, eight shapes mixed", "read", "BM_loadHeaderWalk/mixed_shapes", "<= 3.0",
        methods=("loadHeader",)),
    Row("small records, then getWriteBuf (against six bare calls a record)", "write", "BM_smallRecords", "<= 1.5",
        per=6, methods=("startRecord", "saveLong", "saveShort", "saveByte", "endRecord", "initWrite", "getWriteBuf")),
    Row("saveLong", "write", "BM_saveLong", "stays (1.0)", methods=("saveLong",)),
    Row("saveDouble", "write", "BM_saveDouble", "stays (1.0)", methods=("saveDouble",)),
    Row("nested writing at depth 64, throughput against memcpy of the same blocks", "write", "BM_nestedWrite/64",
        ">= 0.6", reference="BM_reference_memcpyBlocks", throughput=True,
        methods=("startRecord", "saveBlock", "endRecord"), count="startRecord"),
]
BARE_ROW = Row("bare interface call (get_UnreadBytesForCurRec)", "write", BARE, "", methods=("get_UnreadBytesForCurRec",))


# ---- Running the programs -------------------------------------------------------------------------

def program_path(build, program, windows):
    return os.path.join(build, "bench", "tslv_%s_bench%s" % (program, ".exe" if windows else ""))


def run_program(build, program, windows, args):
    command = [program_path(build, program, windows), "--benchmark_format=json"] + args
    env = dict(os.environ)
    if windows:
        env["WINEPREFIX"] = os.path.join(os.path.abspath(build), "wineprefix")
        command = [os.path.join(ROOT, "cmake", "wine-run.sh")] + command
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, check=True)
    return json.loads(result.stdout.decode("utf-8"))


def run_all(build, windows, processes, repetitions, min_time, out_dir, programs=PROGRAMS):
    os.makedirs(out_dir, exist_ok=True)
    wine = os.path.join(ROOT, "cmake", "wine-run.sh")
    env = dict(os.environ, WINEPREFIX=os.path.join(os.path.abspath(build), "wineprefix"))
    if windows:
        subprocess.run([wine, "--start"], env=env, check=True)
    try:
        for program in programs:
            print("running %s%s" % (program_path(build, program, windows), " under Wine" if windows else ""),
                  file=sys.stderr)
            args = ["--benchmark_repetitions=%d" % repetitions, "--benchmark_min_time=%g" % min_time]
            runs = [run_program(build, program, windows, args) for _ in range(processes)]
            with open(os.path.join(out_dir, program + ".json"), "w") as f:
                json.dump({"processes": runs}, f, indent=1)
    finally:
        if windows:
            subprocess.run([wine, "--stop"], env=env, check=False)


# ---- Instruction counts ---------------------------------------------------------------------------

NAME_DEFINITION = re.compile(r"^\((\d+)\)(?: (.*))?$")


def callgrind_edges(path):
    """(caller, callee) -> [calls, inclusive Ir] from a callgrind output file."""
    names = {}

    def name(text):
        match = NAME_DEFINITION.match(text)
        if not match:
            return text
        if match.group(2) is not None:
            names[match.group(1)] = match.group(2)
        return names.get(match.group(1), text)

    edges = {}
    caller = callee = None
    pending = None
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                caller = name(line[3:])
            elif line.startswith("cfn="):
                callee = name(line[4:])
            elif line.startswith("calls="):
                pending = int(line[6:].split()[0])
            elif pending is not None and line and (line[0].isdigit() or line[0] in "+-*"):
                fields = line.split()
                edge = edges.setdefault((caller, callee), [0, 0])
                edge[0] += pending
                edge[1] += int(fields[1]) if len(fields) > 1 else 0
                pending = None
    return edges


def is_method(function, method):
    return re.match(r"^(non-virtual thunk to )?tslv::CSSTSLV::%s\(" % re.escape(method), function) is not None


def is_inside(function):
    return function.startswith("tslv::") or function.startswith("non-virtual thunk to tslv::")


def instructions_per_item(edges, row):
    """Instructions inside the row's methods, called from outside the serializer, per call of its
    counting method; None if the counting method was not called."""
    total = 0
    items = 0
    for (caller, callee), (calls, cost) in edges.items():
        if caller is None or is_inside(caller):
            continue
        for method in row.methods:
            if is_method(callee, method):
                total += cost
                if method == row.count:
                    items += calls
    return total / items if items else None


def count_instructions(build, out_dir):
    counts = {}
    with tempfile.TemporaryDirectory() as scratch:
        for row in [BARE_ROW] + GOALS:
            output = os.path.join(scratch, "callgrind.out")
            print("callgrind: %s" % row.name, file=sys.stderr)
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + output,
                            program_path(build, row.program, False),
                            "--benchmark_filter=^%s(/manual_time|/real_time)?$" % re.escape(row.name),
                            "--benchmark_min_time=0.01"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            counts[row.name] = instructions_per_item(callgrind_edges(output), row)
            if counts[row.name] is None:
                raise SystemExit("callgrind: %s did not call %s" % (row.name, row.count))
    with open(os.path.join(out_dir, "instructions.json"), "w") as f:
        json.dump(counts, f, indent=1)


# ---- The tables -----------------------------------------------------------------------------------

def load_runs(directory):
    runs = {}
    for program in PROGRAMS:
        path = os.path.join(directory, program + ".json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            data = json.load(f)
        samples = {}
        for b in benchmark_entries(data):
            # Wall-clock (or the benchmark's own) time of one iteration, in seconds; older runs without
            # the per-iteration counts are read from the rates, which divide by the CPU time.
            seconds = b["real_time"] * TIME_UNITS[b.get("time_unit", "ns")]
            wall = b["real_time"] / b["cpu_time"] if b["cpu_time"] else 1.0
            figures = {}
            if "items/iteration" in b:
                figures["ns"] = seconds / b["items/iteration"] * 1e9
            elif "time/item" in b:
                figures["ns"] = b["time/item"] * 1e9 * wall
            if "bytes/iteration" in b:
                figures["bps"] = b["bytes/iteration"] / seconds
            elif "bytes_per_second" in b:
                figures["bps"] = b["bytes_per_second"] / wall
            name = re.sub(r"/(manual|real)_time$", "", b["run_name"])
            for key, value in figures.items():
                samples.setdefault((program, name), {}).setdefault(key, []).append(value)
        for key, figures in samples.items():
            runs[key] = {figure: statistics.median(values) for figure, values in figures.items()}
    return runs


def benchmark_entries(data):
    """The repetitions of every process of a saved run; or, from a run saved with aggregates only,
    its medians."""
    entries = [b for run in data.get("processes", [data]) for b in run["benchmarks"]]
    repetitions = [b for b in entries if b.get("run_type", "iteration") == "iteration"]
    return repetitions or [b for b in entries if b.get("aggregate_name") == "median"]


def ratio(runs, row, program=None, name=None):
    program = program or row.program
    this = runs.get((program, name or row.name))
    # Runs of programs without a bare call of their own (older ones) are read against the writing
    # program's.
    reference = runs.get((program, row.reference)) or runs.get(("write", row.reference))
    if not this or not reference:
        return None
    if row.throughput:
        return this["bps"] / reference["bps"] if "bps" in this and "bps" in reference else None
    return this["ns"] / (row.per * reference["ns"]) if "ns" in this and "ns" in reference else None


def fmt(value, pattern="%.2f"):
    return "" if value is None else pattern % value


def figure(runs, program, name):
    f = runs.get((program, name), {})
    if "ns" in f and "bps" in f:
        return f["ns"], "%.2f ns (%.2f GB/s)" % (f["ns"], f["bps"] / 1e9)
    if "ns" in f:
        return f["ns"], "%.2f ns" % f["ns"]
    if "bps" in f:
        return f["bps"], "%.2f GB/s" % (f["bps"] / 1e9)
    return None, ""


def slower(native_value, wine_value, is_rate):
    if native_value is None or wine_value is None:
        return None
    return native_value / wine_value if is_rate else wine_value / native_value


def print_goals(native, windows, counts):
    head = ["operation", "native", "x bare", "goal"]
    if counts is not None:
        head.append("instructions/op")
    if windows:
        head += ["Wine", "x bare (Wine)", "Wine/native"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in [BARE_ROW] + GOALS:
        value, text = figure(native, row.program, row.name)
        cells = [row.label, text, "1" if row is BARE_ROW else fmt(ratio(native, row)), row.goal]
        if counts is not None:
            cells.append(fmt(counts.get(row.name), "%.0f"))
        if windows:
            wine_value, wine_text = figure(windows, row.program, row.name)
            cells += [wine_text, "1" if row is BARE_ROW else fmt(ratio(windows, row)),
                      fmt(slower(value, wine_value, row.throughput))]
        print("| " + " | ".join(cells) + " |")


def print_all(native, windows):
    head = ["program", "benchmark", "native", "x bare"]
    if windows:
        head += ["Wine", "x bare (Wine)", "Wine/native"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    names = list(native) + [key for key in (windows or {}) if key not in native]
    for program, name in names:
        cells = [program, name]
        for runs in [native] + ([windows] if windows else []):
            value, text = figure(runs, program, name)
            bare = (runs.get((program, BARE)) or runs.get(("write", BARE), {})).get("ns")
            per_bare = value / bare if value is not None and bare and "ns" in runs.get((program, name), {}) else None
            cells += [text, fmt(per_bare)]
        if windows:
            native_value, _ = figure(native, program, name)
            wine_value, _ = figure(windows, program, name)
            cells.append(fmt(slower(native_value, wine_value, "ns" not in native.get((program, name), {"ns": 0}))))
        print("| " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--native", metavar="BUILD", help="native build directory with the benchmarks")
    parser.add_argument("--windows", metavar="BUILD", help="Windows build directory, run under Wine")
    parser.add_argument("--instructions", action="store_true", help="count instructions with callgrind (native)")
    parser.add_argument("--processes", type=int, default=3, help="processes of each program (3)")
    parser.add_argument("--repetitions", type=int, default=5, help="repetitions in each process (5)")
    parser.add_argument("--min-time", type=float, default=0.2, help="--benchmark_min_time of each repetition (0.2 s)")
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-report"), help="where the runs are saved")
    parser.add_argument("--programs", default=",".join(PROGRAMS),
                        help="the programs to run, the others' saved runs kept (%s)" % ",".join(PROGRAMS))
    parser.add_argument("--from", dest="saved", metavar="DIR", help="print the runs saved in DIR, run nothing")
    args = parser.parse_args()
    if not (args.native or args.windows or args.saved):
        parser.print_usage(sys.stderr)
        return 2
    if args.instructions and not args.native:
        parser.error("--instructions needs --native")

    out = args.saved or args.out
    programs = [p for p in args.programs.split(",") if p]
    if any(p not in PROGRAMS for p in programs):
        parser.error("--programs: each of %s" % ", ".join(PROGRAMS))
    if not args.saved:
        if args.native:
            run_all(args.native, False, args.processes, args.repetitions, args.min_time, os.path.join(out, "native"),
                    programs)
            if args.instructions:
                count_instructions(args.native, out)
        if args.windows:
            run_all(args.windows, True, args.processes, args.repetitions, args.min_time,
                    os.path.join(out, "windows"), programs)

    native = load_runs(os.path.join(out, "native"))
    windows = load_runs(os.path.join(out, "windows")) or None
    counts = None
    if os.path.exists(os.path.join(out, "instructions.json")):
        with open(os.path.join(out, "instructions.json")) as f:
            counts = json.load(f)
    print_goals(native, windows, counts)
    print()
    print_all(native, windows)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:  # the reader stopped reading: quietly
        sys.stderr.close()
        os._exit(0)
