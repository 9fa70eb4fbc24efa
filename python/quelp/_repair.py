"""The rescue of a CRC-form stream with one flipped bit."""
import typing

from . import _quelp
from ._oneshot import _bytes_like


class Repair(typing.NamedTuple):
    """What repair() found.

    outcome: "repaired" (exactly one change passed every check: `repaired`
    is the stream with it undone), "several" (more than one did; nothing is
    certain), "none" (none did: the damage is not one flipped bit or one
    changed byte), "intact" (the stream decodes whole and its CRC word
    matches), "out_of_time", or "not_crc_form" (too short to be a CRC-form
    stream).
    byte, bit, pattern: the change repaired: its byte, the bits changed
    (`pattern`, a mask) and, when it is one flipped bit, that bit (else
    None).
    candidates: (byte, bit, level, in_word, pattern) for each candidate,
    bit None for a change of several bits, level the last check it passed
    (1: every match position is one the encoder writes; 2: it decodes
    whole as well; 3: its data encode to the stream again).
    break_at: the stream byte where decoding of the stream as given breaks
    (its length when it decodes to the end)."""
    outcome: str
    repaired: typing.Optional[bytes]
    byte: typing.Optional[int]
    bit: typing.Optional[int]
    in_word: bool
    candidates: list
    break_at: int
    pattern: typing.Optional[int] = None


def _one_bit(pattern):
    return pattern.bit_length() - 1 if pattern and pattern & (pattern - 1) == 0 else None


def repair(data, seconds=60.0):
    """Look for one flipped bit or one changed byte in a stream of the CRC
    form, and mend it.

    The CRC word names the candidates (every single flipped bit and every
    single changed byte that would explain it, weighed together); each is
    checked by decoding, by the positions the encoder writes and by
    encoding again. A repair is certain only on its assumption that one bit
    flipped or one byte changed, no more: other damage can look like that.
    The input is never changed; the mended stream comes back in
    Repair.repaired. `seconds` bounds the time (the outcome is then
    "out_of_time")."""
    data = _bytes_like(data)
    outcome, break_at, found, index = _quelp.repair(data, float(seconds))
    candidates = [(byte, _one_bit(pattern), level, in_word, pattern) for byte, pattern, level, in_word in found]
    if index < 0:
        return Repair(outcome, None, None, None, False, candidates, break_at)
    byte, bit, _, in_word, pattern = candidates[index]
    mended = bytearray(data)
    mended[byte] ^= pattern
    return Repair(outcome, bytes(mended), byte, bit, in_word, candidates, break_at, pattern)
