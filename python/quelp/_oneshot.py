"""The one-shot calls on whole buffers: compress, decompress (stream after
stream), stream_size and guess_form."""
from . import _quelp
from ._errors import _OK, FormError, DamagedError, _raise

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
    # a size that `length` bytes could hold: the decoder's own rule.
    return _quelp.size_fits(bytes(head[:6]), length, bool(crc))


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
