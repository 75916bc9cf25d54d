#!/usr/bin/env python3
"""Runs the add/subtract benchmark (or reads its JSON output) and prints one
table: GB/s (10^9 bytes read + written per second) of every public function
at each size and scale factor, beside OpenCV, memcpy and the reference, with
the ratios the library aims at:

  vs OpenCV   scale 0 against cv::add / cv::subtract on the same data
              (at least 1.0 for the image forms, 2.0 for the constant forms
              in cache)
  vs memcpy   scale 0 against memcpy of the destination's bytes (at least
              0.95 at 1920x1080)
  s1/s0, s-1/s0  each scaled variant against scale 0 (at least 0.8; OpenCV
              has no scaled add or subtract to compare with)

Each benchmark runs --repetitions times in random interleaving and the
median is shown, which keeps a busy machine from skewing one row.

Usage: table.py [--json FILE | --bench BINARY] [--min-time SECONDS]
                [--repetitions N]
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BENCH = os.path.join(HERE, "..", "..", "build", "bench", "bin", "imageprim_addsub_bench")
FUNCTIONS = ["Add_C1", "Add_C3", "AddC_C1", "AddC_C3", "Sub_C1", "Sub_C3", "SubC_C1", "SubC_C3"]
SIZES = ["1920x1080", "320x240"]


def load(args):
    if args.json:
        with open(args.json) as f:
            return json.load(f)
    cmd = [args.bench, "--benchmark_format=json", f"--benchmark_min_time={args.min_time}"]
    if args.repetitions > 1:
        cmd += [f"--benchmark_repetitions={args.repetitions}",
                "--benchmark_report_aggregates_only=true",
                "--benchmark_enable_random_interleaving=true"]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--json", help="read this benchmark JSON output instead of running")
    p.add_argument("--bench", default=DEFAULT_BENCH, help="benchmark binary to run")
    p.add_argument("--min-time", default="0.2", help="--benchmark_min_time per benchmark")
    p.add_argument("--repetitions", type=int, default=3, help="runs per benchmark (median)")
    args = p.parse_args()
    data = load(args)

    gbs = {}
    for b in data["benchmarks"]:
        if "bytes_per_second" not in b or b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                gbs[b["run_name"]] = b["bytes_per_second"] / 1e9
        else:
            gbs[b["name"]] = b["bytes_per_second"] / 1e9
    ctx = data.get("context", {})
    print(f"path: {ctx.get('imageprim_path', '?')}, {ctx.get('num_cpus', '?')} CPUs "
          f"at {ctx.get('mhz_per_cpu', '?')} MHz, one thread; GB/s = 10^9 bytes read+written/s")

    def fmt(v, ratio=False):
        if v is None:
            return "-"
        return f"{v:.2f}" if ratio else f"{v:.1f}"

    def div(a, b):
        return a / b if a is not None and b else None

    cols = ["function", "size", "s0", "s1", "s-1", "ref", "OpenCV", "memcpy",
            "vs OpenCV", "vs memcpy", "s1/s0", "s-1/s0"]
    rows = []
    for size in SIZES:
        for fn in FUNCTIONS:
            ch = fn[-1]
            s0 = gbs.get(f"qeli/{fn}/{size}/scale:0")
            s1 = gbs.get(f"qeli/{fn}/{size}/scale:1")
            sm1 = gbs.get(f"qeli/{fn}/{size}/scale:-1")
            ref = gbs.get(f"reference/{fn}/{size}/scale:0")
            cv = gbs.get(f"opencv/{fn}/{size}")
            mc = gbs.get(f"memcpy/C{ch}/{size}")
            rows.append([fn, size, fmt(s0), fmt(s1), fmt(sm1), fmt(ref), fmt(cv), fmt(mc),
                         fmt(div(s0, cv), True), fmt(div(s0, mc), True),
                         fmt(div(s1, s0), True), fmt(div(sm1, s0), True)])
    widths = [max(len(str(r[i])) for r in rows + [cols]) for i in range(len(cols))]
    line = "  ".join(c.rjust(w) if i > 1 else c.ljust(w) for i, (c, w) in enumerate(zip(cols, widths)))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(str(c).rjust(w) if i > 1 else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))
    # Regions of interest with gaps between rows: one kernel call per row.
    print()
    print("320x240 region of interest, rows 64 bytes apart (scale 0):")
    gcols = ["function", "qeli", "OpenCV", "vs OpenCV", "vs gap-free"]
    grows = []
    for fn in FUNCTIONS:
        q = gbs.get(f"qeli/{fn}/320x240+gap/scale:0")
        cv = gbs.get(f"opencv/{fn}/320x240+gap")
        whole = gbs.get(f"qeli/{fn}/320x240/scale:0")
        grows.append([fn, fmt(q), fmt(cv), fmt(div(q, cv), True), fmt(div(q, whole), True)])
    gw = [max(len(str(r[i])) for r in grows + [gcols]) for i in range(len(gcols))]
    print("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(gcols, gw))))
    for r in grows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, gw))))
    if not any(k.startswith("opencv/") for k in gbs):
        print("(OpenCV was not found when the benchmark was built: no OpenCV columns)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
