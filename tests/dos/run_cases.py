#!/usr/bin/env python3
"""The DOS quelp under DOSBox against the Linux quelp, case by case.

    tests/dos/run_cases.py QUELP.COM LINUX_QUELP [WORK_FOLDER]

Every case runs in one DOSBox session (a batch file records each exit
status), and again with the Linux quelp on a copy of the same files; each
case's printed text (DOS line ends aside), output file and status must be
equal. Exits 1 on the first difference listed. DOSBox's time is reported,
not tested.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus")


def fixtures(quelp):
    """The inputs, by DOS name (8.3, upper case)."""
    files = {}
    for name in ("alice29.txt", "asyoulik.txt", "lcet10.txt", "fireworks.jpeg", "paper-100k.pdf", "geo.protodata"):
        with open(os.path.join(CORPUS, name), "rb") as f:
            stem, ext = os.path.splitext(name)
            files[(stem[:8] + ext[:4]).upper().replace("-", "")] = f.read()
    files["EMPTY"] = b""
    files["ONE"] = b"A"
    files["ABC"] = b"abc"
    files["S70"] = files["LCET10.TXT"][:70000]
    files["RUN1989"] = bytes((i * 7919 + 13) % 251 for i in range(1989)) * 3
    files["DATA"] = b"data\n"
    work = tempfile.mkdtemp(prefix="quelp-dos-fixtures-")
    try:
        for form, suffix in ((1, "1"), (0, "0")):
            src = os.path.join(work, "S70")
            with open(src, "wb") as f:
                f.write(files["S70"])
            out = os.path.join(work, "S70.Q")
            subprocess.run([quelp, "e1" if form else "e", src, out], check=True, stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                stream = f.read()
            files["S70_" + suffix + ".Q"] = stream
            files["CUT" + suffix + ".Q"] = stream[:3000]
            damaged = bytearray(stream)
            damaged[500] ^= 0x10
            files["BAD" + suffix + ".Q"] = bytes(damaged)
        files["WORD1.Q"] = bytes([files["S70_1.Q"][0] ^ 1]) + files["S70_1.Q"][1:]  # the CRC word alone
        files["TAIL1.Q"] = files["S70_1.Q"] + b"UV"
    finally:
        shutil.rmtree(work)
    files["Z4.Q"] = bytes(4)
    files["Z6.Q"] = bytes(6)
    files["H5.Q"] = files["S70_1.Q"][:5]
    return files


def cases(files):
    """(arguments, output name, what the output holds before): each mode,
    both forms both ways, failures and refusals."""
    table = []
    for name in ("ALICE29.TXT", "ASYOULIK.TXT", "FIREWORK.JPE", "PAPER10.PDF", "GEO.PRO", "EMPTY", "ONE", "ABC",
                 "S70", "RUN1989"):
        for mode in ("e1", "e"):
            table.append(([mode, name, "OUT.Q"], "OUT.Q", None))
    for mode, stream in (("d1", "S70_1.Q"), ("d", "S70_0.Q"), ("D1", "S70_1.Q"), ("x1", "S70_1.Q"), ("1", "S70_0.Q"),
                         ("d1", "Z6.Q"), ("d", "Z4.Q"), ("d1", "Z4.Q"), ("d1", "H5.Q"), ("d1", "CUT1.Q"),
                         ("d", "CUT0.Q"), ("d1", "BAD1.Q"), ("d", "BAD0.Q"), ("d1", "WORD1.Q"), ("d1", "TAIL1.Q"),
                         ("d", "S70_1.Q"), ("d1", "S70_0.Q")):
        table.append(([mode, stream, "OUT"], "OUT", None))
    table += [
        (["encode", "ONE", "OUT.Q"], "OUT.Q", None),
        (["E1", "S70", "OUT.Q"], "OUT.Q", None),
        (["abc", "ONE", "OUT.Q"], "OUT.Q", b"keep"),
        (["e1", "MISSING", "OUT.Q"], "OUT.Q", None),
        (["e1", "ONE", "ONE"], "ONE", None),
        (["d", "S70_1.Q", "OUT"], "OUT", b"keep this\n"),
        (["x1", "S70_0.Q", "OUT"], "OUT", b"keep this\n"),
        (["x", "S70_1.Q", "OUT"], "OUT", None),
        ([], "OUT", None),
        (["e1", "ONE"], "OUT", None),
        (["e1", "ONE", "OUT.Q", "MORE"], "OUT.Q", None),
    ]
    return table


def prepare(folder, files, output, before):
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    path = os.path.join(folder, output)
    if before is not None:
        with open(path, "wb") as f:
            f.write(before)


def read(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def main():
    com, linux = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    root = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="quelp-dos-")
    files = fixtures(linux)
    table = cases(files)
    # One folder a case, so that each starts from the same files: DOSBox
    # sees them all under one drive.
    dos = os.path.join(root, "dos")
    os.makedirs(dos, exist_ok=True)
    lines = ["@ECHO OFF"]
    for n, (args, output, before) in enumerate(table):
        folder = os.path.join(dos, f"C{n}")
        os.makedirs(folder, exist_ok=True)
        prepare(folder, files, output, before)
        shutil.copy(com, os.path.join(folder, "QUELP.COM"))
        lines += [f"CD \\C{n}", f"QUELP.COM {' '.join(args)} > T.TXT", "IF ERRORLEVEL 1 GOTO F" + str(n),
                  "ECHO 0 > S.TXT", f"GOTO N{n}", f":F{n}", "ECHO 1 > S.TXT", f":N{n}"]
    with open(os.path.join(dos, "RUN.BAT"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    with open(os.path.join(root, "dosbox.conf"), "w") as f:
        f.write(f"[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=max\n[autoexec]\nmount c \"{dos}\"\nc:\n"
                "CALL RUN.BAT\nexit\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    start = time.monotonic()
    subprocess.run(["dosbox", "-conf", os.path.join(root, "dosbox.conf")], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=1200, check=True)
    dos_seconds = time.monotonic() - start
    failures = 0
    for n, (args, output, before) in enumerate(table):
        folder = os.path.join(root, f"linux{n}")
        os.makedirs(folder, exist_ok=True)
        prepare(folder, files, output, before)
        ran = subprocess.run([linux] + args, cwd=folder, capture_output=True)
        here = os.path.join(dos, f"C{n}")
        dos_text = (read(os.path.join(here, "T.TXT")) or b"").replace(b"\r\n", b"\n")
        dos_status = int((read(os.path.join(here, "S.TXT")) or b"-1").strip() or b"-1")
        got = {"text": dos_text, "status": dos_status, "output": read(os.path.join(here, output))}
        expected = {"text": ran.stdout, "status": 1 if ran.returncode else 0, "output": read(os.path.join(folder, output))}
        differs = [k for k in got if got[k] != expected[k]]
        if differs:
            failures += 1
            print(f"DIFFERS quelp {' '.join(args)}: {', '.join(differs)}")
            for k in differs:
                shown = (lambda v: v if k != "output" or v is None else f"{len(v)} bytes")
                print(f"  DOS:   {shown(got[k])!r}\n  Linux: {shown(expected[k])!r}")
    print(f"{len(table)} cases, {len(table) - failures} the same as the Linux quelp's "
          f"(DOSBox ran them in {dos_seconds:.1f} s)")
    if len(sys.argv) <= 3:
        shutil.rmtree(root)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
