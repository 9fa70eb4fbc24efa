"""What the adapters share: a compressor object of the standard modules'
shape over quelp, which holds its input until flush() (a quelp stream's
size comes first)."""
import quelp


class HeldCompressor:
    def __init__(self, crc=True):
        self._crc = crc
        self._parts = []
        self._flushed = False

    def compress(self, data):
        if self._flushed:
            raise ValueError("Compressor has been flushed")
        self._parts.append(bytes(data))
        return b""

    def flush(self):
        if self._flushed:
            raise ValueError("Repeated call to flush()")
        self._flushed = True
        return quelp.compress(b"".join(self._parts), self._crc)
