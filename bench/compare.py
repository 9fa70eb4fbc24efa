#!/usr/bin/env python3
"""Runs quelp side by side with the compressors users know and writes a
Markdown table.

    bench/compare.py [--quelp PATH] [--runs N] [--single] [--plot SVG] [--out FILE] [FILE ...]

Without files it measures the benchmark corpus (tests/corpus) concatenated
three times.
Every run of every tool is interleaved with the others, so that a drift in
the machine's speed touches all of them alike; the table shows medians.
Speeds are MB/s of uncompressed data (1 MB = 10^6 bytes), also given as a
ratio to gzip -6 (encoding) and gzip -d (decoding) measured in the same run.
Peak memory is the largest resident set that /usr/bin/time -f %M reports.

quelp's row names the threads its encoder uses for that input (the coder and
its dictionary workers), as build/bench/quelp_threads reports them: it asks
the engine itself, on this machine and with this process's CPUs. --single adds a
row for quelp held to one CPU (taskset -c 0), where it encodes on one thread.
--plot draws compression ratio against encoding speed, one point per tool,
as an SVG file.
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
QUELP = ("quelp e1/d1", ["{quelp}", "e1", "{i}", "{o}"], ["{quelp}", "d1", "{i}", "{o}"])
QUELP_SINGLE = ("quelp e1/d1, 1 CPU", ["taskset", "-c", "0", "{quelp}", "e1", "{i}", "{o}"],
                ["taskset", "-c", "0", "{quelp}", "d1", "{i}", "{o}"])
TOOLS = [
    QUELP,
    ("gzip -6", ["gzip", "-6", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("gzip -9", ["gzip", "-9", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    ("bzip2 -9", ["bzip2", "-9", "-c", "{i}"], ["bzip2", "-d", "-c", "{i}"]),
    ("xz -6", ["xz", "-6", "-c", "{i}"], ["xz", "-d", "-c", "{i}"]),
    ("zstd -3", ["zstd", "-3", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    ("zstd -19", ["zstd", "-19", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    ("lz4", ["lz4", "-q", "-c", "{i}"], ["lz4", "-d", "-q", "-c", "{i}"]),
]


def quelp_threads(path, quelp):
    """The encoder's threads for this file, as the engine decides them
    (bench/quelp_threads, built beside quelp); "?" when it is not built."""
    tool = os.path.join(os.path.dirname(os.path.dirname(quelp)), "bench", "quelp_threads")
    if not os.path.exists(tool):
        return "?"
    out = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout
    return int(out.split()[0])


def svg_plot(rows, path, title):
    """Compression ratio (compressed / original, lower is better) against
    encoding speed (MB/s, log scale), one labelled point per tool."""
    import math
    width, height, left, bottom, top, right = 720, 440, 70, 50, 40, 190
    speeds = [r[3] for r in rows]
    ratios = [r[2] for r in rows]
    lo, hi = math.log10(min(speeds) / 1.5), math.log10(max(speeds) * 1.5)
    rmax = max(ratios) * 1.1

    def x(v):
        return left + (math.log10(v) - lo) / (hi - lo) * (width - left - right)

    def y(v):
        return top + v / rmax * (height - top - bottom)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="22" font-size="14">{title}</text>',
           f'<line x1="{left}" y1="{height - bottom}" x2="{width - right}" y2="{height - bottom}" stroke="black"/>',
           f'<line x1="{left}" y1="{top}" x2="{left}" y2="{height - bottom}" stroke="black"/>',
           f'<text x="{(left + width - right) / 2}" y="{height - 12}" text-anchor="middle">encode MB/s (log scale)</text>',
           f'<text x="16" y="{(top + height - bottom) / 2}" transform="rotate(-90 16 {(top + height - bottom) / 2})" '
           f'text-anchor="middle">compressed / original (lower is better)</text>']
    for e in range(math.floor(lo), math.ceil(hi) + 1):
        for m in (1, 2, 5):
            v = m * 10 ** e
            if lo <= math.log10(v) <= hi:
                out.append(f'<line x1="{x(v):.1f}" y1="{height - bottom}" x2="{x(v):.1f}" y2="{height - bottom + 5}" stroke="black"/>')
                out.append(f'<text x="{x(v):.1f}" y="{height - bottom + 18}" text-anchor="middle">{v:g}</text>')
    for i in range(0, 6):
        v = rmax * i / 5
        out.append(f'<text x="{left - 6}" y="{y(v) + 4:.1f}" text-anchor="end">{v:.2f}</text>')
    for r in rows:
        colour = "#c0392b" if r[0].startswith("quelp") else "#2c3e50"
        out.append(f'<circle cx="{x(r[3]):.1f}" cy="{y(r[2]):.1f}" r="5" fill="{colour}"/>')
        out.append(f'<text x="{x(r[3]) + 8:.1f}" y="{y(r[2]) + 4:.1f}" fill="{colour}">{r[0]}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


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
    ap.add_argument("--single", action="store_true", help="also quelp held to one CPU (taskset -c 0)")
    ap.add_argument("--plot", help="draw ratio against encode speed into this SVG file (the first input)")
    args = ap.parse_args()
    quelp = os.path.abspath(args.quelp)
    tools = [t for t in TOOLS if t[0].startswith("quelp") or shutil.which(t[1][0])]
    if args.single and shutil.which("taskset"):
        tools.insert(1, QUELP_SINGLE)
    cpus = len(os.sched_getaffinity(0))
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
            threads = quelp_threads(path, quelp)
            rows = [(f"{r[0]} ({threads} threads)" if r[0] == QUELP[0] else r[0],) + r[1:] for r in rows]
            if args.plot and path == files[0]:
                svg_plot(rows, args.plot, f"{label}: ratio against encoding speed")
            lines.append(f"**{label}** ({size:,} bytes, median of {args.runs} interleaved runs, "
                         f"{cpus} CPUs; quelp encodes with {threads} threads)\n")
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
