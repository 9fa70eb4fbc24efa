"""The names CPython's test_lzma uses in its file, open and one-shot parts,
over quelp. lzma's two container formats stand for quelp's two forms: XZ
(which carries a check) for the CRC form, ALONE for the plain form, and
FORMAT_AUTO finds the form, as quelp does when not told. The raw format,
filters, checks and presets have no counterpart: their tests are left
apart."""
import io

import quelp
from held import HeldCompressor

FORMAT_AUTO, FORMAT_XZ, FORMAT_ALONE, FORMAT_RAW = 0, 1, 2, 3
CHECK_NONE, CHECK_CRC32, CHECK_CRC64, CHECK_SHA256, CHECK_ID_MAX, CHECK_UNKNOWN = 0, 1, 4, 10, 15, 16
CHECK_CRC = CHECK_CRC32
FILTER_LZMA1, FILTER_LZMA2, FILTER_DELTA, FILTER_X86, FILTER_IA64 = 0x4000000000000001, 0x21, 0x03, 0x04, 0x06
FILTER_LZMA = FILTER_LZMA2
FILTER_X = FILTER_X86
FILTER_IA = FILTER_IA64
PRESET_DEFAULT, PRESET_EXTREME = 6, 0x80000000
LZMAError = quelp.Error


def _form_of(format, writing=False):
    # crc=True, False, or None (found)
    if format in (None, FORMAT_AUTO):
        return True if writing else None
    if format == FORMAT_XZ:
        return True
    if format == FORMAT_ALONE:
        return False
    raise ValueError("the raw format has no counterpart in quelp")


class LZMAFile(quelp.QuelpFile):
    def __init__(self, filename=None, mode="r", *, format=None, check=-1, preset=None, filters=None):
        crc = _form_of(format, mode not in ("r", "rb"))
        if mode in ("r", "rb") and (check != -1 or preset is not None):
            raise ValueError("cannot specify an integrity check or a preset when opening a file for reading")
        if preset is not None and not isinstance(preset, int):
            raise TypeError("preset must be an integer")
        if filename is None or not isinstance(filename, (str, bytes)) and not hasattr(filename, "__fspath__") \
                and not hasattr(filename, "read") and not hasattr(filename, "write"):
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        super().__init__(filename, mode, crc=crc)


def compress(data, format=FORMAT_XZ, check=-1, preset=None, filters=None):
    return quelp.compress(data, _form_of(format, True))


def decompress(data, format=FORMAT_AUTO, memlimit=None, filters=None):
    return quelp.decompress(data, _form_of(format))


def is_check_supported(check):
    return check in (CHECK_NONE, CHECK_CRC32)


def open(filename, mode="rb", *, format=None, check=-1, preset=None, filters=None, encoding=None, errors=None,
         newline=None):
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary = LZMAFile(filename, mode.replace("t", ""), format=format, check=check, preset=preset, filters=filters)
    if "t" in mode:
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary


class LZMACompressor(HeldCompressor):
    def __init__(self, format=FORMAT_XZ, check=-1, preset=None, filters=None):
        super().__init__(_form_of(format, True))


class LZMADecompressor(quelp.Decompressor):
    def __init__(self, format=FORMAT_AUTO, memlimit=None, filters=None):
        crc = _form_of(format)
        super().__init__(crc=crc is not False)  # a stream in chunks cannot be looked at whole
