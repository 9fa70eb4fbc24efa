"""Converting a collection of files, on Dask: a dask.bag over the paths,
each task coding its files in memory on state of its own, the outputs
written beside the inputs or under a target folder, a manifest of hashes
and failures. Failures are collected, not fatal; a second run skips what is
done (an output is complete once it has its name: it is written under a
temporary name first).

    python3 -m quelp.convert [--decode] [--no-crc] [--target DIR] [--manifest FILE]
                             [--scheduler ADDRESS | --workers N] PATH...

A PATH that is a folder stands for the files below it (with --decode,
those ending in .q). With --scheduler the job runs on that Dask cluster
(tcp://host:8786); else on a local cluster of N worker processes.

From Python:

    from dask.distributed import Client
    from quelp.convert import convert
    with Client("tcp://scheduler:8786") as client:
        records = convert(paths, decode=False, target="/data/q", manifest="manifest.jsonl")
"""
import argparse
import hashlib
import json
import os
import stat
import sys

import quelp

SUFFIX = ".q"


def _sha256(data):
    return hashlib.sha256(data).hexdigest()


def output_path(path, decode, target=None, root=None):
    """Where the output of `path` goes: beside it, or under `target` at the
    same place relative to `root`."""
    if decode:
        if not path.endswith(SUFFIX):
            raise ValueError(f"{path}: no {SUFFIX} suffix")
        name = path[: -len(SUFFIX)]
    else:
        name = path + SUFFIX
    if target is None:
        return name
    relative = os.path.relpath(name, root) if root else os.path.basename(name)
    return os.path.join(target, relative)


def _unchanged(previous, record, out):
    # The manifest's last record of this input and output says it is done,
    # the input is the one it coded (hash, size, time) and the output is
    # the one it wrote.
    if previous is None or previous.get("status") not in ("done", "skipped"):
        return False
    for key in ("input_sha256", "input_size", "input_mtime_ns"):
        if previous.get(key) != record[key]:
            return False
    if not os.path.isfile(out):
        return False
    with open(out, "rb") as f:
        return _sha256(f.read()) == previous.get("output_sha256")


def convert_one(path, decode=False, crc=True, target=None, root=None, previous=None):
    """Codes one file; a record of what happened (never raises for the file's
    own faults: they are the record's `error`). `previous`: the manifest's
    records by (input, output); a file is skipped only when its record shows
    this input already coded into this very output."""
    record = {"input": path, "status": "failed", "error": None}
    try:
        st = os.stat(path)
        if not stat.S_ISREG(st.st_mode):
            # A FIFO or a device would block the task or never end.
            record.update(status="skipped", error="not a regular file")
            return record
        out = output_path(path, decode, target, root)
        record["output"] = out
        with open(path, "rb") as f:
            data = f.read()
        record.update(input_sha256=_sha256(data), input_size=st.st_size, input_mtime_ns=st.st_mtime_ns)
        last = (previous or {}).get((path, out))
        if _unchanged(last, record, out):
            record.update(status="skipped", output_sha256=last["output_sha256"])
            return record
        coded = quelp.decompress(data, None if crc is None else crc) if decode else quelp.compress(data, crc is not False)
        os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
        temporary = f"{out}.part-{os.getpid()}"
        with open(temporary, "wb") as f:
            f.write(coded)
        os.replace(temporary, out)
        record["output_sha256"] = _sha256(coded)
        record["status"] = "done"
    except (OSError, ValueError, quelp.Error) as e:
        record["error"] = f"{type(e).__name__}: {e}"
    return record


def expand(paths, decode):
    """The files that the paths stand for, in order, and the records of what
    the folders hold that is not coded: symbolic links (not followed, as
    `qlp -r` does not) and what is not a regular file."""
    files, passed_over = [], []
    for p in paths:
        if not os.path.isdir(p):
            files.append(p)
            continue
        found = []
        for folder, _, names in os.walk(p):
            for n in names:
                full = os.path.join(folder, n)
                if n.startswith(".") or ".part-" in n or n.endswith(SUFFIX) != decode:
                    continue
                st = os.lstat(full)
                if stat.S_ISLNK(st.st_mode):
                    passed_over.append({"input": full, "status": "skipped", "error": "a symbolic link (not followed)"})
                elif not stat.S_ISREG(st.st_mode):
                    passed_over.append({"input": full, "status": "skipped", "error": "not a regular file"})
                else:
                    found.append(full)
        files += sorted(found)
    return files, sorted(passed_over, key=lambda r: r["input"])


def read_manifest(manifest):
    """The last record of each (input, output) in a manifest (none when the
    file does not exist)."""
    previous = {}
    if manifest and os.path.exists(manifest):
        with open(manifest) as f:
            for line in f:
                r = json.loads(line)
                if "output" in r:
                    previous[(r["input"], r["output"])] = r
    return previous


def convert(paths, decode=False, crc=True, target=None, root=None, manifest=None, partitions=None, scheduler=None):
    """Codes the files on Dask: on `scheduler` (a Client's get, or a name
    Dask knows), else on the current scheduler (the distributed Client made
    last, when there is one); the records, in the order of the paths (what
    the folders hold that is not coded last), also appended to `manifest`
    as JSON lines, a run after another, whatever their targets. A file whose
    input and output the manifest shows unchanged is skipped. crc: the form
    to write, or for decoding True, False or None (find it)."""
    try:
        import dask.bag as db
    except ImportError:
        raise ImportError("quelp.convert needs Dask: install python3-dask and python3-distributed") from None

    files, passed_over = expand(paths, decode)
    previous = read_manifest(manifest)
    if not files:
        records = []
    else:
        bag = db.from_sequence(files, npartitions=partitions or min(len(files), 256))
        records = bag.map(convert_one, decode=decode, crc=crc, target=target, root=root,
                          previous=previous).compute(scheduler=scheduler)
    records = list(records) + passed_over
    if manifest:
        with open(manifest, "a") as f:
            for r in records:
                f.write(json.dumps(r, sort_keys=True) + "\n")
    return records


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m quelp.convert", description=__doc__.split("\n\n")[0])
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--decode", action="store_true")
    ap.add_argument("--no-crc", dest="crc", action="store_false", default=True)
    ap.add_argument("--target")
    ap.add_argument("--root", help="with --target: the folder the outputs' places are relative to")
    ap.add_argument("--manifest", default="quelp-manifest.jsonl")
    ap.add_argument("--scheduler", help="a Dask scheduler's address, tcp://host:8786")
    ap.add_argument("--workers", type=int, default=2, help="local worker processes when no scheduler is given")
    args = ap.parse_args(argv)
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError:
        print("python3 -m quelp.convert needs Dask: install python3-dask and python3-distributed "
              "(apt install python3-dask python3-distributed)", file=sys.stderr)
        return 2

    crc = None if args.decode and args.crc else args.crc
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, host="127.0.0.1",
                               dashboard_address=None)
        client = Client(cluster)
    try:
        records = convert(args.paths, args.decode, crc, args.target, args.root, args.manifest)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    counts = {}
    for r in records:
        counts[r["status"]] = counts.get(r["status"], 0) + 1
    print(", ".join(f"{n} {s}" for s, n in sorted(counts.items())) or "no files", f"(manifest: {args.manifest})")
    return 1 if counts.get("failed") else 0


if __name__ == "__main__":
    sys.exit(main())
