"""A small program as a user writes one, checked by mypy --strict against
the package's type stubs (not run)."""
import io
import pathlib

import quelp


def round_trip(data: bytes, path: pathlib.Path) -> bytes:
    stream: bytes = quelp.compress(data, crc=True, compresslevel=9)
    assert quelp.decompress(stream) == data and quelp.stream_size(stream) == len(data)
    form, sure, why = quelp.guess_form(stream)
    print(form, sure.upper(), why)
    with quelp.open(path, "wb") as f:
        f.write(data)
    with quelp.open(path) as f:
        head: bytes = f.peek(10)
        name = f.name
        print(head, name, f.mode, f.fileobj)
        back = f.read()
    with quelp.open(str(path), "rt", encoding="utf-8") as text:
        lines: list[str] = text.readlines()
        print(len(lines))
    c = quelp.Compressor(len(data))
    made = c.compress(data) + c.flush()
    word = c.crc_word
    if word is not None:
        made = word + made[2:]
    d = quelp.Decompressor()
    out = d.decompress(made, max_length=-1)
    assert d.eof and not d.unused_data and out == data
    every = quelp.Decompressor(crc=None, concatenated=True)
    assert every.decompress(stream + made) + every.finish() == data + data
    try:
        quelp.decompress(stream[:5])
    except quelp.TruncatedError as e:
        print(len(e.partial))
    mended = quelp.repair(stream, seconds=1.0)
    if mended.repaired is not None:
        print(mended.outcome, mended.byte, mended.bit)
    with quelp.open(io.BytesIO(stream)) as f:
        assert f.read() == data
    return back
