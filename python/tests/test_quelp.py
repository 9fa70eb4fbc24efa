"""The quelp package: its bytes against quelp's, chunked runs against the
one-shot calls, failures with the bytes before them, the file object, many
threads at once, and the Dask recipe on a local cluster."""
import hashlib
import io
import json
import os
import random
import subprocess
import sys
import threading

import pytest
from hypothesis import given, settings, strategies as st

import quelp

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.environ.get("QUELP_CORPUS", os.path.join(HERE, "..", "..", "tests", "corpus"))
QUELP = os.environ.get("QUELP_BINARY", os.path.join(HERE, "..", "..", "build", "cli", "quelp"))


def corpus():
    return {n: open(os.path.join(CORPUS, n), "rb").read() for n in sorted(os.listdir(CORPUS)) if n != "README.md"}


def quelp_stream(path, tmp_path, crc):
    out = tmp_path / "ref.q"
    subprocess.run([QUELP, "e1" if crc else "e", str(path), str(out)], check=True, stdout=subprocess.DEVNULL)
    return out.read_bytes()


@pytest.mark.parametrize("crc", [True, False])
def test_streams_are_the_command_lines_and_come_back(tmp_path, crc):
    for name, data in corpus().items():
        stream = quelp.compress(data, crc=crc)
        assert stream == quelp_stream(os.path.join(CORPUS, name), tmp_path, crc), name
        assert quelp.decompress(stream, crc=crc) == data
        assert quelp.decompress(stream) == data  # the form found
        assert quelp.guess_form(stream)[0] is crc
        assert quelp.stream_size(stream, crc=crc) == len(data)


def chunks(data, sizes):
    at, i = 0, 0
    while at < len(data):
        n = sizes[i % len(sizes)]
        yield data[at:at + n]
        at, i = at + n, i + 1


@settings(max_examples=60, deadline=None, database=None)
@given(data=st.binary(max_size=5000), sizes=st.lists(st.integers(1, 700), min_size=1, max_size=8),
       crc=st.booleans(), max_length=st.one_of(st.just(-1), st.integers(1, 300)))
def test_chunked_runs_equal_the_one_shot_calls(data, sizes, crc, max_length):
    stream = quelp.compress(data, crc=crc)
    c = quelp.Compressor(len(data), crc=crc)
    made = b"".join(c.compress(part) for part in chunks(data, sizes)) + c.flush()
    if crc:
        made = c.crc_word + made[2:]
    assert made == stream
    d = quelp.Decompressor(crc=crc)
    out = []
    fed = 0
    for part in chunks(stream + b"tail", sizes):
        if d.eof:
            break
        fed += len(part)
        out.append(d.decompress(part, max_length))
        while not d.eof and not d.needs_input:
            out.append(d.decompress(b"", max_length))
    assert d.eof and b"".join(out) == data
    # The bytes after the stream, as far as the chunks fed went.
    assert d.unused_data == (stream + b"tail")[len(stream):fed]


def decode_in_chunks(stream, crc, size=37):
    """The Decompressor's bytes and its exception (None when it ended)."""
    d = quelp.Decompressor(crc=crc)
    out = b""
    try:
        for part in chunks(stream, [size]):
            out += d.decompress(part)
            if d.eof:
                return out, None
        out += d.finish()
        return out, None
    except quelp.Error as e:
        return out + e.partial, type(e)


def test_every_cut_and_sampled_flips_raise_the_right_error_with_the_bytes_before():
    data = corpus()["alice29.txt"][:12000]
    stream = quelp.compress(data)
    for cut in range(len(stream)):
        got, error = decode_in_chunks(stream[:cut], True)
        assert error is quelp.TruncatedError, cut
        assert data.startswith(got), cut
        # Nothing at all is cut short too, as lzma.decompress(b"") fails: one
        # verdict for an empty input on every surface.
        with pytest.raises(quelp.TruncatedError):
            quelp.decompress(stream[:cut], crc=True)
    rng = random.Random(7)
    for bit in rng.sample(range(6 * 8, len(stream) * 8), 300):
        damaged = bytearray(stream)
        damaged[bit // 8] ^= 0x80 >> (bit % 8)
        got, error = decode_in_chunks(bytes(damaged), True)
        assert error in (quelp.CRCMismatchError, quelp.DamagedError, quelp.TruncatedError), bit
        try:
            quelp.decompress(bytes(damaged), crc=True)
        except quelp.Error as e:
            assert type(e) is error and e.partial == got, bit


def test_a_whole_stream_drained_a_byte_at_a_time_then_finished_is_whole():
    for crc in (True, False):
        data = bytes(65762)
        d = quelp.Decompressor(crc)
        got = d.decompress(quelp.compress(data, crc=crc), max_length=1)
        assert got == b"\0" and not d.needs_input
        assert got + d.finish() == data and d.eof


@pytest.mark.parametrize("size", [None, 1000])
def test_a_cut_stream_read_through_open_gives_the_bytes_before_the_cut_in_partial(size):
    data = corpus()["alice29.txt"][:20000]
    cut = quelp.compress(data)[:3000]
    with pytest.raises(quelp.TruncatedError) as once:
        quelp.decompress(cut, crc=True)
    assert len(once.value.partial) > 1000
    with quelp.open(io.BytesIO(cut), "rb", crc=True) as f:
        got = b""
        with pytest.raises(quelp.TruncatedError) as read:
            while True:
                got += f.read(size)
        assert got + read.value.partial == once.value.partial
        assert f.tell() == len(once.value.partial)
        with pytest.raises(quelp.TruncatedError) as again:
            f.read(10)
        assert again.value.partial == b""


@pytest.mark.parametrize("make", [lambda: quelp.Decompressor(), lambda: quelp.Compressor(10),
                                  lambda: quelp._quelp.Decoder(True), lambda: quelp._quelp.Encoder(10, True),
                                  lambda: quelp.open(io.BytesIO(quelp.compress(b"abc")))])
def test_stream_objects_refuse_pickling_and_copying(make):
    import copy
    import pickle
    thing = make()
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError):
            pickle.dumps(thing, protocol)
    for clone in (copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            clone(thing)


def test_buffers_are_read_as_their_bytes_or_refused():
    import array
    data = bytes(range(256)) * 40
    stream = quelp.compress(data)
    view = memoryview(data)
    for contiguous in (bytearray(data), view, view[100:3000], view.toreadonly(), view.cast("B", (40, 256)),
                       array.array("I", data)):
        expected = bytes(contiguous) if not isinstance(contiguous, memoryview) else contiguous.tobytes()
        assert quelp.decompress(quelp.compress(contiguous)) == expected
    assert quelp.decompress(memoryview(stream).cast("B", (1, len(stream)))) == data
    for strided in (view[::2], view[::-1], memoryview(bytearray(data))[1::7]):
        for call in (quelp.compress, quelp.decompress, quelp.guess_form, lambda b: quelp.stream_size(b)):
            with pytest.raises(BufferError):
                call(strided)
    # The chunked objects copy a chunk that is not contiguous.
    doubled = memoryview(bytes(b for b in stream for _ in range(2)))[::2]
    assert quelp.Decompressor().decompress(doubled) == data
    c = quelp.Compressor(len(data))
    out = c.compress(memoryview(bytes(b for b in data for _ in range(2)))[::2]) + c.flush()
    assert c.crc_word + out[2:] == stream


def test_after_a_failure_a_decompressor_is_stopped_as_a_c_context_is():
    stream = bytearray(quelp.compress(b"hello hello hello world\n" * 50))
    stream[10] ^= 0x40
    d = quelp.Decompressor()
    with pytest.raises((quelp.DamagedError, quelp.CRCMismatchError, quelp.TruncatedError)):
        d.decompress(bytes(stream))
        d.finish()
    for call in (lambda: d.decompress(b"more"), d.finish):
        with pytest.raises(quelp.Error) as stopped:
            call()
        assert type(stopped.value) is quelp.Error
        assert str(stopped.value) == quelp._quelp.result_text(quelp._quelp.RESULTS["STOPPED"])


def test_concatenated_streams_decode_one_after_another():
    a, b, c = b"first stream\n" * 300, corpus()["alice29.txt"][:30000], b""
    crc_a, plain_b, crc_c = quelp.compress(a), quelp.compress(b, crc=False), quelp.compress(c)
    cases = [
        (crc_a + crc_a, None, a + a),
        (crc_a + plain_b + crc_c, None, a + b + c),        # each stream's form found on its own
        (plain_b + plain_b, False, b + b),                 # a form given applies to all
        (quelp.compress(a) * 100, True, a * 100),
        (crc_a + bytes(512), None, a),                     # zeros after the last stream: padding
    ]
    for stream, crc, data in cases:
        assert quelp.decompress(stream, crc=crc) == data
    for junk in (b"junk after it", b"\xff\xff"):
        with pytest.raises(quelp.DamagedError) as e:
            quelp.decompress(crc_a + plain_b + junk)
        assert e.value.partial == a + b
    with pytest.raises(quelp.DamagedError) as e:
        quelp.decompress(crc_a + crc_a + b"junk after it", crc=True)
    assert e.value.partial == a + a
    with pytest.raises(quelp.TruncatedError) as e:
        quelp.decompress(crc_a + plain_b[:-40])
    assert (a + b).startswith(e.value.partial) and len(e.value.partial) > len(a)


def test_the_exceptions_are_those_the_standard_modules_raise():
    assert issubclass(quelp.Error, OSError)
    assert issubclass(quelp.TruncatedError, EOFError)
    assert issubclass(quelp.BadArgumentError, ValueError)
    stream = quelp.compress(b"hello hello hello world\n" * 20)
    with pytest.raises(EOFError) as e:
        quelp.decompress(stream[:-3], crc=True)
    assert isinstance(e.value, OSError) and e.value.errno is None
    assert str(e.value).startswith("cut short: stream 1 (CRC form, at offset 0) ends after ")
    for crc in (None, True, False):
        with pytest.raises(EOFError):
            quelp.decompress(b"", crc=crc)
    for bad in ("text", 12, None):
        for call in (quelp.compress, quelp.decompress, quelp.guess_form, quelp.stream_size):
            with pytest.raises(TypeError) as e:
                call(bad)
            assert "Tuple" not in str(e.value) and "_quelp" not in str(e.value)
    import pickle
    again = pickle.loads(pickle.dumps(quelp.DamagedError("the stream is damaged", b"abc")))
    assert type(again) is quelp.DamagedError and again.partial == b"abc"
    assert quelp.__version__.count(".") == 2


def test_a_decompressor_told_the_wrong_form_says_so_at_the_end():
    data = corpus()["alice29.txt"][:100000]
    for crc in (True, False):
        d = quelp.Decompressor(crc=crc)
        d.decompress(quelp.compress(data, crc=not crc))
        with pytest.raises(quelp.TruncatedError) as e:
            d.finish()
        assert f"Decompressor(crc={not crc})" in str(e.value)
    d = quelp.Decompressor(crc=True)  # cut, in its own form: no hint
    d.decompress(quelp.compress(data)[:5000])
    with pytest.raises(quelp.TruncatedError) as e:
        d.finish()
    assert str(e.value) == "the stream is cut short"


def test_the_form_unknown_is_said():
    with pytest.raises(quelp.FormError):
        quelp.decompress(b"no stream of either form, only text")
    with pytest.raises(quelp.TruncatedError):  # the size read in the CRC form is far more than is there
        quelp.decompress(quelp.compress(b"x" * 1000, crc=False), crc=True)
    with pytest.raises(quelp.BadArgumentError):
        c = quelp.Compressor(10)
        c.compress(b"12345")
        c.flush()


def test_open_reads_seeks_iterates_and_writes(tmp_path):
    data = corpus()["alice29.txt"]
    path = tmp_path / "a.q"
    with quelp.open(path, "wb") as f:
        for part in chunks(data, [5000]):
            f.write(part)
    assert path.read_bytes() == quelp.compress(data)
    with quelp.open(path) as f:
        assert f.read(10) == data[:10]
        assert f.seek(50000) == 50000
        assert f.read(100) == data[50000:50100]
        assert f.seek(20) == 20 and f.read(5) == data[20:25]
        assert f.read() == data[25:]
        assert f.read() == b""
    with quelp.open(path) as f:
        assert list(f) == data.splitlines(keepends=True)
    plain = io.BytesIO(quelp.compress(data, crc=False))
    with quelp.open(plain, "rb", crc=False) as f:
        assert f.read() == data
    with quelp.open(io.BytesIO(quelp.compress(data, crc=False))) as f:  # the form found
        assert f.read() == data


def outcomes(opener, folder):
    """The same calls on a file module's open(): what each gives (a value or
    the type of its exception), for the side by side comparison."""
    data = corpus()["alice29.txt"][:40000]
    path = os.path.join(folder, "f")
    got = []

    def run(what, call):
        try:
            got.append((what, call()))
        except Exception as e:  # noqa: BLE001 (the type is the outcome)
            got.append((what, type(e).__name__))

    def written(mode, text, **kw):
        with opener(path, mode, **kw) as f:
            f.write(text)
        return True

    run("wb", lambda: written("wb", data[:20000]))
    run("ab appends a stream", lambda: written("ab", data[20000:]))
    run("read back", lambda: opener(path, "rb").read() == data)
    run("xb on an existing file", lambda: written("xb", b"x"))
    run("xb on a new one", lambda: written("xb", b"x") if os.remove(path) is None else None)
    written("wb", data)
    f = opener(path, "rb")
    run("read(10)", lambda: f.read(10) == data[:10])
    run("peek leaves the position", lambda: f.peek(5)[:5] == data[10:15] and f.tell() == 10)
    run("read1", lambda: data[10:].startswith(f.read1(100)) and f.tell() > 10)
    run("seek back before the start", lambda: f.seek(-5, io.SEEK_CUR) >= 0 and f.seek(-100) == 0)
    run("seek from the end", lambda: f.seek(-10, io.SEEK_END) == len(data) - 10 and f.read() == data[-10:])
    run("seek past the end", lambda: f.seek(len(data) + 50) == len(data) and f.read() == b"")
    run("bad whence", lambda: f.seek(0, 7))
    run("fileno", lambda: f.fileno() == f.fileno() and f.fileno() > 2)
    run("readable, writable, seekable", lambda: (f.readable(), f.writable(), f.seekable()))
    run("write when reading", lambda: f.write(b"x"))
    run("iterate", lambda: list(opener(path, "rb")) == data.splitlines(keepends=True))
    f.close()
    for call in ("read", "readable", "writable", "seekable", "tell", "peek"):
        run(f"{call} after close", lambda: getattr(f, call)())
    text = data.decode("latin-1").replace("\r\n", "\n")
    run("wt/rt", lambda: written("wt", text, encoding="utf-8", newline="\r\n")
        and opener(path, "rt", encoding="utf-8").read() == text)
    run("at/rt", lambda: written("at", "more", encoding="utf-8") and opener(path, "rt", encoding="utf-8").read()
        == text + "more")
    run("rb with an encoding", lambda: opener(path, "rb", encoding="utf-8"))
    run("an unknown mode", lambda: opener(path, "rq"))
    run("a number for a file", lambda: opener(123.456, "rb"))
    run("compresslevel accepted", lambda: written("wb", data, compresslevel=9) and opener(path).read() == data)
    return got


# Where gzip's file object departs from io's rule, which bz2's keeps (and so
# does quelp's): on a closed file it answers readable(), writable() and
# seekable() and fails peek() with a TypeError; a write when reading is a
# plain OSError (UnsupportedOperation is one too).
GZIP_DEPARTS = {"readable after close", "writable after close", "seekable after close", "peek after close",
                "write when reading"}


@pytest.mark.parametrize("module", ["bz2", "gzip"])
def test_the_file_object_behaves_as_the_standard_modules_do(tmp_path, module):
    import importlib
    standard = importlib.import_module(module)
    (tmp_path / "q").mkdir()
    (tmp_path / "s").mkdir()
    ours = outcomes(quelp.open, str(tmp_path / "q"))
    theirs = outcomes(standard.open, str(tmp_path / "s"))
    assert [what for what, _ in ours] == [what for what, _ in theirs]
    for (what, got), (_, expected) in zip(ours, theirs):
        if module != "gzip" or what not in GZIP_DEPARTS:
            assert got == expected, what
    with quelp.open(tmp_path / "q" / "f", "rb") as f:
        assert f.name == str(tmp_path / "q" / "f") and f.mode == "rb"
    with quelp.open(tmp_path / "q" / "g", "wb") as f:
        assert f.mode == "wb"


@pytest.mark.parametrize("damage, error, crc", [("word", quelp.CRCMismatchError, True),
                                               ("word", quelp.CRCMismatchError, None),
                                               ("size", quelp.DamagedError, True)])
def test_a_damaged_stream_read_through_open_gives_the_bytes_before_the_damage(damage, error, crc):
    # A stream whose CRC word no longer matches, or whose size field falls
    # inside its last match: every byte decoded comes with the failure, in
    # `partial`, as decompress gives them.
    data = corpus()["alice29.txt"][:20000]
    damaged = bytearray(quelp.compress(data))
    if damage == "word":
        damaged[0] ^= 0xFF  # the data decode whole, the check fails
    else:
        damaged[2:6] = (len(data) - 13).to_bytes(4, "little")  # a match runs past it
    with pytest.raises(error) as once:
        quelp.decompress(bytes(damaged), crc=True)
    assert len(once.value.partial) > 19000
    with quelp.open(io.BytesIO(bytes(damaged)), "rb", crc=crc) as f:
        with pytest.raises(quelp.Error) as read:
            f.read()
        assert read.value.partial == once.value.partial


def test_reading_decodes_little_ahead_and_every_stream_of_a_file(tmp_path):
    data = b"abcdefgh" * 200000  # 1.6 MB in a few KB: 48 times or more
    path = tmp_path / "f.q"
    path.write_bytes(quelp.compress(data) + quelp.compress(b"tail", crc=False) + bytes(100))
    with quelp.open(path) as f:
        assert f.read(1) == b"a"
        # What it decoded beyond the read: the buffer's bytes and the decoder's.
        assert len(f.peek()) + len(f._raw._buffer) <= quelp.READ_AHEAD
        assert f.read() == data[1:] + b"tail"
    path.write_bytes(quelp.compress(data) + b"junk after it")
    with quelp.open(path) as f:
        with pytest.raises(quelp.DamagedError) as e:
            f.read()
        assert e.value.partial == data


MEASURE_MEMORY = """
import os, sys
import quelp
path, job = sys.argv[1], sys.argv[2]
block = bytes(64 * 1024)
def status(field):  # KB
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
def peak():
    return status("VmHWM")
def begin():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from what is resident now
    return status("VmRSS")
if job == "write":
    f = quelp.open(path, "wb")
    start = begin()
    for _ in range(3200):  # 200 MB
        f.write(block)
    f.close()
else:
    f = quelp.open(path, "rb", crc=True)
    start = begin()
    n = 0
    while True:
        got = f.read(len(block))
        if not got:
            break
        n += len(got)
    assert n == 3200 * len(block)
print(peak() - start)
"""


def test_writing_and_reading_hold_little_memory(tmp_path):
    # 200 MB written in pieces, then read back in pieces (the stream expands
    # 48 times): the process grows by a few MB at most, not by the data.
    path = str(tmp_path / "big.q")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(quelp.__file__)))
    for job in ("write", "read"):
        grown = subprocess.run([sys.executable, "-c", MEASURE_MEMORY, path, job], env=env, check=True,
                               capture_output=True, text=True).stdout
        assert int(grown) < 8 * 1024, (job, grown)  # KB
    assert os.path.getsize(path) < (200 << 20) // 40


def test_sixteen_threads_at_once():
    inputs = [random.Random(t).randbytes(20000 + 999 * t) * (1 + t % 3) for t in range(16)]
    results = [None] * 16

    def work(t):
        stream = quelp.compress(inputs[t], crc=t % 2 == 0)
        d = quelp.Decompressor(crc=t % 2 == 0)
        back = b"".join(d.decompress(p) for p in chunks(stream, [4096]))
        results[t] = back == inputs[t] and quelp.decompress(stream) == inputs[t]

    threads = [threading.Thread(target=work, args=(t,)) for t in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results)


def _records(tag, n):
    # Lines that each say which they are: every byte read can be placed.
    return [b"%s-%013d\n" % (tag, i) for i in range(n)]  # 16 bytes each


def _share_one_file_object(tmp_path, cpus):
    # Eight threads read one file object, by lines and by whole records, and
    # eight write into another: every record comes out once, and each
    # writer's records in its order.
    lines = _records(b"r", 40000)
    source = tmp_path / "shared.q"
    source.write_bytes(quelp.compress(b"".join(lines)))
    got = [[] for _ in range(8)]
    reader = quelp.open(source)

    def read(t):
        while True:
            line = reader.readline() if t % 2 else reader.read(16 * (1 + t))
            if not line:
                return
            got[t].append(line)

    writer = quelp.open(tmp_path / "written.q", "wb")
    mine = [_records(b"%x" % t, 20000) for t in range(8)]

    def write(t):
        for line in mine[t]:
            writer.write(line)

    saved, interval = os.sched_getaffinity(0), sys.getswitchinterval()
    os.sched_setaffinity(0, cpus)
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=read, args=(t,)) for t in range(8)]
        threads += [threading.Thread(target=write, args=(t,)) for t in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
        os.sched_setaffinity(0, saved)
    reader.close()
    writer.close()
    read_back = b"".join(b"".join(part) for part in got)
    assert sorted(read_back[i:i + 16] for i in range(0, len(read_back), 16)) == lines
    written = quelp.decompress((tmp_path / "written.q").read_bytes()).splitlines(keepends=True)
    assert sorted(written) == sorted(line for part in mine for line in part)
    for t in range(8):
        assert [line for line in written if line.startswith(b"%x-" % t)] == mine[t]


def test_one_file_object_shared_by_threads_on_one_cpu(tmp_path):
    _share_one_file_object(tmp_path, {sorted(os.sched_getaffinity(0))[0]})


def test_one_file_object_shared_by_threads_on_every_cpu(tmp_path):
    _share_one_file_object(tmp_path, os.sched_getaffinity(0))


def test_a_number_is_never_read_as_the_form():
    data = b"hello hello hello world\n"
    with pytest.raises(TypeError, match="compresslevel"):
        quelp.compress(data, 9)
    assert quelp.compress(data, compresslevel=9) == quelp.compress(data)
    assert quelp.compress(data, False) == quelp.compress(data, crc=False)


@pytest.mark.parametrize("decode", [False, True])
def test_the_module_command_writes_beside_its_input_as_python_m_gzip(tmp_path, decode):
    data = corpus()["alice29.txt"][:30000]
    (tmp_path / "notes").write_bytes(data)
    (tmp_path / "notes.q").write_bytes(quelp.compress(data))
    name, made, expected = ("notes.q", "notes", data) if decode else ("notes", "notes.q", quelp.compress(data))
    os.remove(tmp_path / made)
    run = subprocess.run([sys.executable, "-m", "quelp"] + (["-d"] if decode else []) + [name], cwd=tmp_path,
                         capture_output=True)
    assert run.returncode == 0 and run.stdout == b"" and run.stderr == b"", run.stderr
    assert (tmp_path / made).read_bytes() == expected
    missing = subprocess.run([sys.executable, "-m", "quelp", "missing"], cwd=tmp_path, capture_output=True, text=True)
    assert missing.returncode == 1
    assert missing.stderr == "python3 -m quelp: missing: No such file or directory\n"


def test_calls_on_one_engine_object_wait_for_each_other():
    # A long decoding call on one decoder, and a reset of the same decoder
    # from another thread meanwhile: the reset waits for the call, which
    # decodes every byte as if alone.
    import time
    data = random.Random(8).randbytes(8 << 20)
    stream = quelp.compress(data)
    decoder = quelp._quelp.Decoder(True)
    result, taken, made = decoder.run(stream, 0, False)
    assert result == quelp._quelp.RESULTS["HEADER_READ"] and made == b""
    rest = stream[taken:]
    calling = threading.Event()
    out = []

    def decode_rest():
        calling.set()
        out.append(decoder.run(rest, len(data), True))

    worker = threading.Thread(target=decode_rest)
    worker.start()
    calling.wait()
    time.sleep(0.02)  # well inside the call, which takes several times that
    decoder.reset(True)
    worker.join()
    result, _, made = out[0]
    assert result == quelp._quelp.RESULTS["OK"] and made == data


def test_the_engine_runs_without_the_gil():
    # While one thread is inside a long compress or decompress, another
    # thread's Python code goes on running: the calls release the GIL. Held,
    # the other thread would stop for the whole call.
    import time
    data = random.Random(5).randbytes(3 << 20)
    stream = quelp.compress(data)
    for call in (lambda: quelp.compress(data), lambda: quelp.decompress(stream, crc=True)):
        start = time.perf_counter()
        call()
        alone = time.perf_counter() - start
        done = threading.Event()

        def work():
            call()
            done.set()

        worker = threading.Thread(target=work)
        last = time.perf_counter()
        longest_stop = 0.0
        worker.start()
        while not done.is_set():
            now = time.perf_counter()
            longest_stop = max(longest_stop, now - last)
            last = now
        worker.join()
        assert longest_stop < alone / 2, (longest_stop, alone)


def test_the_recipe_without_dask_says_what_to_install():
    hide = ("import sys; sys.modules['dask'] = sys.modules['dask.bag'] = sys.modules['dask.distributed'] = None; "
            "from quelp.convert import main; sys.exit(main(['some/path']))")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(quelp.__file__)))
    ran = subprocess.run([sys.executable, "-c", hide], env=env, capture_output=True, text=True)
    assert ran.returncode == 2 and "python3-dask" in ran.stderr and "Traceback" not in ran.stderr


def test_the_dask_recipe_converts_a_collection_on_a_local_cluster(tmp_path):
    from dask.distributed import Client, LocalCluster

    from quelp.convert import convert

    source = tmp_path / "files"
    rng = random.Random(3)
    words = [w.encode() for w in "the quick brown fox jumps over lazy dogs and cats".split()]
    expected = {}
    for i in range(300):
        folder = source / f"part{i % 7}"
        folder.mkdir(parents=True, exist_ok=True)
        data = b" ".join(rng.choice(words) for _ in range(rng.randrange(0, 3000)))
        (folder / f"f{i}.txt").write_bytes(data)
        expected[str(folder / f"f{i}.txt")] = data
    (source / "part0" / "broken.txt.q").write_bytes(b"not a stream")
    os.mkfifo(source / "part1" / "a-fifo.txt")  # nobody writes it: opening it would wait for ever
    os.symlink(source / "part2" / "f2.txt", source / "part3" / "a-link.txt")
    manifest = tmp_path / "manifest.jsonl"
    with LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1", dashboard_address=None,
                      processes=True) as cluster, Client(cluster):
        target = tmp_path / "encoded"
        records = convert([str(source)], target=str(target), root=str(source), manifest=str(manifest))
        assert [r["status"] for r in records] == ["done"] * 300 + ["skipped"] * 2
        assert [(r["input"], r["error"]) for r in records[300:]] == [
            (str(source / "part1" / "a-fifo.txt"), "not a regular file"),
            (str(source / "part3" / "a-link.txt"), "a symbolic link (not followed)")]
        for r in records[:300]:
            stream = open(r["output"], "rb").read()
            assert hashlib.sha256(stream).hexdigest() == r["output_sha256"]
            assert quelp.decompress(stream) == expected[r["input"]]
        # Changed since: rewritten in place (same size), or its output altered.
        changed = source / "part4" / "f4.txt"
        changed.write_bytes(bytes(reversed(expected[str(changed)])))
        os.utime(changed, ns=(0, 10 ** 18))
        expected[str(changed)] = changed.read_bytes()
        altered = records[5]["output"]
        with open(altered, "ab") as f:
            f.write(b"more")
        again = convert([str(source)], target=str(target), root=str(source), manifest=str(manifest))
        redone = {r["input"] for r in again if r["status"] == "done"}
        assert redone == {str(changed), records[5]["input"]}
        assert {r["status"] for r in again[:300] if r["input"] not in redone} == {"skipped"}
        assert quelp.decompress(open(target / "part4" / "f4.txt.q", "rb").read()) == expected[str(changed)]
        decoded = convert([str(target), str(source / "part0" / "broken.txt.q")], decode=True, crc=None,
                          manifest=str(manifest))
    by_status = {}
    for r in decoded:
        by_status.setdefault(r["status"], []).append(r)
    assert len(by_status["done"]) == 300 and len(by_status["failed"]) == 1
    assert "FormError" in by_status["failed"][0]["error"]
    for r in by_status["done"]:
        relative = os.path.relpath(r["output"], str(target))
        assert open(r["output"], "rb").read() == expected[str(source / relative)]
    # One manifest for the runs into both targets: each run's records appended.
    lines = [json.loads(line) for line in open(manifest)]
    assert lines == records + again + decoded

def _corpus_text(n):
    text = open(os.path.join(CORPUS, "alice29.txt"), "rb").read()
    return (text * (n // len(text) + 1))[:n]


def test_repair_mends_one_flipped_bit_and_names_it():
    stream = quelp.compress(_corpus_text(30000))
    damaged = bytearray(stream)
    damaged[7000] ^= 1 << 5
    found = quelp.repair(bytes(damaged))
    assert (found.outcome, found.byte, found.bit, found.in_word) == ("repaired", 7000, 5, False)
    assert found.repaired == stream
    assert any(c[:3] == (7000, 5, 3) for c in found.candidates)
    # The word itself, the data intact (a short stream: in a long one, some
    # data bit often passes every check too, and nothing is certain).
    short = quelp.compress(_corpus_text(3000))
    word = bytearray(short)
    word[0] ^= 1
    assert quelp.repair(memoryview(word))[:5] == ("repaired", short, 0, 0, True)


def test_repair_mends_one_changed_byte_and_names_its_bits():
    stream = quelp.compress(_corpus_text(30000))
    damaged = bytearray(stream)
    damaged[3000] ^= 0x25
    found = quelp.repair(bytes(damaged))
    assert (found.outcome, found.byte, found.bit, found.pattern) == ("repaired", 3000, None, 0x25)
    assert found.repaired == stream
    assert (3000, None, 3, False, 0x25) in found.candidates


@pytest.mark.parametrize("change, outcome", [
    (lambda d: None, "intact"),
    (lambda d: (d.__setitem__(100, d[100] ^ 1), d.__setitem__(9000, d[9000] ^ 2)), "none"),
    (lambda d: (d.__setitem__(2000, d[2000] ^ 0x41), d.__setitem__(7000, d[7000] ^ 0x18)), "none"),
])
def test_repair_outcomes_other_than_a_repair(change, outcome):
    damaged = bytearray(quelp.compress(_corpus_text(30000)))
    change(damaged)
    found = quelp.repair(damaged)
    assert found.outcome == outcome and found.repaired is None
    if outcome == "none":
        assert 0 < found.break_at <= len(damaged)
    assert quelp.repair(b"abc").outcome == "not_crc_form"


def test_the_type_stubs_satisfy_mypy_strict_for_a_user_program():
    # Debian's mypy (python3-mypy), on a small program, against the stubs
    # of the package as built.
    package = os.path.dirname(os.path.dirname(os.path.abspath(quelp.__file__)))
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--python-executable",
                          sys.executable, os.path.join(HERE, "typed_user.py")], capture_output=True, text=True,
                         env=dict(os.environ, MYPYPATH=package))
    assert run.returncode == 0, run.stdout + run.stderr


def test_cpythons_own_suites_pass_through_their_adapters():
    # CPython's test_bz2 (Debian's libpython3.11-testsuite), through a
    # module of bz2's names over quelp; the tests that cannot apply to this
    # format are listed with their reasons in stdlib/run_suites.py.
    run = subprocess.run([sys.executable, os.path.join(HERE, "stdlib", "run_suites.py")], capture_output=True,
                         text=True, timeout=600)
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
    assert " 0 failed" in run.stdout and "passed" in run.stdout, run.stdout
