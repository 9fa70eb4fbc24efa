#!/usr/bin/env python3
"""The walk over a file's streams on every path: 1,000 members of ~2,300
bytes of the corpus, 250 each from qlp, qlp --no-crc, quelp e1 and quelp e,
decoded by each surface; gzip -d of the same pieces as 1,000 gzip members
beside them.

    taskset -c 3 bench/walk.py [--rounds 5] [--build build]

Each run is one process, timed by build/bench/run_measured (wall and CPU
seconds, start-up included: what a user meets); the paths' runs are
interleaved round by round and the median of the rounds is reported, with
its ratio to qlp -d and qlp -d's to gzip -d. Every output is checked against
the pieces.
"""
import argparse
import os
import statistics
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
PYTHON = "/usr/bin/python3"


def measured(tool, argv, cwd, env=None):
    run = subprocess.run([tool] + argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    err = run.stderr
    assert run.returncode == 0, f"{argv}: {err}"
    wall, cpu, _ = [l for l in err.splitlines() if l.startswith("measured: ")][-1].split()[1:]
    return float(wall), float(cpu)


def make_members(build, work):
    qlp, quelp = os.path.join(build, "qlp", "qlp"), os.path.join(build, "cli", "quelp")
    corpus = os.path.join(ROOT, "tests", "corpus")
    data = b"".join(open(os.path.join(corpus, n), "rb").read() for n in sorted(os.listdir(corpus))
                    if n != "README.md")
    streams, gzips, pieces = [], [], []
    piece_path = os.path.join(work, "piece")
    for k in range(1000):
        piece = data[k * 2300:(k + 1) * 2300]
        pieces.append(piece)
        with open(piece_path, "wb") as f:
            f.write(piece)
        kind = k % 4
        if kind < 2:
            argv = [qlp, "-c", piece_path] if kind == 0 else [qlp, "--no-crc", "-c", piece_path]
            streams.append(subprocess.run(argv, capture_output=True, check=True).stdout)
        else:
            subprocess.run([quelp, "e1" if kind == 2 else "e", piece_path, piece_path + ".q"], check=True,
                           stdout=subprocess.DEVNULL)
            streams.append(open(piece_path + ".q", "rb").read())
        gzips.append(subprocess.run(["gzip", "-6", "-c", piece_path], capture_output=True, check=True).stdout)
    for name, parts in (("all.q", streams), ("all.gz", gzips), ("expected", pieces)):
        with open(os.path.join(work, name), "wb") as f:
            f.write(b"".join(parts))


def paths(build):
    qlp, qlpcat = os.path.join(build, "qlp", "qlp"), os.path.join(build, "qlp", "qlpcat")
    package = os.path.join(ROOT, "web", "build", "package", "index.js")
    node_one = (f"import {{ decompress }} from '{package}'; import {{ readFileSync, writeFileSync }} from 'node:fs';"
                "writeFileSync('out', decompress(readFileSync('all.q')));")
    node_stream = (f"import {{ QuelpDecompressionStream }} from '{package}'; import {{ openAsBlob, createWriteStream }}"
                   " from 'node:fs'; import { Writable } from 'node:stream';"
                   "const blob = await openAsBlob('all.q');"
                   "await blob.stream().pipeThrough(new QuelpDecompressionStream({ crc: null, length: blob.size }))"
                   ".pipeTo(Writable.toWeb(createWriteStream('out')));")
    py_one = "import quelp; open('out', 'wb').write(quelp.decompress(open('all.q', 'rb').read()))"
    py_file = "import quelp, shutil; shutil.copyfileobj(quelp.open('all.q'), open('out', 'wb'))"
    return [
        ("gzip -d (1,000 gzip members)", ["sh", "-c", "gzip -dc all.gz > out"], True),
        ("qlp -d", [qlp, "-dkf", "-o", "out", "all.q"], True),
        ("qlp -dc", ["sh", "-c", f"{qlp} -dc all.q > out"], True),
        ("qlpcat", ["sh", "-c", f"{qlpcat} all.q > out"], True),
        ("qlp -d from standard input", ["sh", "-c", f"{qlp} -d < all.q > out"], True),
        ("qlp -t", [qlp, "-t", "all.q"], False),
        ("qlp -l -v", ["sh", "-c", f"{qlp} -lv all.q > out.list"], False),
        ("Python decompress", [PYTHON, "-c", py_one], True),
        ("Python quelp.open().read", [PYTHON, "-c", py_file], True),
        ("npm decompress", ["node", "--input-type=module", "-e", node_one], True),
        ("npm QuelpDecompressionStream", ["node", "--input-type=module", "-e", node_stream], True),
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    tool = os.path.join(build, "bench", "run_measured")
    work = tempfile.mkdtemp(prefix="quelp-walk-")
    make_members(build, work)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    expected = open(os.path.join(work, "expected"), "rb").read()
    cases = paths(build)
    times = {name: [] for name, _, _ in cases}
    for _ in range(args.rounds):
        for name, argv, checked in cases:
            times[name].append(measured(tool, argv, work, env))
            if checked:
                with open(os.path.join(work, "out"), "rb") as f:
                    assert f.read() == expected, name
                os.remove(os.path.join(work, "out"))
    size = os.path.getsize(os.path.join(work, "all.q"))
    print(f"1,000 members, {size:,} bytes of streams, {len(expected):,} bytes of data; median of {args.rounds} rounds\n")
    median = {name: (statistics.median(w for w, _ in t), statistics.median(c for _, c in t)) for name, t in times.items()}
    base = median["qlp -d"][0]
    print("| path | wall ms | CPU ms | wall / qlp -d |")
    print("|---|---|---|---|")
    for name, _, _ in cases:
        wall, cpu = median[name]
        print(f"| {name} | {wall * 1000:.0f} | {cpu * 1000:.0f} | {wall / base:.2f} |")
    print(f"\nqlp -d / gzip -d: {base / median['gzip -d (1,000 gzip members)'][0]:.2f}")


if __name__ == "__main__":
    main()
