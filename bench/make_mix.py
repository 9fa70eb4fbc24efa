#!/usr/bin/env python3
"""Writes the benchmark's 20 MB mix of real files: a tar of about 12 MB of
/usr/include, 4 MB of /usr/share/doc and /usr/share/man, and 4 MB of
binaries (g++, python3, libstdc++, cmake), taken in sorted order so that the
same machine gives the same bytes.

    bench/make_mix.py OUT [--size BYTES]

The files depend on the packages installed; bench/README.md names the
machine its figures come from.
"""
import argparse
import glob
import io
import os
import tarfile

PARTS = [  # (share of the size, places to take files from)
    (0.6, ["/usr/include"]),
    (0.2, ["/usr/share/doc", "/usr/share/man"]),
    (0.2, ["/usr/bin/g++*", "/usr/lib/gcc/x86_64-linux-gnu/*/cc1plus", "/usr/bin/python3*",
           "/usr/lib/x86_64-linux-gnu/libstdc++.so*", "/usr/bin/cmake"]),
]


def files_under(patterns):
    for pattern in patterns:
        for top in sorted(glob.glob(pattern)):
            if os.path.isfile(top) and not os.path.islink(top):
                yield top
            for root, dirs, names in os.walk(top):
                dirs.sort()
                for name in sorted(names):
                    path = os.path.join(root, name)
                    if os.path.isfile(path) and not os.path.islink(path):
                        yield path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--size", type=int, default=20_000_000)
    args = ap.parse_args()
    with tarfile.open(args.out, "w", format=tarfile.GNU_FORMAT) as tar:
        for share, patterns in PARTS:
            budget = int(args.size * share)
            for path in files_under(patterns):
                if budget <= 0:
                    break
                with open(path, "rb") as f:
                    data = f.read(budget)
                info = tarfile.TarInfo(path.lstrip("/"))
                info.size, info.mtime, info.mode = len(data), 0, 0o644
                tar.addfile(info, io.BytesIO(data))
                budget -= len(data) + 512
    print(f"{args.out}: {os.path.getsize(args.out):,} bytes")


if __name__ == "__main__":
    main()
