#!/usr/bin/env python3
"""Runs quelp side by side with the compressors users know and writes a
Markdown table.

    bench/compare.py [--quelp PATH] [--runs N] [--out FILE] [FILE ...]

Without files it measures the benchmark corpus (tests/corpus) concatenated
three times.
Every run of every tool is interleaved with the others, so that a drift in
the machine's speed touches all of them alike; the table shows medians.
Speeds are MB/s of uncompressed data (1 MB = 10^6 bytes), also given as a
ratio to gzip -6 (encoding) and gzip -d (decoding) measured in the same run.
Peak memory is the largest resident set that /usr/bin/time -f %M reports.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.normpath(os.path.join(HERE, "..", "tests", "corpus"))

# name, encode command, decode command; {i} input, {o} output
TOOLS = [
    ("quelp e1/d1", ["{quelp}", "e1", "{i}", "{o}"], ["{quelp}", "d1", "{i}", "{o}"]),
    ("gzip -6", ["gzip", "-6", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("gzip -9", ["gzip", "-9", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("bzip2 -9", ["bzip2", "-9", "-c", "{i}"], ["bzip2", "-d", "-c", "{i}"]),
    ("xz -6", ["xz", "-6", "-c", "{i}"], ["xz", "-d", "-c", "{i}"]),
    ("zstd -3", ["zstd", "-3", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    ("zstd -19", ["zstd", "-19", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    ("lz4", ["lz4", "-q", "-c", "{i}"], ["lz4", "-d", "-q", "-c", "{i}"]),
]


def run(template, quelp, src, dst):
    """Runs one command; returns (seconds, peak KB). Standard output goes to
    dst for tools that write there, to /dev/null for quelp's texts."""
    cmd = [a.format(quelp=quelp, i=src, o=dst) for a in template]
    writes_file = "{o}" in template
    with tempfile.NamedTemporaryFile("r") as mem:
        with open(os.devnull if writes_file else dst, "wb") as out:
            start = time.perf_counter()
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem.name] + cmd,
                           stdout=out, check=True)
            elapsed = time.perf_counter() - start
        peak = int(mem.read().strip().splitlines()[-1])
    return elapsed, peak


def measure(path, quelp, runs, tools, work):
    size = os.path.getsize(path)
    enc = {t[0]: [] for t in tools}
    dec = {t[0]: [] for t in tools}
    mem_e = {t[0]: 0 for t in tools}
    mem_d = {t[0]: 0 for t in tools}
    packed = {}
    for _ in range(runs):
        for name, etpl, dtpl in tools:
            comp = os.path.join(work, "c")
            back = os.path.join(work, "b")
            seconds, peak = run(etpl, quelp, path, comp)
            enc[name].append(seconds)
            mem_e[name] = max(mem_e[name], peak)
            packed[name] = os.path.getsize(comp)
            seconds, peak = run(dtpl, quelp, comp, back)
            dec[name].append(seconds)
            mem_d[name] = max(mem_d[name], peak)
            if os.path.getsize(back) != size:
                sys.exit(f"{name} did not give back {path}")
    rows = []
    ge = statistics.median(enc["gzip -6"])
    gd = statistics.median(dec["gzip -6"])
    for name, _, _ in tools:
        e = statistics.median(enc[name])
        d = statistics.median(dec[name])
        rows.append((name, packed[name], packed[name] / size, size / e / 1e6, size / d / 1e6,
                     ge / e, gd / d, mem_e[name] / 1024, mem_d[name] / 1024))
    return size, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="*")
    ap.add_argument("--quelp", default=os.path.join(HERE, "..", "build", "cli", "quelp"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out", help="also write the table to this file")
    args = ap.parse_args()
    quelp = os.path.abspath(args.quelp)
    tools = [t for t in TOOLS if t[0].startswith("quelp") or shutil.which(t[1][0])]
    lines = []
    with tempfile.TemporaryDirectory() as work:
        files = args.files
        if not files:
            joined = os.path.join(work, "corpus_x3")
            with open(joined, "wb") as out:
                for _ in range(3):
                    for name in sorted(n for n in os.listdir(CORPUS) if n != "README.md"):
                        with open(os.path.join(CORPUS, name), "rb") as f:
                            out.write(f.read())
            files = [joined]
        for path in files:
            size, rows = measure(path, quelp, args.runs, tools, work)
            label = "benchmark corpus, concatenated three times" if not args.files else os.path.basename(path)
            lines.append(f"**{label}** ({size:,} bytes, median of {args.runs} interleaved runs)\n")
            lines.append("| tool | compressed bytes | ratio | encode MB/s | decode MB/s | encode vs gzip -6 | decode vs gzip -d | peak memory encode (MB) | peak memory decode (MB) |")
            lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
            for r in rows:
                lines.append(f"| {r[0]} | {r[1]:,} | {r[2]:.3f} | {r[3]:.1f} | {r[4]:.1f} | {r[5]:.2f} | {r[6]:.2f} | {r[7]:.2f} | {r[8]:.2f} |")
            lines.append("")
    table = "\n".join(lines)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table + "\n")


if __name__ == "__main__":
    main()
