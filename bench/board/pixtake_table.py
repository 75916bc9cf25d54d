#!/usr/bin/env python3
"""pixtake's own instructions per pixel on the board's CPU models: the board
build of pixtake saving qvga frames of the emulated camera (GRB422, YUYV,
GRB422P) under qemu-arm -cpu pxa270 (iWMMXt kernels) and pxa255 (ARMv5TE).

Counted from qemu's execution log (see table.py), only blocks of pixtake's
own program (qemu names the main program's functions; libc's blocks carry no
name), each function on its own.  Each count is a run saving two frames
minus one saving one, so start-up, the capture set-up and the one-second
wait drop out; the difference is one frame's saving (and one more grab)
divided by 320x240 pixels.

Usage: pixtake_table.py [--build DIR] [--formats LIST] [--cpus LIST]
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from table import ROOT, block_counts  # noqa: E402

PIXELS = 320 * 240

# Columns: what each of pixtake's functions does while saving.
GROUPS = (
    ("split", re.compile(rb"split")),
    ("demosaic", re.compile(rb"window|bilinear|RGB24")),
    ("false colour", re.compile(rb"false_colour|Bayer_and_write")),
)


def per_symbol(path):
    """Instructions executed per named (main-program) function in a qemu
    in_asm,exec,nochain log."""
    counts = collections.Counter()
    for name, n in block_counts(path, bool):
        counts[name] += n
    return counts


def run_pixtake(build, cpu, fmt, frames):
    with tempfile.TemporaryDirectory(prefix="pixtake-count-") as tmp:
        log = os.path.join(tmp, "exec.log")
        env = dict(os.environ, QEMU_LOG="in_asm,exec,nochain", QEMU_LOG_FILENAME=log)
        cmd = [os.path.join(build, "host", "bin", "boardsim"), "--qemu-cpu", cpu,
               "--camera-fps", "1000", "--root", os.path.join(tmp, "root"), "--",
               os.path.join(build, "board", "bin", "pixtake"), "qvga", fmt, str(frames)]
        subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return per_symbol(log)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"),
                   help="folder holding the host build (the runner) and the board build")
    p.add_argument("--formats", default="GRB422,YUYV,GRB422P")
    p.add_argument("--cpus", default="pxa270,pxa255")
    args = p.parse_args()

    names = [g[0] for g in GROUPS]
    print(f"{'format':8} {'cpu':7} " + " ".join(f"{n:>12}" for n in names) +
          f" {'other':>8} {'all own':>8}   (instructions per pixel, qvga)")
    for fmt in args.formats.split(","):
        for cpu in args.cpus.split(","):
            two = run_pixtake(args.build, cpu, fmt, 2)
            one = run_pixtake(args.build, cpu, fmt, 1)
            diff = {s: two[s] - one.get(s, 0) for s in two}
            cols = []
            grouped = 0
            for _, pattern in GROUPS:
                n = sum(v for s, v in diff.items() if pattern.search(s))
                grouped += n
                cols.append(n / PIXELS)
            total = sum(diff.values())
            print(f"{fmt:8} {cpu:7} " + " ".join(f"{c:12.2f}" for c in cols) +
                  f" {(total - grouped) / PIXELS:8.2f} {total / PIXELS:8.2f}")


if __name__ == "__main__":
    main()
