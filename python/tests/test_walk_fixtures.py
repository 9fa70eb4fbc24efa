"""The walk's fixtures (tests/walk) through every Python path: decompress,
the Decompressor that reads stream after stream, and the file object over
a file and over a pipe. Each gives the fixture's verdict as its exception
and the same bytes: all of them, or those before the failure in
`partial`."""
import os
import threading

import pytest

import quelp

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "walk")

ERRORS = {
    "clean": None,
    "trailing_zeros": None,
    "trailing_bytes": quelp.DamagedError,
    "resumes": quelp.DamagedError,
    "damaged": quelp.DamagedError,
    "crc_mismatch": quelp.CRCMismatchError,
    "cut_short": quelp.TruncatedError,
    "no_stream": quelp.FormError,
}


def fixtures():
    with open(os.path.join(FIXTURES, "verdicts.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, ending, _, made = line.split()
                yield name, ending, int(made)


def bytes_of(name, suffix):
    with open(os.path.join(FIXTURES, name + suffix), "rb") as f:
        return f.read()


def outcome(call):
    try:
        return call(), None
    except quelp.Error as e:
        return e.partial, type(e)


def by_decompressor(data):
    d = quelp.Decompressor(crc=None, concatenated=True)
    out = []
    try:
        for at in range(0, len(data), 7):
            out.append(d.decompress(data[at:at + 7]))
        out.append(d.finish())
    except quelp.Error as e:
        return b"".join(out) + e.partial, type(e)
    return b"".join(out), None


def by_file(path):
    with quelp.open(path) as f:
        out = []
        try:
            while chunk := f.read(100):
                out.append(chunk)
        except quelp.Error as e:
            return b"".join(out) + e.partial, type(e)
        return b"".join(out), None


def by_pipe(data):
    read_end, write_end = os.pipe()

    def feed():
        with os.fdopen(write_end, "wb") as w:
            w.write(data)

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        with os.fdopen(read_end, "rb") as r:
            return by_file(r)
    finally:
        writer.join()


@pytest.mark.parametrize("name,ending,made", list(fixtures()))
def test_every_path_gives_the_fixtures_verdict_and_bytes(name, ending, made):
    data, begins = bytes_of(name, ".q"), bytes_of(name, ".out")
    path = os.path.join(FIXTURES, name + ".q")
    for how, (out, error) in (("decompress", outcome(lambda: quelp.decompress(data))),
                              ("Decompressor", by_decompressor(data)),
                              ("file", by_file(path)),
                              ("pipe", by_pipe(data))):
        assert error is ERRORS[ending], how
        assert len(out) == made and out.startswith(begins), how
