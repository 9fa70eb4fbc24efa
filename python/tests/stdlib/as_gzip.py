"""The names CPython's test_gzip uses, over quelp. gzip has one form; the
suite's streams are quelp's CRC form."""
import quelp

READ, WRITE = "rb", "wb"  # the file object's mode, as quelp names it
BadGzipFile = quelp.Error


class GzipFile(quelp.QuelpFile):
    def __init__(self, filename=None, mode=None, compresslevel=9, fileobj=None, mtime=None):
        if mode and ("t" in mode or "U" in mode):
            raise ValueError(f"Invalid mode: {mode!r}")
        super().__init__(fileobj if fileobj is not None else filename, mode, crc=True, compresslevel=compresslevel)


def compress(data, compresslevel=9, *, mtime=None):
    return quelp.compress(data, compresslevel=compresslevel)


def decompress(data):
    return quelp.decompress(data, crc=True)


def open(filename, mode="rb", compresslevel=9, encoding=None, errors=None, newline=None):
    return quelp.open(filename, mode, True, encoding, errors, newline, compresslevel=compresslevel)
