#!/usr/bin/python3
"""Writes a directory of 1,000 files made of the benchmark corpus: slices of
its files and of their concatenation, 1 KB to 3 MB (sizes spread evenly on
a log scale), some with every 997th byte changed, seeded so that every run
makes the same files.

    bench/make_directory.py DIR [COUNT]
"""
import math
import os
import random
import sys

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "corpus")


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    names = sorted(n for n in os.listdir(CORPUS) if n != "README.md")
    files = [open(os.path.join(CORPUS, n), "rb").read() for n in names]
    whole = b"".join(files) * 2
    rng = random.Random(1)
    os.makedirs(out, exist_ok=True)
    for i in range(count):
        size = int(math.exp(rng.uniform(math.log(1000), math.log(3_000_000))))
        source = rng.choice(files + [whole])
        if len(source) < size:
            source = whole
        start = rng.randrange(0, len(source) - size + 1)
        data = bytearray(source[start:start + size])
        if rng.random() < 0.3:
            for j in range(0, len(data), 997):
                data[j] ^= 0x20
        with open(os.path.join(out, "f%04d" % i), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
