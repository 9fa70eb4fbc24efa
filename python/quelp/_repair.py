"""The rescue of a CRC-form stream with one flipped bit."""
import typing

from . import _quelp
from ._oneshot import _bytes_like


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
