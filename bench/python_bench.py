#!/usr/bin/python3
"""The Python package under load: the corpus files coded from memory on a
ThreadPoolExecutor of 1, 2, 4 and 8 threads (the GIL must not serialise
them), the cost of one call on a 1 KB buffer against zlib's, and the Dask
recipe's files per second on 2 and 4 local workers against a plain loop.
Rounds interleave; medians.

    PYTHONPATH=build/python taskset -c 0-8 /usr/bin/python3 bench/python_bench.py [ROUNDS]
"""
import concurrent.futures
import os
import shutil
import statistics
import sys
import tempfile
import time
import zlib

import quelp

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "tests", "corpus")


def corpus():
    return [open(os.path.join(CORPUS, n), "rb").read() for n in sorted(os.listdir(CORPUS)) if n != "README.md"]


def threads_table(rounds):
    files = corpus()
    streams = [quelp.compress(f) for f in files]
    total = sum(len(f) for f in files) / 1e6
    counts = [1, 2, 4, 8]
    times = {("enc", n): [] for n in counts} | {("dec", n): [] for n in counts}
    for _ in range(rounds):
        for n in counts:
            with concurrent.futures.ThreadPoolExecutor(n) as pool:
                for kind, work, items in (("enc", quelp.compress, files), ("dec", quelp.decompress, streams)):
                    start = time.perf_counter()
                    list(pool.map(work, items * n))  # each thread's share: the corpus once
                    times[(kind, n)].append(time.perf_counter() - start)
    print(f"\n**ThreadPoolExecutor, the corpus from memory** ({os.sched_getaffinity(0).__len__()} CPUs, "
          f"median of {rounds} rounds; each of N threads' share is the corpus once)\n")
    print("| threads | encode MB/s | / (N x one thread) | decode MB/s | / (N x one thread) |")
    print("|---:|---:|---:|---:|---:|")
    one = {k: n * total / statistics.median(times[(k, 1)]) for k, n in (("enc", 1), ("dec", 1))}
    for n in counts:
        enc = n * total / statistics.median(times[("enc", n)])
        dec = n * total / statistics.median(times[("dec", n)])
        print(f"| {n} | {enc:.1f} | {enc / (n * one['enc']):.2f} | {dec:.1f} | {dec / (n * one['dec']):.2f} |")


def overhead_table(rounds):
    data = corpus()[0][:1024]
    q, z = quelp.compress(data), zlib.compress(data)
    calls = 20000
    results = {"quelp.decompress": [], "quelp.decompress(crc=True)": [], "zlib.decompress": [],
               "quelp.compress": [], "zlib.compress": []}
    work = {
        "quelp.decompress": lambda: quelp.decompress(q),
        "quelp.decompress(crc=True)": lambda: quelp.decompress(q, crc=True),
        "zlib.decompress": lambda: zlib.decompress(z),
        "quelp.compress": lambda: quelp.compress(data),
        "zlib.compress": lambda: zlib.compress(data),
    }
    for _ in range(rounds):
        for name, f in work.items():
            start = time.perf_counter()
            for _ in range(calls):
                f()
            results[name].append((time.perf_counter() - start) / calls * 1e6)
    print(f"\n**One call on a 1 KB buffer** (the first KB of alice29.txt; median of {rounds} rounds of {calls} calls)\n")
    print("| call | µs a call |")
    print("|---|---:|")
    for name, r in results.items():
        print(f"| `{name}` | {statistics.median(r):.2f} |")


def dask_table(rounds):
    from dask.distributed import Client, LocalCluster

    from quelp.convert import convert, convert_one, expand

    work = tempfile.mkdtemp()
    try:
        source = os.path.join(work, "files")
        os.makedirs(source)
        files = corpus()
        for i in range(400):
            with open(os.path.join(source, f"f{i:03d}"), "wb") as f:
                f.write(files[i % len(files)][: 20000 + 500 * i])
        paths = expand([source], False)
        results = {"plain loop": [], "Dask, 2 workers": [], "Dask, 4 workers": []}

        def clean():
            for p in paths:
                if os.path.exists(p + ".q"):
                    os.remove(p + ".q")

        clusters = {}
        for workers in (2, 4):
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, host="127.0.0.1", dashboard_address=None)
            clusters[workers] = (cluster, Client(cluster, set_as_default=False))
        for _ in range(rounds):
            clean()
            start = time.perf_counter()
            for p in paths:
                convert_one(p)
            results["plain loop"].append(len(paths) / (time.perf_counter() - start))
            for workers, (cluster, client) in clusters.items():
                clean()
                start = time.perf_counter()
                records = convert([source], scheduler=client.get)
                assert all(r["status"] == "done" for r in records)
                results[f"Dask, {workers} workers"].append(len(paths) / (time.perf_counter() - start))
        for cluster, client in clusters.values():
            client.close()
            cluster.close()
        print(f"\n**The Dask recipe** (encoding 400 files of 20 to 220 KB; median of {rounds} rounds)\n")
        print("| run | files/s |")
        print("|---|---:|")
        for name, r in results.items():
            print(f"| {name} | {statistics.median(r):.0f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    threads_table(rounds)
    overhead_table(rounds)
    dask_table(rounds)


if __name__ == "__main__":
    main()
