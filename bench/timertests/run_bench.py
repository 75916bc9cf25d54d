#!/usr/bin/env python3
"""Edge-to-timestamp delay of tickwatch's GPIO watcher on the emulated board.

Runs tickwatch with a timer output wired to its GPIO input for a few seconds,
stops it with SIGINT, and compares every timestamp the watcher printed with
the true edge it reports: the timer driver's trace gives the output's start
on both the monotonic and the wall clock, so each edge's wall-clock time is
known exactly.  Prints the delay's median, 99th percentile and maximum, and
the share of the edges that happened while the watcher polled that it saw,
and the share of the run the watcher spent off the processor (gaps of more
than 100 us between polls: on a busy machine each yield may hand the
processor to another program for a whole time slice).

usage: run_bench.py [BUILD_DIR] [--seconds S] [--frequency HZ] [--runs N] [--nice N]
                    [--board BIN_DIR]
"""
import argparse
import bisect
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

GOALS = {"seen": 1.0, "median_us": 20.0, "p99_us": 200.0}
STALL = 100e-6
LINE = re.compile(r"^(\d+)\.(\d{6}) GPIO (-?\d+) (set|cleared)\.$")


def percentile(values, share):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    at = min(len(ordered) - 1, max(0, int(round(share * (len(ordered) - 1)))))
    return ordered[at]


def run_once(runner, tool, seconds, frequency, workdir, nice):
    trace = os.path.join(workdir, "trace.jsonl")
    if os.path.exists(trace):
        os.remove(trace)
    command = ["nice", "-n", str(nice)] if nice else []
    command += [runner, "--root", os.path.join(workdir, "root"), "--trace", trace,
                # every poll on its own line: the gaps between them are the stalls
                "--trace-repeats", "each", "--",
               tool, "0", str(frequency), "1", "17"]
    # A file, not a pipe: a full pipe would stall the watcher's printf.
    output = os.path.join(workdir, "out.txt")
    with open(output, "w") as out_file:
        process = subprocess.Popen(command, stdout=out_file, stderr=subprocess.PIPE, text=True)
        time.sleep(seconds)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=60)
    if process.returncode != 0:
        sys.exit(f"tickwatch ended with status {process.returncode}: {err}")
    with open(output) as out_file:
        out = out_file.read()

    start = None
    first_poll = last_poll = None
    polls = 0
    stalled = 0.0  # seconds between polls more than STALL apart: the watcher was off the CPU
    stalls = []
    previous = None
    with open(trace) as lines:
        for line in lines:
            if '"PXAIOCGPIOGET"' in line:
                polls += 1
                # {"t":SECONDS,... is the start of every record.
                t = float(line[5:line.index(",", 5)])
                if first_poll is None:
                    first_poll = t
                elif t - previous > STALL:
                    stalled += t - previous
                    stalls.append((previous, t))
                previous = t
            elif '"PXAIOCTMR_ADDCO"' in line:
                start = json.loads(line)
    last_poll = previous
    if start is None:
        sys.exit("no PXAIOCTMR_ADDCO in the trace")

    half_ns = start["ratio"] * 1e9 / (2.0 * start["frequency"])
    mono0 = start["start_mono_ns"]
    wall0 = start["start_realtime_ns"]
    delays = []
    edges_seen = set()
    edge_delay = {}
    wrong_kind = 0
    for line in out.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        printed_ns = (int(match.group(1)) * 1000000 + int(match.group(2))) * 1000
        # The latest edge of the kind printed (rising edges are the odd
        # ones) at or before the timestamp, which is truncated to a whole
        # microsecond.  A delay beyond a whole period could not be told from
        # a shorter one; it shows as a missed pair of edges instead.
        edge = int((printed_ns + 999 - wall0) // half_ns)
        if (edge % 2 == 1) != (match.group(4) == "set"):
            edge -= 1
            wrong_kind += 1
        if edge < 1:
            continue
        edges_seen.add(edge)
        delays.append(max(0.0, (printed_ns - (wall0 + edge * half_ns)) / 1000.0))
        edge_delay[edge] = delays[-1]
    # The edges that happened while the watcher was polling.
    first_edge = max(1, int(-(-((first_poll * 1e9) - mono0) // half_ns)))
    last_edge = int(((last_poll * 1e9) - mono0) // half_ns)
    happened = max(0, last_edge - first_edge + 1)
    seen = len([e for e in edges_seen if first_edge <= e <= last_edge])

    # The edges that came while the watcher was polling steadily, with no
    # stall from the edge until the poll after it: what the poll loop itself
    # achieves, apart from the machine's other load.
    stall_starts = [start_s for start_s, _ in stalls]

    def steady(edge):
        at = (mono0 + edge * half_ns) / 1e9
        i = bisect.bisect_right(stall_starts, at) - 1
        return i < 0 or stalls[i][1] < at

    steady_edges = [e for e in range(first_edge, last_edge + 1) if steady(e)]
    steady_delays = [edge_delay[e] for e in steady_edges if e in edge_delay]
    return {
        "edges": happened,
        "seen": seen,
        "lines": len(delays),
        "wrong_kind": wrong_kind,
        "polls_per_s": polls / max(1e-9, last_poll - first_poll),
        "stalled": stalled / max(1e-9, last_poll - first_poll),
        "delays": delays,
        "steady_edges": len(steady_edges),
        "steady_delays": steady_delays,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--frequency", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--nice", type=int, default=0,
                        help="run tickwatch at this nice value (negative: ahead of a busy machine)")
    parser.add_argument("--board", help="bin folder of a board build: run its tickwatch under qemu")
    args = parser.parse_args()

    runner = os.path.join(args.build, "bin", "boardsim")
    tool = os.path.join(args.board or os.path.join(args.build, "bin"), "tickwatch")
    for path in (runner, tool):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} not built (cmake --preset bench -B {args.build} && "
                     f"ninja -C {args.build} tickwatch boardsim boardsim_runner)")

    print(f"tickwatch 0 {args.frequency} 1 17 for {args.seconds:g} s, {args.runs} runs"
          f"{f', nice {args.nice}' if args.nice else ''}"
          f"{' (board build under qemu)' if args.board else ''}; load average "
          f"{os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs")
    print(f"{'run':>4} {'edges':>7} {'seen':>7} {'share':>7} {'median us':>10} {'p99 us':>9} "
          f"{'max us':>9} {'polls/s':>9} {'stalled':>8}")
    all_delays = []
    results = []
    edges = seen = wrong = 0
    with tempfile.TemporaryDirectory(prefix="tickwatch-bench-") as workdir:
        for run in range(1, args.runs + 1):
            result = run_once(runner, tool, args.seconds, args.frequency, workdir, args.nice)
            results.append(result)
            delays = result["delays"]
            all_delays += delays
            edges += result["edges"]
            seen += result["seen"]
            wrong += result["wrong_kind"]
            share = result["seen"] / result["edges"] if result["edges"] else float("nan")
            print(f"{run:>4} {result['edges']:>7} {result['seen']:>7} {share:>7.2%} "
                  f"{percentile(delays, 0.5):>10.1f} {percentile(delays, 0.99):>9.1f} "
                  f"{max(delays, default=float('nan')):>9.1f} {result['polls_per_s']:>9.0f} "
                  f"{result['stalled']:>8.1%}")
    share = seen / edges if edges else float("nan")
    median = percentile(all_delays, 0.5)
    p99 = percentile(all_delays, 0.99)
    print(f" all {edges:>7} {seen:>7} {share:>7.2%} {median:>10.1f} {p99:>9.1f} "
          f"{max(all_delays, default=float('nan')):>9.1f}")
    print(f"goal: every edge seen (got {share:.2%}), median under {GOALS['median_us']:g} us "
          f"(ratio {median / GOALS['median_us']:.2f}), 99th percentile under "
          f"{GOALS['p99_us']:g} us (ratio {p99 / GOALS['p99_us']:.2f})")
    if wrong:
        print(f"{wrong} lines came more than half a period after their edge")
    steady_delays = [d for r in results for d in r["steady_delays"]]
    steady_edges = sum(r["steady_edges"] for r in results)
    if steady_edges:
        print(f"edges while the watcher was polling steadily (no stall over {STALL * 1e6:g} us "
              f"around them): {steady_edges}, seen {len(steady_delays) / steady_edges:.2%}, "
              f"median {percentile(steady_delays, 0.5):.1f} us, "
              f"99th percentile {percentile(steady_delays, 0.99):.1f} us")


if __name__ == "__main__":
    main()
