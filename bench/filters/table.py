#!/usr/bin/env python3
"""Runs the filter benchmark and prints one table: Mpixel/s and GB/s (source
plus destination bytes) of each implementation, and the ratio of qeli to the
faster of OpenCV's two forms.

Usage: table.py [path/to/imageprim_filters_bench] [extra benchmark options]
"""
import json
import os
import subprocess
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "build", "bench", "bin", "imageprim_filters_bench")
    exe = sys.argv[1] if len(sys.argv) > 1 else default
    extra = sys.argv[2:] or ["--benchmark_repetitions=3",
                             "--benchmark_report_aggregates_only=true"]
    out = subprocess.run([exe, "--benchmark_format=json"] + extra, check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    data = json.loads(out)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        runs[name] = (b["items_per_second"] / 1e6, b["bytes_per_second"] / 1e9)

    path = data.get("context", {}).get("imageprim_path", "?")
    print(f"imageprim path: {path}; 1920x1080, one thread; Mpix/s (GB/s src+dst)")
    head = ["case", "qeli", "reference", "opencv_sep", "opencv_f2d", "memcpy",
            "qeli/best OpenCV"]
    rows = []
    for ch in ("C1", "C3"):
        mem = runs.get(f"memcpy/{ch}")
        for d in ("row", "column"):
            for taps in (3, 5, 9):
                for div in (1, 4, 3):
                    tail = f"/{d}/{ch}/taps:{taps}/div:{div}"
                    cells = [tail[1:]]
                    for impl in ("qeli", "reference", "opencv_sep", "opencv_f2d"):
                        r = runs.get(impl + tail)
                        cells.append(f"{r[0]:8.0f} ({r[1]:5.2f})" if r else "-")
                    cells.append(f"{mem[0]:8.0f} ({mem[1]:5.2f})" if mem else "-")
                    q = runs.get("qeli" + tail)
                    cv = [runs[i + tail][0] for i in ("opencv_sep", "opencv_f2d")
                          if i + tail in runs]
                    cells.append(f"{q[0] / max(cv):.2f}x" if q and cv else "-")
                    rows.append(cells)
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    print("  ".join(h.ljust(w) for h, w in zip(head, widths)))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)))


if __name__ == "__main__":
    main()
