"""quelp: the quelp stream format, shaped as the standard library's zlib,
bz2 and lzma modules.

A stream is a 4-byte size, then the coded data; the CRC form puts a CRC-16
word of everything after it in front (crc=True, the default for writing).
The stream does not record its form: decompress() finds it when not told.

    import quelp
    stream = quelp.compress(b"hello hello hello world\\n")
    assert quelp.decompress(stream) == b"hello hello hello world\\n"
    with quelp.open("notes.txt.q", "rb") as f:
        text = f.read()

The engine runs with the GIL released, each object on state of its own:
threads code at once. The package's modules: _errors (the exceptions),
_oneshot (calls on whole buffers), _streaming (Compressor, Decompressor),
_file (QuelpFile and open), _repair, and convert (the Dask recipe).
"""

from . import _quelp
from ._errors import BadArgumentError, CRCMismatchError, DamagedError, Error, FormError, TruncatedError
from ._file import READ_AHEAD, WRITE_IN_MEMORY, QuelpFile, open
from ._oneshot import MAX_EXPANSION, compress, decompress, guess_form, stream_size
from ._repair import Repair, repair
from ._streaming import Compressor, Decompressor

__all__ = [
    "__version__", "compress", "decompress", "stream_size", "guess_form", "Compressor", "Decompressor", "open", "QuelpFile",
    "Error", "TruncatedError", "DamagedError", "CRCMismatchError", "BadArgumentError", "FormError", "MAX_EXPANSION",
    "READ_AHEAD", "WRITE_IN_MEMORY", "repair", "Repair",
]

#: The release, the library's (QUELP_1_VERSION).
__version__ = _quelp.VERSION
