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


def convert_one(path, decode=False, crc=True, target=None, root=None):
    """Codes one file; a record of what happened (never raises for the file's
    own faults: they are the record's `error`)."""
    record = {"input": path, "status": "failed", "error": None}
    try:
        out = output_path(path, decode, target, root)
        record["output"] = out
        with open(path, "rb") as f:
            data = f.read()
        record["input_sha256"] = _sha256(data)
        if os.path.exists(out):
            with open(out, "rb") as f:
                record["output_sha256"] = _sha256(f.read())
            record["status"] = "skipped"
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
    """The files that the paths stand for, in order."""
    files = []
    for p in paths:
        if os.path.isdir(p):
            found = []
            for folder, _, names in os.walk(p):
                for n in names:
                    full = os.path.join(folder, n)
                    if n.endswith(SUFFIX) == decode and not n.startswith(".") and ".part-" not in n:
                        found.append(full)
            files += sorted(found)
        else:
            files.append(p)
    return files


def convert(paths, decode=False, crc=True, target=None, root=None, manifest=None, partitions=None, scheduler=None):
    """Codes the files on Dask: on `scheduler` (a Client's get, or a name
    Dask knows), else on the current scheduler (the distributed Client made
    last, when there is one); the records, in the order of the paths, also
    written to `manifest` as JSON lines. crc: the form to write, or for
    decoding True, False or None (find it)."""
    import dask.bag as db

    files = expand(paths, decode)
    if not files:
        records = []
    else:
        bag = db.from_sequence(files, npartitions=partitions or min(len(files), 256))
        records = bag.map(convert_one, decode=decode, crc=crc, target=target, root=root).compute(scheduler=scheduler)
    if manifest:
        with open(manifest, "w") as f:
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
    from dask.distributed import Client, LocalCluster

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
