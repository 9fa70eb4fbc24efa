"""python3 -m quelp: a small command over the package. For daily use, the
qlp command (qlp -h) does more: many files, -j, -l, keep and force.

    python3 -m quelp [-d] [--no-crc] [INPUT [OUTPUT]]     (default: stdin to stdout)
"""
import argparse
import sys

import quelp


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m quelp", description="Compress (or, with -d, decompress) one "
                                 "input in the quelp stream format. The qlp command does more.")
    ap.add_argument("-d", "--decompress", action="store_true")
    ap.add_argument("--crc", dest="crc", action="store_const", const=True, default=None,
                    help="the stream has the CRC word (encoding: the default)")
    ap.add_argument("--no-crc", dest="crc", action="store_const", const=False)
    ap.add_argument("input", nargs="?", default="-")
    ap.add_argument("output", nargs="?", default="-")
    args = ap.parse_args(argv)
    data = sys.stdin.buffer.read() if args.input == "-" else open(args.input, "rb").read()
    try:
        out = quelp.decompress(data, args.crc) if args.decompress else quelp.compress(data, args.crc is not False)
    except quelp.FormError as e:
        # The package's text names its parameter; this command's options.
        reason = str(e).split(": give ")[0]
        print(f"python3 -m quelp: {args.input}: {reason}: give --crc or --no-crc", file=sys.stderr)
        return 1
    except quelp.Error as e:
        print(f"python3 -m quelp: {args.input}: {e}", file=sys.stderr)
        return 1
    if args.output == "-":
        sys.stdout.buffer.write(out)
    else:
        with open(args.output, "wb") as f:
            f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
