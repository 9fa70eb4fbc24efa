"""The names CPython's test_bz2 uses, over quelp: the file object, the
one-shot calls and the chunked objects. A compressor of a stream whose size
comes first holds its input until flush()."""
import quelp
from held import HeldCompressor

# bz2 has one form; the suite's streams are quelp's CRC form.
class BZ2File(quelp.QuelpFile):
    def __init__(self, filename, mode="r", *, compresslevel=9):
        if not 1 <= compresslevel <= 9:
            raise ValueError("compresslevel must be between 1 and 9")
        super().__init__(filename, mode, crc=True, compresslevel=compresslevel)


class BZ2Compressor(HeldCompressor):
    def __init__(self, compresslevel=9):
        if not 1 <= compresslevel <= 9:
            raise ValueError("compresslevel must be between 1 and 9")
        super().__init__()

    def __reduce__(self):
        raise TypeError("cannot pickle 'BZ2Compressor' object")


class BZ2Decompressor(quelp.Decompressor):
    def __init__(self):
        super().__init__(crc=True)


def compress(data, compresslevel=9):
    return quelp.compress(data, compresslevel=compresslevel)


def decompress(data):
    return quelp.decompress(data, crc=True)


def open(filename, mode="rb", compresslevel=9, encoding=None, errors=None, newline=None):
    return quelp.open(filename, mode, True, encoding, errors, newline, compresslevel=compresslevel)
