#!/usr/bin/env python3
"""Encoding speed of quelp on the inputs that are hard for its dictionary,
beside text of the same size: with all CPUs and held to one (taskset -c 0).

    bench/adversarial.py [--quelp PATH] [--size BYTES] [--runs N]

The inputs come from bench/make_inputs.py. Every run of every input and
both settings is interleaved with the others; the table shows medians, in
MB/s (10^6 bytes of input per second) and as a ratio to the speed on text in
the same setting. Both settings must write identical streams: the script
checks it.
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_inputs  # noqa: E402


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quelp", default=os.path.join(HERE, "..", "build", "cli", "quelp"))
    ap.add_argument("--size", type=int, default=1 << 20)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    quelp = os.path.abspath(args.quelp)
    settings = {"all CPUs": [quelp], "1 CPU": ["taskset", "-c", "0", quelp]}
    with tempfile.TemporaryDirectory() as work:
        names = list(make_inputs.CLASSES)
        for name in names:
            with open(os.path.join(work, name), "wb") as f:
                f.write(make_inputs.CLASSES[name](args.size))
        times = {(n, s): [] for n in names for s in settings}
        for _ in range(args.runs):
            for n in names:
                for s, prefix in settings.items():
                    out = os.path.join(work, f"{n}.{len(s)}.q")
                    times[(n, s)].append(timed(prefix + ["e1", os.path.join(work, n), out]))
        for n in names:
            a, b = (os.path.join(work, f"{n}.{len(s)}.q") for s in settings)
            if not filecmp.cmp(a, b, shallow=False):
                sys.exit(f"{n}: the two settings wrote different streams")
        speed = {k: args.size / statistics.median(v) / 1e6 for k, v in times.items()}
        print(f"**adversarial inputs** ({args.size:,} bytes each, median of {args.runs} interleaved runs, "
              f"{len(os.sched_getaffinity(0))} CPUs)\n")
        print("| input | MB/s, all CPUs | vs text | MB/s, 1 CPU | vs text |")
        print("|---|---:|---:|---:|---:|")
        for n in names:
            cells = []
            for s in settings:
                cells += [f"{speed[(n, s)]:.2f}", f"{speed[(n, s)] / speed[('text', s)]:.2f}"]
            print(f"| {n} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
