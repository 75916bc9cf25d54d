#!/usr/bin/env python3
"""Runs pixtake's benchmarks (or reads their JSON output) and prints two
tables with the ratios the tool aims at:

  Conversion  Mpixel/s (mosaic pixels) of the 2x2-window (algorithm 0) and
              bilinear (algorithm 1) demosaic and the false-colour view,
              written to /dev/null, beside OpenCV's cvtColor BayerBG2RGB on
              the same mosaic: algorithm 0 at least 1.0x, algorithm 1 at
              least 0.7x.
  Saving      ten VGA GRB422 frames (five files in /var/tmp): save_image's
              time against writing the same bytes with one fwrite per file
              and frame (at most 1.5x), and the one-fwrite-per-sample way
              for contrast.

Each benchmark runs --repetitions times in random interleaving and the
median is shown, which keeps a busy machine from skewing one row.

Usage: table.py [--bin DIR] [--min-time SECONDS] [--repetitions N]
                [--bayer-json FILE] [--save-json FILE]
"""
import argparse
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BIN = os.path.join(HERE, "..", "..", "build", "bench", "bin")


def run(binary, args, json_file):
    if json_file:
        with open(json_file) as f:
            return json.load(f)
    cmd = [binary, "--benchmark_format=json", f"--benchmark_min_time={args.min_time}"]
    if args.repetitions > 1:
        cmd += [f"--benchmark_repetitions={args.repetitions}",
                "--benchmark_report_aggregates_only=true",
                "--benchmark_enable_random_interleaving=true"]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


def medians(data):
    rows = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        rows[b["run_name"]] = b
    return rows


def fmt(value, digits=0):
    return "-" if value is None else f"{value:,.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--bin", default=DEFAULT_BIN, help="folder of the benchmark binaries")
    p.add_argument("--min-time", default="0.3", help="--benchmark_min_time per benchmark")
    p.add_argument("--repetitions", type=int, default=5, help="runs per benchmark (median)")
    p.add_argument("--bayer-json", help="read this conversion benchmark output instead")
    p.add_argument("--save-json", help="read this saving benchmark output instead")
    args = p.parse_args()

    bayer = medians(run(os.path.join(args.bin, "pixtake_bayer_bench"), args, args.bayer_json))
    save = medians(run(os.path.join(args.bin, "pixtake_save_bench"), args, args.save_json))

    def mpix(name):
        b = bayer.get(name)
        return None if b is None else b["items_per_second"] / 1e6

    print("Bayer conversion, Mpixel/s (single thread)")
    print(f"{'size':>10} {'algo 0':>8} {'algo 1':>8} {'false col':>9} {'OpenCV':>8}"
          f" {'a0/OpenCV':>9} {'a1/OpenCV':>9}")
    for size, label in ((0, "640x480"), (1, "1920x1080")):
        a0 = mpix(f"BM_Demosaic/algo:0/size:{size}")
        a1 = mpix(f"BM_Demosaic/algo:1/size:{size}")
        fc = mpix(f"BM_FalseColour/size:{size}")
        cv = mpix(f"BM_OpenCV_BayerBG2RGB/size:{size}")
        print(f"{label:>10} {fmt(a0):>8} {fmt(a1):>8} {fmt(fc):>9} {fmt(cv):>8}"
              f" {fmt(ratio(a0, cv), 2):>9} {fmt(ratio(a1, cv), 2):>9}")
    print("goals: algorithm 0 >= 1.0x OpenCV, algorithm 1 >= 0.7x\n")

    print("Saving 10 VGA GRB422 frames (five files), wall time")
    floor = save.get("BM_WholeBufferWrites/real_time")
    print(f"{'writer':>24} {'ms':>8} {'MB/s':>8} {'time / floor':>12}")
    for name, label in (("BM_SaveImage/real_time", "save_image"),
                        ("BM_WholeBufferWrites/real_time", "one fwrite per buffer"),
                        ("BM_PerSampleWrites/real_time", "one fwrite per sample")):
        b = save.get(name)
        ms = None if b is None else b["real_time"]
        mbs = None if b is None else b["bytes_per_second"] / 1e6
        rel = ratio(ms, None if floor is None else floor["real_time"])
        print(f"{label:>24} {fmt(ms, 1):>8} {fmt(mbs):>8} {fmt(rel, 2):>12}")
    print("goal: save_image at most 1.5x the floor's time")


if __name__ == "__main__":
    main()
