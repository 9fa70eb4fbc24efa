"""The file object, built as gzip.GzipFile and bz2.BZ2File are: a raw reader
that decodes stream after stream under io.BufferedReader (which gives peek,
read1, readinto, readline and their argument checks), and for writing
io.BufferedWriter over a spool that becomes one stream when the file is
closed (the size comes first in the stream)."""
import builtins
import io
import os
import tempfile
import threading

from . import _quelp
from ._errors import _OK, _REWIND, Error, _raise_verdict
from ._oneshot import _form_told
from ._streaming import _CHUNK, Compressor, _Unpicklable

#: Writing holds up to this many bytes in memory, the rest in a temporary
#: file (the size comes first in the stream).
WRITE_IN_MEMORY = 1 << 20

#: Reading decodes at most this many bytes beyond what a read asks for, as
#: the standard modules do (their guard against small files that expand
#: hugely).
READ_AHEAD = 8 * 1024


class _DecodingReader(io.RawIOBase):
    """The decoded bytes of a file of streams, as a raw file: the engine's
    walk over them, fed from the file. A failure comes after the bytes
    decoded before it: the call that reaches it returns them, every later
    call raises. Seeking backwards decodes again from the start, as the
    standard modules do.

    Memory: while the two readings of the same bytes both fit, the walk
    holds what they decode, up to 64 MiB; past that the walk reads a
    seekable file again, once to nowhere for the streams' forms and then
    with them.
    A file that cannot be read twice (a pipe) is first copied to a
    temporary file when the form is not told."""

    def __init__(self, fp, crc):
        super().__init__()
        self._fp = fp
        self._crc = crc
        self._origin = fp.tell() if _seekable(fp) else 0
        self._spooled = False
        self.kept = None  # the chunks given out while a read records them
        self._begin()

    def _begin(self):
        self._pos = 0
        self._buffer = bytearray()
        self._failure = None   # the walk's, given once its bytes are out
        self._at_end = False
        self._walker = None
        self._chunk = b""

    def readable(self):
        return True

    def seekable(self):
        return _seekable(self._fp)

    def tell(self):
        return self._pos

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as bytes_view:
            data = self._take(len(bytes_view))
            bytes_view[:len(data)] = data
        return len(data)

    def readall(self):
        parts = []
        while data := self._take(_CHUNK):
            parts.append(data)
        return b"".join(parts)

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            while self._take(_CHUNK):
                pass
            target = self._pos + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        target = max(target, 0)
        if target < self._pos:
            self._fp.seek(self._origin)
            self._begin()
        while self._pos < target and self._take(min(_CHUNK, target - self._pos)):
            pass
        return self._pos

    # -- decoding --
    def _take(self, n):
        if n <= 0:
            return b""
        self._fill(n)
        if not self._buffer and self._failure is not None:
            raise type(self._failure)(str(self._failure))
        out = bytes(self._buffer[:n])
        del self._buffer[:n]
        self._pos += len(out)
        if self.kept is not None:
            self.kept.append(out)
        return out

    def _length(self):
        # The bytes of the file from where the streams start, when it can
        # be measured (-1 otherwise).
        if not _seekable(self._fp):
            return -1
        here = self._fp.tell()
        end = self._fp.seek(0, io.SEEK_END)
        self._fp.seek(here)
        return end - self._origin

    def _start_walk(self):
        if self._crc is None and not _seekable(self._fp) and not self._spooled:
            # Read twice when the forms need it: a pipe goes to a file.
            spool = tempfile.TemporaryFile()
            while chunk := self._fp.read(1 << 20):
                spool.write(chunk)
            spool.seek(0)
            self._fp, self._origin, self._spooled = spool, 0, True
        form = -1 if self._crc is None else int(self._crc)
        self._walker = _quelp.Walker(form, self._length(), _seekable(self._fp))

    def _fill(self, wanted):
        # Decodes until `wanted` bytes wait (at most READ_AHEAD beyond them).
        # A failure keeps the bytes decoded before it.
        if self._walker is None and not self._at_end:
            self._start_walk()
        while len(self._buffer) < wanted and not self._at_end:
            last = False
            if not self._chunk:
                self._chunk = self._fp.read(READ_AHEAD)
                last = not self._chunk
            room = max(READ_AHEAD, wanted - len(self._buffer))
            progress, taken, made = self._walker.run(self._chunk, room, last)
            self._chunk = self._chunk[taken:]
            self._buffer += made
            if progress == _REWIND:
                # The walk reads the file again (the forms stayed open past
                # what it holds); it gives no byte twice.
                self._fp.seek(self._origin)
                self._chunk = b""
            elif progress == _OK:
                verdict = self._walker.verdict
                self._at_end = True
                try:
                    _raise_verdict(verdict)
                except Error as e:
                    self._failure = e


class _Spool(io.RawIOBase):
    """Where written data waits for close(): memory up to WRITE_IN_MEMORY,
    then a temporary file."""

    def __init__(self):
        super().__init__()
        self.file = tempfile.SpooledTemporaryFile(max_size=WRITE_IN_MEMORY)
        self.size = 0

    def writable(self):
        return True

    def write(self, b):
        n = self.file.write(b)
        self.size += n
        return n

    def tell(self):
        return self.size


def _size_argument(size):
    # A count of bytes or lines, as bz2's and lzma's file objects take it.
    if not isinstance(size, int):
        if not hasattr(size, "__index__"):
            raise TypeError("Integer argument expected")
        size = size.__index__()
    return size


def _seekable(f):
    return getattr(f, "seekable", lambda: False)()


class QuelpFile(_Unpicklable, io.BufferedIOBase):
    """A quelp stream as a binary file, as gzip.GzipFile is: reading decodes
    as it goes (stream after stream, when several follow one another);
    writing holds the data until close() (the size comes first in the
    stream) and then writes one stream, at the end of the file in mode
    "ab". Made by quelp.open().

    `fileobj` is the file read or written, `myfileobj` the one opened here
    for a path (None for a file object given), as gzip names them. The mode,
    when not given, is that of the file object given ("rb" when it has
    none). A failure's exception holds in `partial` the bytes the call that
    met it reached before it. compresslevel is accepted and ignored: the
    format has one setting."""

    def __init__(self, file, mode=None, crc=None, *, compresslevel=None):
        super().__init__()
        crc = _form_told(crc)
        by_name = isinstance(file, (str, bytes, os.PathLike))
        if not by_name and not hasattr(file, "read") and not hasattr(file, "write"):
            raise TypeError(f"file must be a path or a file object, not {type(file).__name__}")
        if mode is None:
            # A given file object's own mode ("r+b" reads, "ab" writes).
            given = getattr(file, "mode", "rb") if not by_name else "rb"
            mode = given[0] + "b" if isinstance(given, str) and given[:1] in ("r", "w", "a", "x") else "rb"
        if mode not in ("r", "rb", "w", "wb", "a", "ab", "x", "xb"):
            raise ValueError(f"invalid mode: {mode!r}")
        self._lock = threading.RLock()
        self._reading = mode[0] == "r"
        self.mode = "rb" if self._reading else "wb"
        self.myfileobj = builtins.open(file, mode[0] + "b") if by_name else None
        self.fileobj = self.myfileobj if by_name else file
        name = getattr(self.fileobj, "name", "")
        self.name = name if isinstance(name, (str, bytes)) else ""
        self._crc = crc
        if self._reading:
            self._raw = _DecodingReader(self.fileobj, crc)
            self._buffer = io.BufferedReader(self._raw, buffer_size=READ_AHEAD)
        else:
            self._spool = _Spool()
            self._buffer = io.BufferedWriter(self._spool, buffer_size=_CHUNK)

    # -- reading --
    def _reaching(self, call, *args):
        # Through the buffer; a failure's `partial` is every byte from where
        # the call began to the failure: those the buffer held, and those
        # the decoder gave out meanwhile.
        self._check_readable()
        with self._lock:
            try:
                held = self._buffer.peek()
            except Error as e:
                raise type(e)(str(e), b"") from None
            self._raw.kept = []
            try:
                return call(*args)
            except Error as e:
                raise type(e)(str(e), held + b"".join(self._raw.kept)) from None
            finally:
                self._raw.kept = None

    def read(self, size=-1):
        return self._reaching(self._buffer.read, size)

    def read1(self, size=-1):
        return self._reaching(self._buffer.read1, size)

    def readinto(self, b):
        return self._reaching(self._buffer.readinto, b)

    def readline(self, size=-1):
        return self._reaching(self._buffer.readline, _size_argument(size))

    def readlines(self, size=-1):
        return super().readlines(_size_argument(size))

    def peek(self, n=0):
        """Decoded bytes from the current position without moving it (at
        least one, unless at the end)."""
        self._check_readable()
        with self._lock:
            return self._buffer.peek(n)

    def seek(self, offset, whence=io.SEEK_SET):
        """Reading: forward by decoding what lies between; back by decoding
        again from the start; SEEK_END decodes to the end. A position before
        the start is the start, one past the end the end, as gzip's.
        Writing: forward only, the bytes between written as zeros."""
        self._check_open()
        with self._lock:
            if self._reading:
                if not self._buffer.seekable():
                    raise io.UnsupportedOperation("the underlying file is not seekable")
                return self._buffer.seek(offset, whence)
            if whence == io.SEEK_CUR:
                offset += self._buffer.tell()
            elif whence != io.SEEK_SET:
                raise ValueError("seek from the end is not supported in write mode")
            if offset < self._buffer.tell():
                raise OSError("negative seek in write mode")
            zeros = offset - self._buffer.tell()
            while zeros > 0:
                zeros -= self._buffer.write(bytes(min(zeros, _CHUNK)))
            return self._buffer.tell()

    # -- writing --
    def write(self, b):
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("not open for writing")
        return self._buffer.write(b)

    def flush(self):
        # Nothing reaches the file before close(): the stream's size comes first.
        self._check_open()

    # -- the file --
    def readable(self):
        self._check_open()
        return self._reading

    def writable(self):
        self._check_open()
        return not self._reading

    def seekable(self):
        self._check_open()
        return self._buffer.seekable() if self._reading else True

    def tell(self):
        self._check_open()
        with self._lock:
            return self._buffer.tell()

    def fileno(self):
        """The underlying file's descriptor."""
        self._check_open()
        return self.fileobj.fileno()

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
        self._buffer.flush()
        held = self._spool.file
        crc = self._crc is not False
        size = self._spool.size
        held.seek(0)
        # A file in append mode writes at its end wherever it was positioned.
        patchable = _seekable(self.fileobj) and "a" not in getattr(self.fileobj, "mode", "")
        target = self.fileobj if patchable or not crc else tempfile.TemporaryFile()
        start = target.tell() if target is self.fileobj and crc else 0
        encoder = Compressor(size, crc)
        while chunk := held.read(_CHUNK):
            target.write(encoder.compress(chunk))
        target.write(encoder.flush())
        held.close()
        if crc:
            end = target.tell()
            target.seek(start)
            target.write(encoder.crc_word)
            target.seek(end)
        if target is not self.fileobj:
            target.seek(0)
            while chunk := target.read(_CHUNK):
                self.fileobj.write(chunk)
            target.close()

    def close(self):
        with self._lock:
            if self.closed:
                return
            try:
                if not self._reading:
                    self._write_stream()
            finally:
                try:
                    if self.myfileobj is not None:
                        self.myfileobj.close()
                finally:
                    self.myfileobj = None
                    self.fileobj = None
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
