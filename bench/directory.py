#!/usr/bin/python3
"""A directory of many files, coded as each tool's users run it on a
directory (one command over all its files): qlp against gzip, pigz, zstd
and xz, each on its own streams of the same files. Rounds interleave the
tools; the table gives medians, wall and CPU seconds (the children's), and
the speed against gzip in the same run. Also the start-up of one run on an
empty file.

    taskset -c 0-8 bench/directory.py DIR [ROUNDS] [--decode-only] [--no-sync]
                                            # DIR from bench/make_directory.py

Before each timed command, the file system is synced (--no-sync: not), so
that no tool pays for the write-back of the outputs of the tool before it.

The tools run under the affinity this script has; a tool not installed is
left out.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QLP = os.path.join(HERE, "..", "build", "qlp", "qlp")
SYNC = "--no-sync" not in sys.argv

DECODERS = [
    ("gzip -d", ".gz", ["gzip", "-6", "-k"], ["gzip", "-dkf"]),
    ("pigz -d", ".gz", ["gzip", "-6", "-k"], ["pigz", "-dkf"]),
    ("zstd -d", ".zst", ["zstd", "-3", "-q"], ["zstd", "-dqf"]),
    ("xz -d", ".xz", ["xz", "-6", "-k"], ["xz", "-dkf"]),
    ("qlp -d", ".q", [QLP], [QLP, "-df"]),
    ("qlp -d -j1", ".q", [QLP], [QLP, "-df", "-j1"]),
]
ENCODERS = [
    ("gzip -6", ["gzip", "-6kf"]),
    ("pigz -6", ["pigz", "-6kf"]),
    ("zstd -3", ["zstd", "-3qf"]),
    ("qlp", [QLP, "-f"]),
    ("qlp -j1", [QLP, "-f", "-j1"]),
]


def timed(command, cwd):
    # Every tool starts with nothing of another's left to write back: the
    # kernel's write-back of 362 MB written by the tool before would
    # otherwise fall into this one's time (not timed itself).
    if SYNC:
        os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def table(title, results, baseline):
    base = statistics.median(w for w, _ in results[baseline])
    print(f"\n**{title}**\n")
    print("| tool | wall s | CPU s | speed vs " + baseline + " |")
    print("|---|---:|---:|---:|")
    for name, runs in results.items():
        wall = statistics.median(w for w, _ in runs)
        cpu = statistics.median(c for _, c in runs)
        print(f"| {name} | {wall:.3f} | {cpu:.3f} | {base / wall:.2f} |")


def installed(command):
    return shutil.which(command[0]) is not None


def main():
    global DECODERS, ENCODERS
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    source = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) > 1 else 5
    DECODERS = [d for d in DECODERS if installed(d[2]) and installed(d[3])]
    ENCODERS = [] if "--decode-only" in sys.argv else [e for e in ENCODERS if installed(e[1])]
    work = source + ".work"
    shutil.rmtree(work, ignore_errors=True)
    names = sorted(os.listdir(source))
    total = sum(os.path.getsize(os.path.join(source, n)) for n in names)
    print(f"{len(names)} files, {total:,} bytes, {os.sched_getaffinity(0).__len__()} CPUs, {rounds} rounds")
    # Each decoder's own copy with its streams.
    for name, suffix, make, _ in DECODERS:
        d = os.path.join(work, "d-" + name.replace(" ", "_"))
        shutil.copytree(source, d)
        subprocess.run(make + names, cwd=d, check=True)
    for name, _ in ENCODERS:
        shutil.copytree(source, os.path.join(work, "e-" + name.replace(" ", "_")))
    decoded = {name: [] for name, *_ in DECODERS}
    encoded = {name: [] for name, _ in ENCODERS}
    for _ in range(rounds):
        for name, suffix, _, run in DECODERS:
            d = os.path.join(work, "d-" + name.replace(" ", "_"))
            decoded[name].append(timed(run + [n + suffix for n in names], d))
        for name, run in ENCODERS:
            d = os.path.join(work, "e-" + name.replace(" ", "_"))
            encoded[name].append(timed(run + names, d))
    table("Decoding the directory", decoded, "gzip -d")
    if ENCODERS:
        table("Encoding the directory", encoded, "gzip -6")
    else:
        shutil.rmtree(work, ignore_errors=True)
        return
    # Start-up: one run on an empty file, many times.
    d = os.path.join(work, "empty")
    os.makedirs(d)
    open(os.path.join(d, "empty"), "wb").close()
    starts = {"gzip": [], "qlp": []}
    for _ in range(rounds):
        for name, command in (("gzip", ["gzip", "-kf", "empty"]), ("qlp", [QLP, "-f", "empty"])):
            t = []
            for _ in range(100):
                t.append(timed(command, d))
            starts[name].append(statistics.median(w for w, _ in t))
    print("\n**Start-up on an empty file** (median of 100 runs, median of the rounds)\n")
    print("| tool | ms |")
    print("|---|---:|")
    for name, runs in starts.items():
        print(f"| {name} | {statistics.median(runs) * 1000:.2f} |")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
