#!/usr/bin/env python3
"""Runs the fill benchmark and prints GB/s (10^9 buffer bytes a second) of
one solid and one counter pass over a 640x480x3 buffer for each fill path,
with the ratio to memset of the same buffer (the goal is at least 0.8 for
the path panelpoke uses, "chosen").  Each benchmark runs --repetitions
times in random interleaving and the median is shown.

Usage: table.py [--bench BINARY] [--repetitions N]
"""
import argparse
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BENCH = os.path.join(HERE, "..", "..", "build", "bench", "bin", "panelpoke_fill_bench")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=DEFAULT_BENCH)
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    out = subprocess.run([args.bench, "--benchmark_format=json",
                          f"--benchmark_repetitions={args.repetitions}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    rates = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            rates[run["run_name"].rsplit("/", 1)[0]] = run["GB/s"]
    memset = rates.pop("memset")
    print(f"{'path':<8} {'pass':<8} {'GB/s':>7} {'vs memset':>10}")
    print(f"{'memset':<8} {'':<8} {memset:7.1f} {1.0:10.2f}")
    order = ["chosen", "avx2", "sse2", "words", "units"]
    for name in sorted(rates, key=lambda n: (order.index(n.split("/")[0]), n.split("/")[1] != "solid")):
        path, kind = name.split("/")
        rate = rates[name]
        print(f"{path:<8} {kind:<8} {rate:7.1f} {rate / memset:10.2f}")


if __name__ == "__main__":
    main()
