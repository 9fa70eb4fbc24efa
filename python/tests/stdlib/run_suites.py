#!/usr/bin/env python3
"""CPython's own test suites for its compression modules, run against the
quelp package through adapters (a module of the names each suite uses, over
quelp), with the suite's compressed fixtures made again by quelp. The tests
that cannot apply to this format are left apart, each with its reason.

    run_suites.py [bz2 ...]     prints a line per suite: passed, failed, left apart

Needs Debian's libpython3.11-testsuite (CPython's test package)."""
import importlib
import io
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import quelp  # noqa: E402

# Tests that cannot apply, by suite, each with its reason.
LEFT_APART = {
    "bz2": {
        "testDecompressLimited": "a 2 MB run of zeros is a stream of 41 KB: the format codes at most 48 bytes a code "
                                 "byte, and the suite wants it below 8 KB",
        "testSeekable": "while writing, the file object is seekable and seeks forward writing zeros, as gzip's "
                        "(test_gzip's test_seek_write); bz2's writer is not seekable",
        "testReadTrailingJunk": "bytes after the last stream that are no stream are an error here; bz2 ignores them",
        "testReadMultiStreamTrailingJunk": "bytes after the last stream that are no stream are an error here",
        "testDecompressTrailingJunk": "bytes after the last stream that are no stream are an error here",
        "testDecompressMultiStreamTrailingJunk": "bytes after the last stream that are no stream are an error here",
        "testReadlinesNoNewline": "its fixture is a bz2 stream written into the test",
        "test_decompress_after_data_error": "its fixture is a bz2 stream written into the test",
        "test_read_truncated": "the 10 bytes cut are bz2's trailer, and the data is whole without them; a quelp "
                               "stream has no trailer, so its data is cut",
        "test_failure": "a stream has no magic number: text read as a stream shows only where it ends (finish())",
        "testDecompressEmpty": "an empty input is a stream cut short, on every surface (lzma.decompress(b'') "
                               "fails too); bz2.decompress(b'') gives b''",
        "testDecompressIncomplete": "a cut stream is an EOFError (TruncatedError), as gzip's and lzma's are; "
                                    "bz2.decompress raises ValueError",
    },
    "gzip": {
        "TestCommandLine": "CPython's own gzip command, run by python -I: the real gzip module, not the adapter",
        "test_decompress_limited": "a 2 MB run of zeros is a stream of 41 KB: the format codes at most 48 bytes a "
                                   "code byte, and the suite wants it below 8 KB",
        "test_mtime": "the gzip header's fields (mtime): a quelp stream has a size and a CRC word only",
        "test_metadata": "the gzip header's fields",
        "test_metadata_ascii_name": "the gzip header's fields (the name)",
        "test_compress_mtime": "the gzip header's fields (mtime)",
        "test_compress_correct_level": "compression levels: the format has one setting",
        "test_compresslevel_metadata": "compression levels, recorded in the gzip header",
        "test_read_with_extra": "its fixture is a gzip stream with an extra header field",
        "test_read_truncated": "the 8 bytes cut are gzip's trailer, and the data is whole without them; a quelp "
                               "stream has no trailer, so its data is cut",
        "test_prepend_error": "gzip's own reader internals (_PaddedFile.prepend)",
        "test_fileobj_mode": "gzip's FutureWarning when the mode of a file opened for writing is taken from it "
                             "(the mode itself is taken: r+b reads, wb writes)",
    },
    "lzma": {
        "test_read": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_iterator": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_write": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_decompress_good_input": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_roundtrip": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_read_multistream": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_format_and_filters": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_decompress_bad_input": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_decompress_incomplete_input": "its cases include lzma's raw format with filters, which has no counterpart",
        "test_decompress_memlimit": "lzma's memory limit",
        "test_init_bad_check": "lzma's integrity checks",
        "test_init_bad_filter_spec": "lzma's filter chains",
        "test_init_bad_preset": "lzma's presets",
        "test_bad_args": "lzma's formats, checks, presets and filter chains as arguments",
        "test_decompress_limited": "a 2 MB run of zeros is a stream of 41 KB: the format codes at most 48 bytes a code byte",
        "test_issue21872": "its fixture is an lzma stream written into the test",
        "test_seekable": "while writing, the file object is seekable and seeks forward writing zeros, as gzip's; lzma's writer is not seekable",
        "test_seek_bad_args": "a seek while writing goes forward, writing zeros, as gzip's; lzma's refuses it",
        "test_close": "lzma's own reader internals (LZMAFile._fp)",
        "test_fileno": "lzma's own reader internals (LZMAFile._fp)",
        "test_read_trailing_junk": "bytes after the last stream that are no stream are an error here; lzma ignores them",
        "test_read_multistream_trailing_junk": "bytes after the last stream that are no stream are an error here",
        "test_decompress_trailing_junk": "bytes after the last stream that are no stream are an error here",
        "test_read_truncated": "the 12 bytes cut are xz's footer, and the data is whole without them; a quelp "
                               "stream has no footer, so its data is cut",
        "test_decompress_multistream_trailing_junk": "bytes after the last stream that are no stream are an error here",
    },
}


def load_bz2():
    sys.modules["bz2"] = importlib.import_module("as_bz2")
    suite_module = importlib.import_module("test.test_bz2")
    base = suite_module.BaseTest
    base.DATA = quelp.compress(base.TEXT)
    base.EMPTY_DATA = quelp.compress(b"")
    base.BAD_DATA = b"this is not a valid quelp file"
    # The suite's check of what was written, by the command line tool of
    # the format: quelp's own decoder here.
    suite_module.ext_decompress = quelp.decompress
    return suite_module


def load_gzip():
    sys.modules["gzip"] = importlib.import_module("as_gzip")
    return importlib.import_module("test.test_gzip")


def load_lzma():
    sys.modules["lzma"] = importlib.import_module("as_lzma")
    suite_module = importlib.import_module("test.test_lzma")
    suite_module.COMPRESSED_XZ = quelp.compress(suite_module.INPUT)
    suite_module.COMPRESSED_ALONE = quelp.compress(suite_module.INPUT, crc=False)
    suite_module.COMPRESSED_BOGUS = b"this is not a valid quelp stream"
    # Only the file, open and one-shot parts: the compressor objects' tests
    # are of lzma's filters, checks and memory limits.
    for name in ("CompressorDecompressorTestCase", "MiscellaneousTestCase"):
        delattr(suite_module, name)
    return suite_module


LOADERS = {"bz2": load_bz2, "gzip": load_gzip, "lzma": load_lzma}


def run(name):
    module = LOADERS[name]()
    loader = unittest.TestLoader()
    tests = loader.loadTestsFromModule(module)
    kept, apart = unittest.TestSuite(), 0

    def walk(suite):
        nonlocal apart
        for t in suite:
            if isinstance(t, unittest.TestSuite):
                walk(t)
            elif t._testMethodName in LEFT_APART[name] or type(t).__name__ in LEFT_APART[name]:
                apart += 1
            else:
                kept.addTest(t)

    walk(tests)
    stream = io.StringIO()
    result = unittest.TextTestRunner(stream=stream, verbosity=2).run(kept)
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    passed = result.testsRun - failed - skipped
    print(f"test_{name}: {passed} passed, {failed} failed, {apart} left apart, {skipped} skipped by the suite")
    for test, trace in result.failures + result.errors:
        print(f"  FAILED {test.id()}\n{trace}")
    return failed


def main():
    names = sys.argv[1:] or sorted(LOADERS)
    return 1 if sum(run(n) for n in names) else 0


if __name__ == "__main__":
    sys.exit(main())
