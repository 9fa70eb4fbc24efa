#!/usr/bin/python3
"""Makes the walk's fixtures: small files of streams, each with the data it
stands for (NAME.out: what every surface gives out, also the bytes before
a failure) and its verdict in verdicts.txt. The streams come from qlp; the
expected data from the texts they were made of, never from a decoder.

    tests/walk/make_fixtures.py build/qlp/qlp
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
QLP = sys.argv[1]


def text(n, seed):
    words = [b"stream", b"walk", b"quelp", b"form", b"the", b"of", b"a", b"bytes", b"zero", b"crc", b"plain"]
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x % len(words)] + (b"\n" if x % 7 == 0 else b" ")
    return bytes(out[:n])


def stream(data, crc):
    return subprocess.run([QLP, "-c"] + ([] if crc else ["--no-crc"]), input=data, capture_output=True,
                          check=True).stdout


A, B, C = text(700, 1), text(450, 2), text(300, 3)
a, b, c = stream(A, True), stream(B, False), stream(C, True)
pb = stream(B, True)
empty_plain, empty_crc = b"\0" * 4, b"\0" * 6
hello = stream(b"hello", False)


def flip(s, at, bit):
    s = bytearray(s)
    s[at] ^= 1 << bit
    return bytes(s)


# name: (the file, the data out, ending, streams decoded whole before it).
# After damage the data out are the streams before it and what the broken
# stream gave before it broke: the first part is known (in NAME.out), the
# count is the decoder's own (in verdicts.txt).
FIXTURES = {
    "one_crc": (a, A, "clean", 1),
    "one_plain": (b, B, "clean", 1),
    "mixed": (a + b + c + b, A + B + C + B, "clean", 4),
    "empty_plain": (empty_plain, b"", "clean", 1),
    "empty_crc": (empty_crc, b"", "clean", 1),
    "empties_then_hello": (empty_plain + empty_plain + hello, b"hello", "clean", 1),
    "empty_between": (a + empty_plain + b, A + B, "clean", 2),
    "empty_last": (a + b + empty_plain, A + B, "trailing_zeros", 2),
    "zeros_after": (a + b"\0" * 100, A, "trailing_zeros", 1),
    "garbage_after": (a + bytes.fromhex("9c41e0d27f33a81b0c5e66f1d4"), A, "trailing_bytes", 1),
    "six_plausible_bytes_after": (a + bytes.fromhex("01000000c601"), A + b"\0", "damaged", 1),
    "cut_later": (a + pb[: len(pb) // 2], A, "cut_short", 1),
    "crc_mismatch_middle": (a + flip(pb, 0, 0) + c, A, "crc_mismatch", 1),
    "damaged_crc_middle": (a + flip(pb, len(pb) // 2, 3) + c, A, "damaged", 1),
    "damaged_plain_middle": (a + flip(b, 40, 5) + c, A, "damaged", 1),
    "garbage_between": (a + bytes.fromhex("5f13c2e9a0774b1d") + c, A, "resumes", 1),
    "empty": (b"", b"", "cut_short", 0),
    "junk": (text(40, 9), b"", "no_stream", 0),
}


def decoded_count(data):
    """The bytes qlp keeps of a file it finds damaged (--keep-partial)."""
    return len(subprocess.run([QLP, "-dc", "--keep-partial"], input=data, capture_output=True).stdout)


def main():
    lines = ["# fixture ending streams bytes-out: every surface gives this verdict and these bytes, which begin",
             "# with NAME.out's"]
    for name, (data, out, ending, streams) in FIXTURES.items():
        with open(os.path.join(HERE, name + ".q"), "wb") as f:
            f.write(data)
        with open(os.path.join(HERE, name + ".out"), "wb") as f:
            f.write(out)
        made = decoded_count(data) if ending in ("damaged", "crc_mismatch", "cut_short") else len(out)
        lines.append(f"{name} {ending} {streams} {made}")
    with open(os.path.join(HERE, "verdicts.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


main()
