"""python3 -m quelp: a small command over the package, with the habits of
python3 -m gzip. For daily use, the qlp command (qlp -h) does more: many
files, -j, -l, keep and force.

    python3 -m quelp [-d] [-c] [--crc | --no-crc] [INPUT [OUTPUT]]

INPUT alone is coded into INPUT.q (with -d, INPUT.q into INPUT); with -c,
or with no INPUT (or "-"), the result goes to standard output.
"""
import argparse
import os
import sys

import quelp

SUFFIX = ".q"
PROG = "python3 -m quelp"


class Refusal(Exception):
    """A reason to stop, said on one line."""


def output_name(args):
    if args.output is not None:
        return args.output
    if args.input == "-" or args.stdout:
        return "-"
    if not args.decompress:
        return args.input + SUFFIX
    if not args.input.endswith(SUFFIX) or len(args.input) == len(SUFFIX):
        raise Refusal(f"{args.input}: unknown suffix (decoding takes X{SUFFIX} to X; or give -c or an OUTPUT)")
    return args.input[:-len(SUFFIX)]


def run(args):
    try:
        if args.input == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(args.input, "rb") as f:
                data = f.read()
    except OSError as e:
        raise Refusal(f"{args.input}: {e.strerror}") from None
    try:
        out = quelp.decompress(data, args.crc) if args.decompress else quelp.compress(data, args.crc is not False)
    except quelp.FormError as e:
        # The package's text names its parameter; this command's options.
        reason = str(e).split(": give ")[0]
        raise Refusal(f"{args.input}: {reason}: give --crc or --no-crc") from None
    except quelp.Error as e:
        raise Refusal(f"{args.input}: {e}") from None
    name = output_name(args)
    if name == "-":
        sys.stdout.buffer.write(out)
        sys.stdout.buffer.flush()
        return
    try:
        with open(name, "wb") as f:
            f.write(out)
    except OSError as e:
        raise Refusal(f"{name}: {e.strerror}") from None


def main(argv=None):
    ap = argparse.ArgumentParser(prog=PROG, description="Compress (or, with -d, decompress) one input in the "
                                 "quelp stream format: INPUT into INPUT.q, or standard input to standard "
                                 "output. The qlp command does more.")
    ap.add_argument("-d", "--decompress", action="store_true")
    ap.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    ap.add_argument("--crc", dest="crc", action="store_const", const=True, default=None,
                    help="the stream has the CRC word (encoding: the default)")
    ap.add_argument("--no-crc", dest="crc", action="store_const", const=False)
    ap.add_argument("input", nargs="?", default="-")
    ap.add_argument("output", nargs="?")
    args = ap.parse_args(argv)
    try:
        run(args)
    except Refusal as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # As a pipeline expects of a reader that stopped: quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
