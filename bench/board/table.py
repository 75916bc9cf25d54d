#!/usr/bin/env python3
"""Instructions per output byte on the board's CPU models, counted under
qemu-arm: every form of the image-primitive library on the pxa270 (iWMMXt
path) and the pxa255 (no iWMMXt: the ARMv5TE fallback), beside the plain loop
a user would write for the same work (bench/board/plain_loops.cpp, compiled
-O2 -march=armv5te -mtune=xscale; the same instructions on both models).

Each count is the difference between a run with CALLS calls and one with one
call fewer, so start-up, first-call binding and path detection drop out; the
image is 320x116 (x3 bytes for C3), every row gap-free and 8-byte aligned
unless the form says @m (sources m bytes past a boundary).  qemu's counts are
deterministic: the same table on every run and every machine.

Counts are not cycles.  Where a form's count hides a known stall of the
XScale core it is marked in the notes column (see STALLS below).

Usage: table.py [--bin PROGRAM] [--forms REGEX] [--jobs N]

Other benchmarks reuse count_instructions() and per_call():
    sys.path.insert(0, "bench/board"); from table import count_instructions
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_BIN = os.path.join(ROOT, "build", "board", "bin", "imageprim_board_bench")
ARM_SYSROOT = "/usr/arm-linux-gnueabi"
WIDTH, HEIGHT = 320, 116

# qemu's log: "IN:" starts the listing of a translated block, one
# "0x<pc>:  <word>  <insn>" line per instruction; "Trace <cpu>: <host>
# [<flags>/<pc>/...] <symbol>" marks each execution of a block (nochain makes
# every block execution show).
_INSN = re.compile(rb"^0x([0-9a-f]+):")
_TRACE = re.compile(rb"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/[^\]]*\] ?(.*)$")


def block_counts(path, keep):
    """(symbol, instructions) of each block executed according to a qemu
    in_asm,exec,nochain log, for the blocks whose symbol (bytes; qemu names
    those of the main program, others carry b"") passes keep."""
    sizes = {}
    block_pc, block_len = None, 0
    with open(path, "rb") as log:
        for line in log:
            if line.startswith(b"Trace "):
                m = _TRACE.match(line.rstrip(b"\n"))
                if m and keep(m.group(2)):
                    yield m.group(2), sizes[int(m.group(1), 16)]
            elif line.startswith(b"IN:"):
                block_pc, block_len = None, 0
            else:
                m = _INSN.match(line)
                if m:
                    if block_pc is None:
                        block_pc = int(m.group(1), 16)
                    block_len += 1
                    # A block retranslated at the same address replaces the
                    # old one from its listing on.
                    sizes[block_pc] = block_len


def count_log(path, symbol=None):
    """Instructions executed according to a qemu in_asm,exec,nochain log.
    symbol, a compiled regex over bytes, keeps only blocks whose symbol
    (qemu names those of the main program) matches."""
    keep = (lambda name: True) if symbol is None else symbol.search
    return sum(n for _, n in block_counts(path, keep))


def count_instructions(argv, cpu="pxa270", qemu=("qemu-arm",), qemu_args=(), env=None,
                       stdin=None, symbol=None, log_dir=None):
    """Instructions the ARM program argv executes under `qemu -cpu CPU`.
    qemu_args go before the program (for example ["-E", "LD_PRELOAD=..."]);
    the log goes to a file in log_dir (a fresh temporary folder by default)
    and is removed afterwards.  Raises CalledProcessError when the program
    fails."""
    with tempfile.TemporaryDirectory(dir=log_dir, prefix="qemu-count-") as tmp:
        log = os.path.join(tmp, "exec.log")
        cmd = list(qemu) + ["-cpu", cpu, "-L", ARM_SYSROOT, "-d", "in_asm,exec,nochain",
                            "-D", log] + list(qemu_args) + list(argv)
        subprocess.run(cmd, check=True, env=env, stdin=stdin, stdout=subprocess.DEVNULL)
        return count_log(log, symbol)


def per_call(make_argv, calls=2, **kwargs):
    """Instructions of one call: make_argv(n) is the command line of a run
    with n calls; the run with calls - 1 is subtracted."""
    return (count_instructions(make_argv(calls), **kwargs)
            - count_instructions(make_argv(calls - 1), **kwargs))


# ---- Forms -------------------------------------------------------------------
# One row per form: (label, form name for the board program, channels, goal).
# goal names the ratio the iWMMXt path should reach against the plain loop
# (the fallback's goal is in FALLBACK_GOAL), or "s0" for the scaled forms,
# whose goal is a count of at most 1.5x the same form at scale 0.

def _addsub_rows():
    rows = []
    for op, label, goal in (("add", "add image", 6), ("sub", "subtract image", 6),
                            ("addc", "add constant", 8), ("subc", "subtract constant", 8)):
        for ch in (1, 3):
            for scale in (0, 1, -1):
                rows.append((f"{label} C{ch} scale {scale}", f"{op}_c{ch}_s{scale}", ch,
                             goal if scale == 0 else "s0"))
    return rows


def _filter_rows():
    rows = []
    for op, label in (("row", "row filter"), ("col", "column filter")):
        for ch in (1, 3):
            for taps, pow2 in ((3, 4), (5, 16), (9, 32)):
                for divisor in (pow2, 3):
                    rows.append((f"{label} C{ch} {taps} taps / {divisor}",
                                 f"{op}_c{ch}_t{taps}_d{divisor}", ch, 4 if divisor == pow2 else 3))
    return rows


FORMS = _addsub_rows() + _filter_rows()
FALLBACK_GOAL = {"add": 2, "sub": 2, "addc": 2, "subc": 2, "row": 1.5, "col": 1.5}

# Stalls the counts do not show (XScale core: a load's result comes two or
# more cycles later, so a use in the next instruction waits; a multiply
# occupies the multiplier for several cycles).  Keys name what stalls where.
STALLS = {
    "ldrb-use": "plain loop: the add or subtract uses the second ldrb's byte at once (load-use)",
    "wldrd-use": "iWMMXt body: the first word of each block is used right after its wldrd "
                 "(load-use, once per four words)",
    "ldrd-use": "fallback body: the first operation of each pair follows its ldrd (load-use)",
    "mla": "plain filter loop: one mla per tap, the next tap waits for the accumulator "
           "(multiply latency)",
    "recip": "fallback, divisor 3: a 32x32->64 multiply per output (multiply latency); "
             "the iWMMXt path needs none",
}


def stall_notes(form):
    if form.split("_")[0] in ("row", "col"):
        notes = ["mla"]
        m = re.search(r"_d(\d+)", form)
        if m and int(m.group(1)) & (int(m.group(1)) - 1):
            notes.append("recip")
        return notes
    return ["ldrb-use", "wldrd-use", "ldrd-use"]


def measure(binary, form, impl, cpu, calls):
    return per_call(lambda n: [binary, form, impl, str(n)], calls=calls, cpu=cpu)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--bin", default=DEFAULT_BIN, help="board build of imageprim_board_bench")
    p.add_argument("--forms", default="", help="only forms whose name matches this regex")
    p.add_argument("--jobs", type=int, default=1, help="qemu runs at once")
    p.add_argument("--calls", type=int, default=2, help="calls in the longer run")
    args = p.parse_args()
    if not os.path.exists(args.bin):
        sys.exit(f"{args.bin} missing: build it with "
                 "cmake --preset board && cmake --build --preset board --target imageprim_board_bench")
    forms = [f for f in FORMS if re.search(args.forms, f[1])]
    subprocess.run(["qemu-arm", "-cpu", "pxa270", "-L", ARM_SYSROOT, args.bin, "--check"]
                   + [f[1] for f in forms], check=True)

    jobs = [(form, impl, cpu) for _, form, _, _ in forms
            for impl, cpu in (("plain", "pxa270"), ("lib", "pxa270"), ("lib", "pxa255"))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        counts = dict(zip(jobs, pool.map(lambda j: measure(args.bin, *j, args.calls), jobs)))

    print(f"instructions per output byte, {WIDTH}x{HEIGHT} image; ratio = plain loop / library "
          "(higher is better); s/s0 = this scaled form / the same form at scale 0")
    head = ["form", "plain", "iwmmxt", "ratio", "goal", "fallback", "ratio", "goal", "notes"]
    table = []
    ipb = {}
    for label, form, ch, goal in forms:
        out = WIDTH * HEIGHT * ch
        plain = counts[(form, "plain", "pxa270")] / out
        iw = counts[(form, "lib", "pxa270")] / out
        fb = counts[(form, "lib", "pxa255")] / out
        ipb[form] = (plain, iw, fb)
        op = form.split("_")[0]
        if goal == "s0":
            base = ipb.get(re.sub(r"_s-?\d+", "_s0", form))
            rel = iw / base[1] if base else None
            goal_iw = (f"s/s0 {rel:.2f} <= 1.5 " + ("met" if rel <= 1.5 else "MISSED")
                       if rel is not None else "-")
        else:
            goal_iw = f">= {goal} " + ("met" if plain / iw >= goal else "MISSED")
        fgoal = FALLBACK_GOAL[op]
        goal_fb = f">= {fgoal:g} " + ("met" if plain / fb >= fgoal else "MISSED")
        table.append([label, f"{plain:.2f}", f"{iw:.2f}", f"{plain / iw:.2f}", goal_iw,
                      f"{fb:.2f}", f"{plain / fb:.2f}", goal_fb,
                      ", ".join(stall_notes(form))])
    widths = [max(len(str(r[i])) for r in table + [head]) for i in range(len(head))]
    fmt = "  ".join("{:<%d}" % w if i == 0 else "{:>%d}" % w for i, w in enumerate(widths))
    print(fmt.format(*head))
    for row in table:
        print(fmt.format(*row))
    print("notes:")
    for key, text in STALLS.items():
        print(f"  {key}: {text}")


if __name__ == "__main__":
    main()
