#!/usr/bin/env python3
"""Start-up: one run on a 1 KiB file, encode and decode, against gzip.

    taskset -c 0 bench/startup.py [--rounds 5] [--runs 100] [--baseline OTHER_BUILD]

Each command runs `runs` times in a row through build/bench/run_measured
(the child's own wall and CPU seconds, without this script's start-up); the
commands' rounds are interleaved and the median of each round's median is
reported, with the ratio to gzip doing the same. --baseline adds the
quelp and qlp of another build folder, side by side in the same rounds.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def measured(tool, argv, cwd):
    err = subprocess.run([tool] + argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, check=True).stderr
    wall, cpu, _ = [l for l in err.splitlines() if l.startswith("measured: ")][-1].split()[1:]
    return float(wall), float(cpu)


def commands(build, label):
    quelp, qlp = os.path.join(build, "cli", "quelp"), os.path.join(build, "qlp", "qlp")
    return [
        (f"quelp e1{label}", "encode", [quelp, "e1", "in", "in.q"]),
        (f"quelp d1{label}", "decode", [quelp, "d1", "in.q", "back"]),
        (f"qlp -f{label}", "encode", [qlp, "-kf", "in"]),
        (f"qlp -df{label}", "decode", [qlp, "-df", "-o", "back", "in.q"]),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--baseline")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--runs", type=int, default=100)
    args = ap.parse_args()
    tool = os.path.join(args.build, "bench", "run_measured")
    work = tempfile.mkdtemp(prefix="quelp-startup-")
    with open(os.path.join(HERE, "..", "tests", "corpus", "alice29.txt"), "rb") as f:
        sample = f.read(1024)
    for name in ("in", "g"):
        with open(os.path.join(work, name), "wb") as f:
            f.write(sample)
    subprocess.run([os.path.join(args.build, "cli", "quelp"), "e1", "in", "in.q"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["gzip", "-6kf", "g"], cwd=work, check=True)
    cases = [("gzip -6", "encode", ["gzip", "-6kf", "g"]), ("gzip -d", "decode", ["gzip", "-dkf", "g.gz"])]
    cases += commands(args.build, "")
    if args.baseline:
        cases += commands(args.baseline, " (baseline)")
    walls = {name: [] for name, _, _ in cases}
    cpus = {name: [] for name, _, _ in cases}
    for _ in range(args.rounds):
        for name, _, argv in cases:
            runs = [measured(tool, argv, work) for _ in range(args.runs)]
            walls[name].append(statistics.median(w for w, _ in runs))
            cpus[name].append(statistics.median(c for _, c in runs))
    shutil.rmtree(work)
    gzip_of = {"encode": statistics.median(walls["gzip -6"]), "decode": statistics.median(walls["gzip -d"])}
    print(f"| command | wall ms | CPU ms | vs gzip (wall) |\n|---|---:|---:|---:|")
    for name, direction, _ in cases:
        wall, cpu = statistics.median(walls[name]), statistics.median(cpus[name])
        print(f"| {name} | {wall * 1e3:.3f} | {cpu * 1e3:.3f} | {wall / gzip_of[direction]:.2f} |")


if __name__ == "__main__":
    main()
