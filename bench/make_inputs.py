#!/usr/bin/env python3
"""Writes the benchmark's adversarial inputs, each of the given size, into a
folder: the classes that make the dictionary's trees deep or lopsided, beside
text of the same size.

    bench/make_inputs.py DIR [--size BYTES]
"""
import argparse
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "tests", "corpus")


def text(n):
    parts = [open(os.path.join(CORPUS, f), "rb").read() for f in ("alice29.txt", "lcet10.txt", "plrabn12.txt")]
    joined = b"".join(parts)
    return (joined * (n // len(joined) + 1))[:n]


def periodic(n, period, seed):
    rng = random.Random(seed)
    unit = bytes(rng.randrange(256) for _ in range(period))
    return (unit * (n // period + 1))[:n]


def near_periodic(n):
    data = bytearray(periodic(n, 100, 5))
    for i in range(0, n, 997):
        data[i] = (data[i] + 1) & 0xFF
    return bytes(data)


def sparse_zeros(n):
    rng = random.Random(6)
    return bytes(rng.randrange(1, 256) if rng.random() < 0.03 else 0 for _ in range(n))


def two_letters(n):
    rng = random.Random(7)
    return bytes(rng.choice(b"ab") for _ in range(n))


def sorted_words(n):
    out, i = [], 0
    size = 0
    while size < n:
        w = b"word%d\n" % (100000 + i)
        out.append(w)
        size += len(w)
        i += 1
    return b"".join(out)[:n]


def a_every_byte(n):
    unit = b"".join(bytes([0x61, v]) for v in range(256))
    return (unit * (n // len(unit) + 1))[:n]


def counter(n, width):
    out = bytearray()
    v = 0
    while len(out) < n:
        out += v.to_bytes(width, "big")
        v = (v + 1) % (1 << (8 * width))
    return bytes(out[:n])


def a_counter16(n):
    out = bytearray()
    v = 0
    while len(out) < n:
        out += b"a" + v.to_bytes(2, "big")
        v = (v + 1) & 0xFFFF
    return bytes(out[:n])


def runs_of_59(n):
    out = bytearray()
    v = 0
    while len(out) < n:
        out += b"x" * 59 + bytes([v & 0xFF])
        v += 1
    return bytes(out[:n])


CLASSES = {
    "text": text,
    "period7": lambda n: periodic(n, 7, 1),
    "period100": lambda n: periodic(n, 100, 2),
    "period1988": lambda n: periodic(n, 1988, 3),
    "period2048": lambda n: periodic(n, 2048, 4),
    "near_periodic": near_periodic,
    "sparse_zeros": sparse_zeros,
    "two_letters": two_letters,
    "sorted_words": sorted_words,
    "a_every_byte": a_every_byte,
    "counter16": lambda n: counter(n, 2),
    "counter24": lambda n: counter(n, 3),
    "counter32": lambda n: counter(n, 4),
    "a_counter16": a_counter16,
    "runs_of_59": runs_of_59,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir")
    ap.add_argument("--size", type=int, default=1 << 20)
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    for name, make in CLASSES.items():
        with open(os.path.join(args.dir, name), "wb") as f:
            f.write(make(args.size))
        print(os.path.join(args.dir, name))


if __name__ == "__main__":
    main()
