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
threads code at once.
"""

import builtins
import functools
import io
import os
import tempfile
import threading
import typing

from . import _quelp

__all__ = [
    "__version__", "compress", "decompress", "stream_size", "guess_form", "Compressor", "Decompressor", "open", "QuelpFile",
    "Error", "TruncatedError", "DamagedError", "CRCMismatchError", "BadArgumentError", "FormError", "MAX_EXPANSION",
    "READ_AHEAD", "WRITE_IN_MEMORY", "repair", "Repair",
]

#: The release, the library's (QUELP_1_VERSION).
__version__ = _quelp.VERSION

#: No stream decodes to more than this many bytes for each code byte behind its header.
MAX_EXPANSION = _quelp.MAX_EXPANSION

_CHUNK = 64 * 1024

# Results of the engine (the library's numbers), as the engine names them.
_R = _quelp.RESULTS
_OK, _BAD_ARGUMENT, _BUFFER_TOO_SMALL, _INPUT_TOO_LARGE = _R["OK"], _R["BAD_ARGUMENT"], _R["BUFFER_TOO_SMALL"], _R[
    "INPUT_TOO_LARGE"]
_TRUNCATED, _DAMAGED, _CRC_MISMATCH = _R["TRUNCATED"], _R["DAMAGED"], _R["CRC_MISMATCH"]
_WRONG_FORM, _WRONG_SIZE = _R["WRONG_FORM"], _R["WRONG_SIZE"]
_NEEDS_INPUT, _OUTPUT_FULL, _HEADER_READ = _R["NEEDS_INPUT"], _R["OUTPUT_FULL"], _R["HEADER_READ"]


class Error(OSError):
    """A stream could not be coded. `partial` holds the bytes decoded before
    the failure (empty when there are none). An OSError, as gzip's
    BadGzipFile is, so that code written for the standard modules catches it."""

    def __init__(self, message, partial=b""):
        super().__init__(message)
        self.partial = partial

    def __reduce__(self):
        return type(self), (str(self), self.partial)


class TruncatedError(Error, EOFError):
    """The stream is cut short: it ends before its data does (an EOFError
    too, as the standard modules raise for a cut stream)."""


class DamagedError(Error):
    """The stream is damaged: a match runs past its size, or it announces a
    size it cannot hold."""


class CRCMismatchError(Error):
    """The CRC form's word does not match the stream (the data is all in
    `partial`)."""


class BadArgumentError(Error, ValueError):
    """An argument the engine cannot take (an input of 4 GiB or more, a
    wrong size given to a Compressor)."""


class FormError(Error):
    """The form of the stream cannot be told: give crc=True or crc=False."""


def _raise(result, partial=b""):
    text = _quelp.result_text(result)
    kind = {
        _TRUNCATED: TruncatedError,
        _DAMAGED: DamagedError,
        _WRONG_FORM: DamagedError,
        _CRC_MISMATCH: CRCMismatchError,
        _BAD_ARGUMENT: BadArgumentError,
        _INPUT_TOO_LARGE: BadArgumentError,
        _WRONG_SIZE: BadArgumentError,
    }.get(result, Error)
    raise kind(text, partial)


def _bytes_like(data):
    # A plain TypeError for what is no bytes-like object, before the module
    # would name its own signature.
    memoryview(data).release()
    return data


def _form_told(crc, what="crc"):
    # True, False (or None where the form may be found): never a number,
    # which a caller used to gzip.compress(data, 9) means as a level.
    if crc is None or isinstance(crc, bool):
        return crc
    raise TypeError(f"{what} is True or False, not {crc!r}: the format has one setting, and a compression "
                    f"level is given as compresslevel= (accepted and ignored)")


def compress(data, crc=True, *, compresslevel=None):
    """The whole stream for `data` (a bytes-like object), in the CRC form
    unless crc=False: byte for byte what `quelp e1` (`e`) writes.
    compresslevel is accepted, as gzip's and bz2's, and ignored: the format
    has one setting."""
    result, stream = _quelp.compress(_bytes_like(data), bool(_form_told(crc)))
    if result != _OK:
        _raise(result)
    return stream


def guess_form(data):
    """The form of a whole stream when nobody says: (crc, sure, why), where
    crc is True, False or None (cannot tell), sure is "certain", "likely",
    "ambiguous" or "neither" and why one line. The CRC form is certain when
    its word matches; otherwise each reading is decoded and the one that
    uses the input exactly, with zero padding, is likely."""
    form, sure, why = _quelp.guess_form(_bytes_like(data))
    return (None if form < 0 else bool(form)), sure, why


def _form(data, crc):
    if crc is not None:
        return bool(crc)
    form, sure, why = guess_form(data)
    if form is None:
        raise FormError(f"cannot tell the form ({why}): give crc=True or crc=False")
    return form


def _member(data, crc, first):
    # One stream at the start of `data`: (crc, result, bytes, length), with
    # the form found when not given: the CRC form when its word matches,
    # else the plain form when it ends cleanly (zero padding). When neither
    # fits: None for the first stream (the whole buffer then says why); for
    # a later one the reading that decoded the most before failing (a cut
    # or damaged stream), or None when neither decoded anything (no stream).
    if crc is not None:
        result, out, used, _ = _quelp.decompress_member(data, bool(crc))
        return bool(crc), result, out, used
    as_crc = _quelp.decompress_member(data, True)
    if as_crc[0] == _OK:
        return (True,) + as_crc[:3]
    as_plain = _quelp.decompress_member(data, False)
    if as_plain[0] == _OK and as_plain[3]:
        return (False,) + as_plain[:3]
    if first:
        return None
    tried = [(form,) + t[:3] for form, t in ((True, as_crc), (False, as_plain))
             if t[0] != _OK and t[1] and _plausible(data, form)]
    return max(tried, key=lambda t: len(t[2]), default=None)


def _size_fits(head, length, crc):
    # The reading's header, among the stream's first bytes `head`, announces
    # a size that `length` bytes could hold.
    header = 6 if crc else 4
    if len(head) < header:
        return False
    return int.from_bytes(head[header - 4:header], "little") <= (length - header) * MAX_EXPANSION


def _plausible(data, crc):
    return _size_fits(bytes(data[:6]), len(data), crc)


def decompress(data, crc=None):
    """The data of a whole stream, or of several one after another (as
    `qlp -c a b` and `cat a.q b.q` write them). crc=None finds each stream's
    form (FormError when the first one's cannot be told); True or False says
    it for all. Raises TruncatedError, DamagedError or CRCMismatchError, with
    the bytes decoded before the failure in `partial`; bytes after the last
    stream that are no stream raise DamagedError (zeros, a padding, are
    ignored)."""
    view = memoryview(data)
    if not view.c_contiguous:
        raise BufferError("memoryview: underlying buffer is not C-contiguous")
    if view.ndim != 1 or view.itemsize != 1:
        view = view.cast("B")
    if len(view) == 0:
        return b""
    first = _member(view, crc, True)
    if first is None:
        # One stream that neither reading decodes: its form, and its
        # failure, as the whole buffer tells them.
        result, out = _quelp.decompress(view, _form(view, None))
        if result != _OK:
            _raise(result, out)
        return out
    parts = []
    at = 0
    member = first
    while True:
        _, result, out, used = member
        if result != _OK:
            _raise(result, b"".join(parts) + out)
        parts.append(out)
        at += used
        rest = view[at:]
        if not any(rest):  # the end, or zeros padding it
            return b"".join(parts)
        member = _member(rest, crc, False)
        if member is None or (member[1] != _OK and not (member[2] and _plausible(rest, member[0]))):
            raise DamagedError(f"the {len(rest)} bytes after the last stream are no stream", b"".join(parts))


def stream_size(data, crc=True):
    """The size the stream announces (its header alone is enough): what it
    decodes to. Refuse a size beyond MAX_EXPANSION times the stream's code
    bytes before allocating for it: no stream holds that much."""
    result, size = _quelp.stream_size(_bytes_like(data), bool(crc))
    if result != _OK:
        _raise(result)
    return size


class Repair(typing.NamedTuple):
    """What repair() found.

    outcome: "repaired" (exactly one bit passed every check: `repaired` is
    the stream with it flipped back), "several" (more than one did; nothing
    is certain), "none" (none did: the damage is not one flipped bit),
    "intact" (the stream decodes whole and its CRC word matches),
    "out_of_time", or "not_crc_form" (too short to be a CRC-form stream).
    candidates: (byte, bit, level, in_word) for each candidate bit, level
    the last check it passed (1: decodes whole; 2: every match position is
    one the encoder writes; 3: its data encode to the stream again).
    break_at: the stream byte where decoding of the stream as given breaks
    (its length when it decodes to the end)."""
    outcome: str
    repaired: typing.Optional[bytes]
    byte: typing.Optional[int]
    bit: typing.Optional[int]
    in_word: bool
    candidates: list
    break_at: int


def repair(data, seconds=60.0):
    """Look for one flipped bit in a stream of the CRC form, and mend it.

    The CRC word names the candidate bits; each is checked by decoding, by
    the positions the encoder writes and by encoding again. A repair is
    certain only on its assumption that exactly one bit flipped: other
    damage can look like a single flip. The input is never changed; the
    mended stream comes back in Repair.repaired. `seconds` bounds the time
    (the outcome is then "out_of_time")."""
    data = _bytes_like(data)
    outcome, break_at, candidates, index = _quelp.repair(data, float(seconds))
    if index < 0:
        return Repair(outcome, None, None, None, False, candidates, break_at)
    byte, bit, _, in_word = candidates[index]
    mended = bytearray(data)
    mended[byte] ^= 1 << bit
    return Repair(outcome, bytes(mended), byte, bit, in_word, candidates, break_at)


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
    """Decompresses one stream in chunks, as bz2.BZ2Decompressor does.
    crc=True (the default) or False names the form: a stream that arrives in
    pieces cannot be looked at whole first."""

    def __init__(self, crc=True):
        self._decoder = _quelp.Decoder(bool(crc))
        self._crc = bool(crc)
        self._head = b""     # the stream's first bytes, for the hint on the form
        self._fed = 0        # bytes given in all
        self._pending = b""  # input taken but not yet used
        self._lock = threading.Lock()
        self.eof = False
        self.needs_input = True
        self.unused_data = b""

    def decompress(self, data, max_length=-1):
        """The data that `data` (the stream's next bytes) decodes to, at most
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


#: Writing holds up to this many bytes in memory, the rest in a temporary
#: file (the size comes first in the stream).
WRITE_IN_MEMORY = 1 << 20

#: Reading decodes at most this many bytes beyond what a read asks for, as
#: the standard modules do (their guard against small files that expand
#: hugely).
READ_AHEAD = 8 * 1024


def _locked(method):
    # The file object's calls, one at a time: threads that share the object
    # wait for each other.
    @functools.wraps(method)
    def holding_the_lock(self, *args, **kwargs):
        with self._lock:
            return method(self, *args, **kwargs)
    return holding_the_lock


class QuelpFile(_Unpicklable, io.BufferedIOBase):
    """A quelp stream as a binary file, as gzip.GzipFile is: reading decodes
    as it goes (stream after stream, when several follow one another);
    writing holds the data until close() (the size comes first in the
    stream) and then writes one stream, at the end of the file in mode
    "ab". Made by quelp.open()."""

    def __init__(self, file, mode="rb", crc=None, *, compresslevel=None):
        super().__init__()
        self._lock = threading.RLock()
        crc = _form_told(crc)
        if not isinstance(file, (str, bytes, os.PathLike)) and not hasattr(file, "read") and not hasattr(file, "write"):
            raise TypeError(f"file must be a path or a file object, not {type(file).__name__}")
        if mode not in ("r", "rb", "w", "wb", "a", "ab", "x", "xb"):
            raise ValueError(f"invalid mode: {mode!r}")
        self._reading = mode[0] == "r"
        self.mode = "rb" if self._reading else "wb"
        raw_mode = mode[0] + "b"
        self._owns = isinstance(file, (str, bytes, os.PathLike))
        self._file = builtins.open(file, raw_mode) if self._owns else file
        name = getattr(self._file, "name", "")
        self.name = name if isinstance(name, (str, bytes)) else ""
        self._crc = crc
        self._position = 0
        if self._reading:
            self._start_reading()
        else:
            # The size comes first in the stream: the data waits, in a file
            # past WRITE_IN_MEMORY bytes, until close().
            self._written = tempfile.SpooledTemporaryFile(max_size=WRITE_IN_MEMORY)

    # -- reading --
    def _start_reading(self):
        self._buffer = bytearray()
        self._failure = None  # the decoder's, once its bytes are read
        self._at_end = False
        self._fed = 0          # bytes of the file given to the decoders
        self._whole = None     # the file held whole, to find each stream's form
        if self._crc is None and getattr(self._file, "seekable", lambda: False)():
            start = self._file.tell()
            self._whole = memoryview(self._file.read())
            self._file.seek(start)
        self._decoder = Decompressor(self._member_form(0))

    def _member_form(self, offset):
        # The form of the stream that starts at this offset: as given, else
        # found in the file held whole (the CRC form when its word matches,
        # else the plain form when it ends cleanly), else the CRC form, the
        # one quelp and qlp write, for a file that cannot be read twice.
        if self._crc is not None:
            return bool(self._crc)
        if self._whole is None:
            return True
        rest = self._whole[offset:]
        form = _quelp.member_form(rest)
        if form >= 0:
            return bool(form)
        if offset == 0:
            return _form(rest, None)  # one stream: FormError, or the likely form
        return None

    def _next_member(self, leftover):
        # The stream after the one that ended; False at the end of the file.
        # Zeros after the last stream are padding; a stream starts with at
        # most 6 of them (its header), so more zeros and then other bytes
        # are no stream.
        tail = leftover + self._read_file()
        if not tail:
            return False
        while not any(tail):
            more = self._read_file()
            if not more:
                return False
            if len(tail) > 6:
                tail = tail[-7:]  # zeros enough to tell, not all of them
            tail += more
        if len(tail) - len(tail.lstrip(b"\0")) > 6:
            raise DamagedError("the bytes after the last stream are no stream")
        form = self._member_form(self._fed - len(tail))
        if form is None:
            raise DamagedError("the bytes after the last stream are no stream")
        self._decoder = Decompressor(form)
        self._buffer += self._decoder.decompress(tail, READ_AHEAD)
        return True

    def _read_file(self, n=READ_AHEAD):
        chunk = self._file.read(n)
        self._fed += len(chunk)
        return chunk

    def _fill(self, wanted):
        # Decodes until `wanted` bytes wait (at most READ_AHEAD beyond them).
        # A failure keeps the bytes decoded before it: reads give them, and
        # the read that would go past them raises.
        while len(self._buffer) < wanted and not self._at_end:
            room = READ_AHEAD if wanted == float("inf") else max(READ_AHEAD, wanted - len(self._buffer))
            try:
                if self._decoder.eof:
                    if not self._next_member(self._decoder.unused_data):
                        self._at_end = True
                elif not self._decoder.needs_input:
                    self._buffer += self._decoder.decompress(b"", room)
                else:
                    chunk = self._read_file()
                    if chunk:
                        self._buffer += self._decoder.decompress(chunk, room)
                    else:
                        self._buffer += self._decoder.finish()
            except Error as e:
                self._buffer += e.partial
                e.partial = b""
                self._failure = e
                self._at_end = True

    def _take(self, n):
        out = bytes(self._buffer[:n])
        del self._buffer[:n]
        self._position += len(out)
        return out

    @_locked
    def read(self, size=-1):
        self._check_readable()
        whole = size is None or size < 0
        self._fill(float("inf") if whole else size)
        if self._failure is not None and (whole or len(self._buffer) < size):
            # The bytes this read reaches before the failure go with it.
            raise type(self._failure)(str(self._failure), self._take(len(self._buffer)))
        return self._take(len(self._buffer) if whole else size)

    @_locked
    def read1(self, size=-1):
        self._check_readable()
        if size is None or size < 0:
            size = _CHUNK
        if not self._buffer:
            self._fill(1)
        return self.read(min(size, max(len(self._buffer), 1)))

    @_locked
    def readinto(self, b):
        data = self.read(len(b))
        b[: len(data)] = data
        return len(data)

    @_locked
    def peek(self, n=0):
        """Decoded bytes from the current position without moving it (at
        least one, unless at the end)."""
        self._check_readable()
        self._fill(max(n, 1))
        return bytes(self._buffer)

    @_locked
    def seek(self, offset, whence=io.SEEK_SET):
        """Forward by decoding what lies between; back by decoding again
        from the start; SEEK_END decodes to the end. A position before the
        start is the start, one past the end the end, as gzip's."""
        self._check_readable()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            while self.read(_CHUNK):
                pass
            target = self._position + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        target = max(target, 0)
        if target < self._position:
            self._file.seek(0)
            self._position = 0
            self._start_reading()
        while self._position < target:
            if not self.read(min(_CHUNK, target - self._position)):
                break
        return self._position

    @_locked
    def readline(self, size=-1):
        return super().readline(size)

    # -- writing --
    @_locked
    def write(self, b):
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("not open for writing")
        n = self._written.write(b)
        self._position += n
        return n

    # -- the file --
    def readable(self):
        self._check_open()
        return self._reading

    def writable(self):
        self._check_open()
        return not self._reading

    def seekable(self):
        self._check_open()
        return self._reading

    @_locked
    def tell(self):
        self._check_open()
        return self._position

    def fileno(self):
        """The underlying file's descriptor."""
        return self._file.fileno()

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_readable(self):
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("not open for reading")

    def _write_stream(self):
        # The data held, encoded in chunks: into the file, whose start gets
        # the CRC word last when it can be rewritten; else through a spool.
        crc = self._crc is not False
        size = self._written.tell()
        self._written.seek(0)
        # A file in append mode writes at its end wherever it was positioned.
        patchable = getattr(self._file, "seekable", lambda: False)() and "a" not in getattr(self._file, "mode", "")
        target = self._file if patchable or not crc else tempfile.TemporaryFile()
        start = target.tell() if target is self._file and crc else 0
        encoder = Compressor(size, crc)
        while True:
            chunk = self._written.read(_CHUNK)
            if not chunk:
                break
            target.write(encoder.compress(chunk))
        target.write(encoder.flush())
        self._written.close()
        self._written = None
        if crc:
            end = target.tell()
            target.seek(start)
            target.write(encoder.crc_word)
            target.seek(end)
        if target is not self._file:
            target.seek(0)
            while True:
                chunk = target.read(_CHUNK)
                if not chunk:
                    break
                self._file.write(chunk)
            target.close()

    @_locked
    def close(self):
        if self.closed:
            return
        try:
            if not self._reading:
                self._write_stream()
        finally:
            try:
                if self._owns:
                    self._file.close()
            finally:
                super().close()


def open(file, mode="rb", crc=None, encoding=None, errors=None, newline=None, *, compresslevel=None):
    """A quelp stream as a file object, as gzip.open gives one: over a path
    or a file object. Binary modes "rb", "wb", "ab" (a new stream after what
    the file holds) and "xb" (the file must not exist) give a QuelpFile;
    text modes "rt", "wt", "at" and "xt" wrap it in io.TextIOWrapper with
    `encoding`, `errors` and `newline`. Reading with crc=None finds each
    stream's form in a file that can be read twice, else takes the CRC
    form; writing writes the CRC form unless crc=False, when it is closed.
    compresslevel is accepted, as gzip's, and ignored."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    elif encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes")
    binary = QuelpFile(file, mode.replace("t", ""), crc)
    if "t" in mode:
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
