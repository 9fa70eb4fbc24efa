"""The package's exceptions, and the engine's result numbers that raise them."""
from . import _quelp

# Results of the engine (the library's numbers), as the engine names them.
_R = _quelp.RESULTS
_OK, _BAD_ARGUMENT, _BUFFER_TOO_SMALL, _INPUT_TOO_LARGE = _R["OK"], _R["BAD_ARGUMENT"], _R["BUFFER_TOO_SMALL"], _R[
    "INPUT_TOO_LARGE"]
_TRUNCATED, _DAMAGED, _CRC_MISMATCH = _R["TRUNCATED"], _R["DAMAGED"], _R["CRC_MISMATCH"]
_WRONG_FORM, _WRONG_SIZE = _R["WRONG_FORM"], _R["WRONG_SIZE"]
_NEEDS_INPUT, _OUTPUT_FULL, _HEADER_READ = _R["NEEDS_INPUT"], _R["OUTPUT_FULL"], _R["HEADER_READ"]
_REWIND = _R["REWIND"]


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


# The exception of a walk's verdict, by its result.
_VERDICT_ERRORS = {
    _TRUNCATED: TruncatedError,
    _DAMAGED: DamagedError,
    _CRC_MISMATCH: CRCMismatchError,
    _WRONG_FORM: FormError,
}


def _raise_verdict(verdict, partial=b""):
    # Nothing for a clean end (zeros after the last stream are padding);
    # else the verdict's own words, with the data before it in `partial`.
    _, result, _, text = verdict
    if result == _OK:
        return
    kind = _VERDICT_ERRORS.get(result, Error)
    if kind is FormError:
        text += ": give crc=True or crc=False"
    raise kind(text, partial)
