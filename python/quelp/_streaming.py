"""The objects that code a stream in chunks, as bz2.BZ2Compressor and
BZ2Decompressor do."""
import threading

from . import _quelp
from ._errors import (_CRC_MISMATCH, _HEADER_READ, _NEEDS_INPUT, _OK, _OUTPUT_FULL, _TRUNCATED, BadArgumentError,
                      Error, TruncatedError, _raise, _raise_verdict)
from ._oneshot import _form_told, _size_fits


_CHUNK = 64 * 1024


class _Unpicklable:
    # The engine's state behind the object can be neither pickled nor
    # shared by a copy (copy.copy and copy.deepcopy ask for the same).
    def __reduce_ex__(self, protocol):
        raise TypeError(f"cannot pickle {type(self).__name__!r} object")


class Compressor(_Unpicklable):
    """Compresses an input of a known size in chunks (the size comes first in
    the stream). compress() gives the stream's bytes as they are made,
    flush() the rest; together they are compress(data, crc). In the CRC form
    the first two bytes are a placeholder: once flushed, `crc_word` holds
    the two bytes to write over them (see QuelpFile for a file)."""

    def __init__(self, size, crc=True):
        if size < 0:
            raise BadArgumentError("the size cannot be negative")
        try:
            self._encoder = _quelp.Encoder(size, bool(crc))
        except ValueError as e:
            raise BadArgumentError(str(e)) from None
        self._crc = bool(crc)
        self._done = False
        self._lock = threading.Lock()

    def _run(self, data, last):
        out = []
        view = data
        if not isinstance(data, bytes):
            view = memoryview(data)
            if not view.c_contiguous:
                view = memoryview(view.tobytes())  # a chunk, copied once
            view = view.cast("B")
        at = 0
        while True:
            result, taken, made = self._encoder.run(view[at:], _CHUNK, last)
            at += taken
            out.append(made)
            if result == _OK:
                self._done = True
                return b"".join(out)
            if result == _NEEDS_INPUT and at == len(view):
                return b"".join(out)
            if result not in (_NEEDS_INPUT, _OUTPUT_FULL):
                _raise(result)

    def compress(self, data):
        """The stream's bytes that `data` (the next part of the input) makes."""
        with self._lock:
            if self._done:
                raise Error("the stream is complete")
            return self._run(data, False)

    def flush(self):
        """The rest of the stream. BadArgumentError when the input given
        falls short of the size announced."""
        with self._lock:
            return b"" if self._done else self._run(b"", True)

    @property
    def crc_word(self):
        """The CRC form's two bytes for offset 0, once flushed (None before,
        and in the plain form)."""
        if not self._crc or not self._done:
            return None
        return self._encoder.crc.to_bytes(2, "little")


class Decompressor(_Unpicklable):
    """Decompresses in chunks, as bz2.BZ2Decompressor does: one stream,
    crc=True (the default) or False naming its form, with the bytes after
    it in unused_data. concatenated=True reads stream after stream as
    decompress() does, with its verdict (crc=None then finds each stream's
    form, holding what the two readings decode while both fit); eof comes
    with finish()."""

    def __init__(self, crc=True, *, concatenated=False):
        crc = _form_told(crc)
        if crc is None and not concatenated:
            raise BadArgumentError("one stream in chunks needs its form: give crc=True or crc=False "
                                   "(or concatenated=True)")
        self._walker = _quelp.Walker(-1 if crc is None else int(crc), -1) if concatenated else None
        self._decoder = None if concatenated else _quelp.Decoder(bool(crc))
        self._crc = crc
        self._head = b""     # the stream's first bytes, for the hint on the form
        self._fed = 0        # bytes given in all
        self._pending = b""  # input taken but not yet used
        self._lock = threading.Lock()
        self.eof = False
        self.needs_input = True
        self.unused_data = b""

    def decompress(self, data, max_length=-1):
        """The data that `data` (the next bytes) decodes to, at most
        max_length bytes when it is not negative; the rest waits for the next
        call (needs_input is then False). After the stream's end the bytes
        that follow it are in unused_data. A failure raises TruncatedError,
        DamagedError or CRCMismatchError, with the bytes it decoded before
        the failure in `partial`."""
        with self._lock:
            if self.eof:
                raise EOFError("end of stream already reached")
            if data:
                data = bytes(data)
                self._pending += data
                self._fed += len(data)
                if len(self._head) < 6:
                    self._head = (self._head + data)[:6]
            out = []
            made_total = 0
            while True:
                room = _CHUNK if max_length < 0 else min(_CHUNK, max_length - made_total)
                if max_length >= 0 and room == 0:
                    break
                if self._walker is not None:
                    progress, taken, made = self._walker.run(self._pending, room, False)
                    self._pending = self._pending[taken:]
                    out.append(made)
                    made_total += len(made)
                    if progress == _OK:
                        self.eof = True
                        _raise_verdict(self._walker.verdict, b"".join(out))
                        break
                    if progress == _NEEDS_INPUT:
                        break
                    continue
                result, taken, made = self._decoder.run(self._pending, room, False)
                self._pending = self._pending[taken:]
                out.append(made)
                made_total += len(made)
                if result == _OK:
                    self.eof = True
                    self.unused_data = self._pending
                    self._pending = b""
                    break
                if result == _HEADER_READ or result == _OUTPUT_FULL:
                    continue
                if result == _NEEDS_INPUT:
                    break
                _raise(result, b"".join(out))
            self.needs_input = not self.eof and not self._pending and not (
                max_length >= 0 and made_total == max_length)
            return b"".join(out)

    def finish(self):
        """Says that no more input comes: a stream cut short raises
        TruncatedError (with what it decoded in `partial`); else the last
        bytes."""
        with self._lock:
            if self.eof:
                return b""
            out = []
            if self._walker is not None:
                while True:
                    progress, taken, made = self._walker.run(self._pending, _CHUNK, True)
                    self._pending = self._pending[taken:]
                    out.append(made)
                    if progress == _OK:
                        self.eof = True
                        _raise_verdict(self._walker.verdict, b"".join(out))
                        return b"".join(out)
            while True:
                result, taken, made = self._decoder.run(self._pending, _CHUNK, True)
                self._pending = self._pending[taken:]
                out.append(made)
                if result == _OK:
                    self.eof = True
                    self.unused_data = self._pending
                    return b"".join(out)
                if result in (_HEADER_READ, _OUTPUT_FULL):
                    continue
                if result == _TRUNCATED and self._other_form_fits():
                    # As the command says: the stream is likely in the other form.
                    other = "crc=False" if self._crc else "crc=True"
                    raise TruncatedError(f"{_quelp.result_text(result)}: the size its header announces is far "
                                         f"more than its bytes can hold; in the other form it fits "
                                         f"(Decompressor({other}))", b"".join(out))
                _raise(result, b"".join(out))

    def _other_form_fits(self):
        # This form's size is more than the bytes given can hold, the other's is not.
        return (not _size_fits(self._head, self._fed, self._crc)
                and _size_fits(self._head, self._fed, not self._crc))
