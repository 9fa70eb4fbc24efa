"""The one-shot calls on whole buffers: compress, decompress (stream after
stream), stream_size and guess_form."""
from . import _quelp
from ._errors import _OK, _raise, _raise_verdict

#: No stream decodes to more than this many bytes for each code byte behind its header.
MAX_EXPANSION = _quelp.MAX_EXPANSION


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


def _form_number(crc):
    # The walk's form: -1 (found for each stream), 0 or 1.
    crc = _form_told(crc)
    return -1 if crc is None else int(crc)


def _size_fits(head, length, crc):
    # The reading's header, among the stream's first bytes `head`, announces
    # a size that `length` bytes could hold: the decoder's own rule.
    return _quelp.size_fits(bytes(head[:6]), length, bool(crc))


def decompress(data, crc=None):
    """The data of a whole stream, or of several one after another (as
    `qlp -c a b` and `cat a.q b.q` write them). crc=None finds each stream's
    form; True or False says it for all. The verdict is qlp's: a stream cut
    short raises TruncatedError (an EOFError), damage DamagedError or
    CRCMismatchError, bytes after the last stream that are no stream
    DamagedError, and an input whose form cannot be told FormError; each
    with the bytes decoded before it in `partial`. Zeros after the last
    stream are padding."""
    view = memoryview(data)
    if not view.c_contiguous:
        raise BufferError("memoryview: underlying buffer is not C-contiguous")
    if view.ndim != 1 or view.itemsize != 1:
        view = view.cast("B")
    verdict, out = _quelp.walk(view, _form_number(crc))
    _raise_verdict(verdict, out)
    return out


def stream_size(data, crc=True):
    """The size the stream announces (its header alone is enough): what it
    decodes to. Refuse a size beyond MAX_EXPANSION times the stream's code
    bytes before allocating for it: no stream holds that much."""
    result, size = _quelp.stream_size(_bytes_like(data), bool(crc))
    if result != _OK:
        _raise(result)
    return size
