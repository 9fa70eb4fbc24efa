#!/usr/bin/env python3
"""Runs quelp side by side with the compressors users know and writes
Markdown tables.

    bench/compare.py [--quelp PATH] [--runs N] [--single] [--scaling] [--batch]
                     [--plot SVG] [--out FILE] [FILE ...]

Without files, or for the name `corpus`, it measures the benchmark corpus
(tests/corpus) concatenated three times; `bench/make_mix.py` writes the 20 MB
mix of real files that the results in bench/README.md use as the second
input.

Every run of every tool is interleaved with the others, so that a drift in
the machine's speed touches all of them alike; the tables show medians.
Speeds are MB/s of uncompressed data (1 MB = 10^6 bytes), also given as a
ratio to gzip -6 (encoding) and gzip -d (decoding) measured in the same run.
The script measures each child itself, through build/bench/run_measured
(built beside quelp; no /usr/bin/time needed): wall seconds, CPU seconds
(user + system) and peak resident memory.

quelp's row names the threads its encoder uses for that input (the coder and
its dictionary workers), as build/bench/quelp_threads reports them: it asks
the engine itself, on this machine and with this process's CPUs.
  --single   adds a row for quelp held to one CPU (taskset -c 0), where it
             encodes on one thread.
  --scaling  adds quelp e1 with an affinity of 1, 2, 3, 5 and 9 CPUs.
  --batch    adds 18 encodes of the input run 9 at a time on CPUs 0-8: each
             process free to use all 9 CPUs, against each held to one CPU.
  --plot     draws compression ratio against encoding and decoding speed, for
             each of the first two inputs, into one SVG file.
"""
import argparse
import math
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
SCALING_CPUS = [1, 2, 3, 5, 9]


def quelp_threads(path, quelp):
    """The encoder's threads for this file, as the engine decides them
    (bench/quelp_threads, built beside quelp); "?" when it is not built."""
    tool = os.path.join(os.path.dirname(os.path.dirname(quelp)), "bench", "quelp_threads")
    if not os.path.exists(tool):
        return "?"
    out = subprocess.run([tool, path], capture_output=True, text=True, check=True).stdout
    return int(out.split()[0])


def launcher(quelp):
    """bench/run_measured, built beside quelp: it reports a child's wall and
    CPU seconds and its own peak memory (a child forked from this script
    would carry the script's memory into its peak)."""
    tool = os.path.join(os.path.dirname(os.path.dirname(quelp)), "bench", "run_measured")
    if not os.path.exists(tool):
        sys.exit(f"{tool} is missing: build it with quelp (cmake --build build)")
    return tool


def spawn(cmd, stdout, quelp):
    return subprocess.Popen([launcher(quelp)] + cmd, stdout=stdout, stderr=subprocess.PIPE)


def reap(proc):
    """Waits for the child; (CPU seconds, peak KB). Fails on a bad status."""
    _, err = proc.communicate()
    text = err.decode(errors="replace")
    if proc.returncode != 0:
        sys.exit(f"{proc.args} failed with {proc.returncode}: {text}")
    line = [l for l in text.splitlines() if l.startswith("measured: ")][-1]
    _, cpu, peak = line.split()[1:]
    return float(cpu), int(peak)


def run(template, quelp, src, dst):
    """Runs one command; returns (wall seconds, CPU seconds, peak KB).
    Standard output goes to dst for tools that write there, to /dev/null for
    quelp's texts."""
    cmd = [a.format(quelp=quelp, i=src, o=dst) for a in template]
    writes_file = "{o}" in template
    with open(os.devnull if writes_file else dst, "wb") as out:
        start = time.perf_counter()
        cpu, peak = reap(spawn(cmd, out, quelp))
        elapsed = time.perf_counter() - start
    return elapsed, cpu, peak


def measure(path, quelp, runs, tools, work):
    size = os.path.getsize(path)
    wall = {(t[0], d): [] for t in tools for d in "ed"}
    cpu = {(t[0], d): [] for t in tools for d in "ed"}
    peak = {(t[0], d): 0 for t in tools for d in "ed"}
    packed = {}
    for _ in range(runs):
        for name, etpl, dtpl in tools:
            comp = os.path.join(work, "c")
            back = os.path.join(work, "b")
            for d, tpl, src, dst in (("e", etpl, path, comp), ("d", dtpl, comp, back)):
                w, c, p = run(tpl, quelp, src, dst)
                wall[name, d].append(w)
                cpu[name, d].append(c)
                peak[name, d] = max(peak[name, d], p)
            packed[name] = os.path.getsize(comp)
            if os.path.getsize(back) != size:
                sys.exit(f"{name} did not give back {path}")
    med = {k: statistics.median(v) for k, v in wall.items()}
    cpu_med = {k: statistics.median(v) for k, v in cpu.items()}
    rows = []
    for name, _, _ in tools:
        e, d = med[name, "e"], med[name, "d"]
        rows.append({"name": name, "bytes": packed[name], "ratio": packed[name] / size,
                     "enc": size / e / 1e6, "dec": size / d / 1e6,
                     "enc_vs": med["gzip -6", "e"] / e, "dec_vs": med["gzip -6", "d"] / d,
                     "enc_wall": e, "enc_cpu": cpu_med[name, "e"], "dec_wall": d, "dec_cpu": cpu_med[name, "d"],
                     "mem_e": peak[name, "e"] / 1024, "mem_d": peak[name, "d"] / 1024})
    return size, rows


def scaling(path, quelp, runs, work):
    """quelp e1 with an affinity of 1, 2, 3, 5, 9 CPUs, interleaved."""
    size = os.path.getsize(path)
    wall = {n: [] for n in SCALING_CPUS}
    cpu = {n: [] for n in SCALING_CPUS}
    for _ in range(runs):
        for n in SCALING_CPUS:
            w, c, _ = run(["taskset", "-c", f"0-{n - 1}", "{quelp}", "e1", "{i}", "{o}"], quelp, path,
                          os.path.join(work, "s"))
            wall[n].append(w)
            cpu[n].append(c)
    one = statistics.median(wall[1])
    lines = ["| CPUs | encode MB/s | vs 1 CPU | wall s | CPU s (user + system) |", "|---:|---:|---:|---:|---:|"]
    for n in SCALING_CPUS:
        w = statistics.median(wall[n])
        lines.append(f"| {n} | {size / w / 1e6:.1f} | {one / w:.2f} | {w:.3f} | {statistics.median(cpu[n]):.2f} |")
    return lines


def batch(path, quelp, runs, work):
    """18 encodes, 9 at a time on CPUs 0-8: each free to use all nine, or
    each held to one of them. Wall seconds of the whole batch and CPU seconds
    of all its processes."""
    results = {"threads": ([], []), "one CPU each": ([], [])}
    for _ in range(runs):
        for mode in results:
            start = time.perf_counter()
            total_cpu = 0.0
            for wave in range(2):
                procs = []
                for i in range(9):
                    cpus = "0-8" if mode == "threads" else str(i)
                    cmd = ["taskset", "-c", cpus, quelp, "e1", path, os.path.join(work, f"batch{i}")]
                    procs.append(spawn(cmd, subprocess.DEVNULL, quelp))
                total_cpu += sum(reap(p)[0] for p in procs)
            results[mode][0].append(time.perf_counter() - start)
            results[mode][1].append(total_cpu)
    lines = ["| 18 encodes, 9 at a time | wall s | CPU s (user + system) |", "|---|---:|---:|"]
    for mode, (wall, cpu) in results.items():
        lines.append(f"| {mode} | {statistics.median(wall):.2f} | {statistics.median(cpu):.1f} |")
    return lines


def svg_plot(panels, path):
    """Compression ratio (compressed / original, 0 at the top: the better
    ratios stand higher) against speed (MB/s, log scale): one panel for each
    input and direction, one labelled point per tool. Labels are moved down, where needed, so that
    none covers another."""
    pw, ph, left, bottom, top, right = 470, 330, 60, 44, 34, 120
    width, height = 2 * pw, ph * len(panels) // 2 + 10
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    for k, (title, rows, key) in enumerate(panels):
        ox, oy = (k % 2) * pw, (k // 2) * ph
        speeds = [r[key] for r in rows]
        ratios = [r["ratio"] for r in rows]
        lo, hi = math.log10(min(speeds) / 1.5), math.log10(max(speeds) * 1.5)
        rmax = max(ratios) * 1.1

        def x(v):
            return ox + left + (math.log10(v) - lo) / (hi - lo) * (pw - left - right)

        def y(v):
            return oy + top + v / rmax * (ph - top - bottom)

        base = oy + ph - bottom
        out += [f'<text x="{ox + left}" y="{oy + 20}" font-size="13">{title}</text>',
                f'<line x1="{ox + left}" y1="{base}" x2="{ox + pw - right}" y2="{base}" stroke="black"/>',
                f'<line x1="{ox + left}" y1="{oy + top}" x2="{ox + left}" y2="{base}" stroke="black"/>',
                f'<text x="{ox + (left + pw - right) / 2}" y="{oy + ph - 10}" text-anchor="middle">'
                f'{"encode" if key == "enc" else "decode"} MB/s (log scale)</text>',
                f'<text x="{ox + 14}" y="{oy + (top + ph - bottom) / 2}" transform="rotate(-90 {ox + 14} '
                f'{oy + (top + ph - bottom) / 2})" text-anchor="middle">compressed / original (better: up)</text>']
        for e in range(math.floor(lo), math.ceil(hi) + 1):
            for m in (1, 2, 5):
                v = m * 10 ** e
                if lo <= math.log10(v) <= hi:
                    out.append(f'<line x1="{x(v):.1f}" y1="{base}" x2="{x(v):.1f}" y2="{base + 4}" stroke="black"/>')
                    out.append(f'<text x="{x(v):.1f}" y="{base + 15}" text-anchor="middle">{v:g}</text>')
        for i in range(0, 6):
            v = rmax * i / 5
            out.append(f'<text x="{ox + left - 5}" y="{y(v) + 4:.1f}" text-anchor="end">{v:.2f}</text>')
        placed = []  # label boxes (x0, x1, baseline) already drawn
        points = [(x(r[key]), y(r["ratio"])) for r in rows]

        def covers(lx, ly, w):
            """The label's box meets a label drawn before or any point."""
            return (any(abs(ly - py) < 12 and lx < px1 and lx + w > px0 for px0, px1, py in placed) or
                    any(lx - 5 < qx < lx + w + 5 and ly - 14 < qy < ly + 5 for qx, qy in points))

        for r in sorted(rows, key=lambda r: y(r["ratio"])):
            colour = "#c0392b" if r["name"].startswith("quelp") else "#2c3e50"
            cx, cy = x(r[key]), y(r["ratio"])
            lx, ly = cx + 8, cy + 4
            w = 6.2 * len(r["name"])
            while covers(lx, ly, w):
                ly += 12
            placed.append((lx, lx + w, ly))
            out.append(f'<circle cx="{cx:.1f}" cy="{cy:.1f}" r="4" fill="{colour}"/>')
            if abs(ly - (cy + 4)) > 1:
                out.append(f'<line x1="{cx:.1f}" y1="{cy:.1f}" x2="{lx - 1:.1f}" y2="{ly - 4:.1f}" stroke="{colour}" stroke-width="0.5"/>')
            out.append(f'<text x="{lx:.1f}" y="{ly:.1f}" fill="{colour}">{r["name"]}</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def corpus_x3(work):
    joined = os.path.join(work, "corpus_x3")
    with open(joined, "wb") as out:
        for _ in range(3):
            for name in sorted(n for n in os.listdir(CORPUS) if n != "README.md"):
                with open(os.path.join(CORPUS, name), "rb") as f:
                    out.write(f.read())
    return joined


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="*")
    ap.add_argument("--quelp", default=os.path.join(HERE, "..", "build", "cli", "quelp"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out", help="also write the tables to this file")
    ap.add_argument("--single", action="store_true", help="also quelp held to one CPU (taskset -c 0)")
    ap.add_argument("--scaling", action="store_true", help="quelp e1 with 1, 2, 3, 5, 9 CPUs")
    ap.add_argument("--batch", action="store_true", help="18 encodes 9 at a time, threads or one CPU each")
    ap.add_argument("--plot", help="draw ratio against speed into this SVG file")
    args = ap.parse_args()
    quelp = os.path.abspath(args.quelp)
    tools = [t for t in TOOLS if t[0].startswith("quelp") or shutil.which(t[1][0])]
    if args.single and shutil.which("taskset"):
        tools.insert(1, QUELP_SINGLE)
    cpus = len(os.sched_getaffinity(0))
    lines, panels = [], []
    with tempfile.TemporaryDirectory() as work:
        files = [corpus_x3(work) if f == "corpus" else f for f in (args.files or ["corpus"])]
        for path in files:
            size, rows = measure(path, quelp, args.runs, tools, work)
            label = "benchmark corpus, concatenated three times" if path.endswith("corpus_x3") else os.path.basename(path)
            threads = quelp_threads(path, quelp)
            for r in rows:
                # The decoder has one thread whatever the CPUs: only the
                # encoder's count is named.
                if r["name"] == QUELP[0]:
                    r["name"] = f"{r['name']} (e1 on {threads} thread{'' if threads == 1 else 's'})"
            short = "corpus x 3" if path.endswith("corpus_x3") else os.path.basename(path)
            # quelp held to one CPU decodes as quelp does: one point for both.
            decoders = [r for r in rows if r["name"] != QUELP_SINGLE[0]]
            panels += [(f"{short}: encoding", rows, "enc"), (f"{short}: decoding", decoders, "dec")]
            lines.append(f"**{label}** ({size:,} bytes, median of {args.runs} interleaved runs, "
                         f"{cpus} CPUs; quelp encodes with {threads} thread{'' if threads == 1 else 's'})\n")
            lines.append("| tool | compressed bytes | ratio | encode MB/s | decode MB/s | encode vs gzip -6 | decode vs gzip -d "
                         "| encode wall / CPU s | decode wall / CPU s | peak memory encode / decode (MB) |")
            lines.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
            for r in rows:
                lines.append(f"| {r['name']} | {r['bytes']:,} | {r['ratio']:.3f} | {r['enc']:.1f} | {r['dec']:.1f} "
                             f"| {r['enc_vs']:.2f} | {r['dec_vs']:.2f} | {r['enc_wall']:.3f} / {r['enc_cpu']:.3f} "
                             f"| {r['dec_wall']:.3f} / {r['dec_cpu']:.3f} | {r['mem_e']:.2f} / {r['mem_d']:.2f} |")
            lines.append("")
            if args.scaling:
                lines.append(f"Scaling, {short}: quelp e1 with `taskset -c 0-(N-1)`, medians of {args.runs} interleaved runs\n")
                lines += scaling(path, quelp, args.runs, work) + [""]
            if args.batch:
                lines.append(f"Batch, {short}: medians of {args.runs} interleaved batches\n")
                lines += batch(path, quelp, args.runs, work) + [""]
        if args.plot:
            svg_plot(panels[:4], args.plot)
    table = "\n".join(lines)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table + "\n")


if __name__ == "__main__":
    main()
