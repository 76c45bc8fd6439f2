#!/usr/bin/env python3
"""Thumbnails per second on a local Dask cluster of N worker processes beside `tavrine thumb
-j N` on the same photographs in the same run, for N = 2 and all cores: what one task costs on
the cluster over the command's own batch.

    PYTHONPATH=build/python python3 bench/batch_cluster.py PHOTO_FOLDER [--repeat 3]

Every figure is the best of --repeat runs with warm file caches. The cluster's start-up is
timed apart. Peak RSS is the largest of the command's, and of any one worker's.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if "PYTHONPATH" not in os.environ:  # the workers are new interpreters: they need it too
    os.environ["PYTHONPATH"] = os.path.join(ROOT, "build", "python")
    sys.path.insert(0, os.environ["PYTHONPATH"])

import tavrine.batch  # noqa: E402
from distributed import Client  # noqa: E402


def worker_peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def best_of(repeat, fn):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("photos", help="folder of JPEG photographs")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--copies", type=int, default=4,
                    help="each photo listed this many times, under other names (default 4)")
    ap.add_argument("--width", default="200", help="thumbnail width (default 200)")
    ap.add_argument("--workers", default="2,%d" % tavrine.batch.cores(),
                    help="comma-separated worker counts (default: 2 and all cores)")
    ap.add_argument("--cli", default=os.environ.get("TAVRINE_CLI",
                                                    os.path.join(ROOT, "build", "tavrine")))
    a = ap.parse_args()
    photos = sorted(os.path.join(a.photos, n) for n in os.listdir(a.photos)
                    if n.lower().endswith((".jpg", ".jpeg")))
    if not photos:
        sys.exit("no JPEG files in " + a.photos)
    size = sum(os.path.getsize(p) for p in photos)
    print("%d photos, %.1f MB, each %d times: %d files; thumbnails %s pixels wide, best of %d, "
          "%d cores" % (len(photos), size / 1e6, a.copies, len(photos) * a.copies, a.width,
                        a.repeat, tavrine.batch.cores()))
    print("%-8s %12s %12s %8s %14s %12s %12s %10s" % (
        "workers", "command/s", "cluster/s", "ratio", "ms/task more", "start s",
        "cmd RSS MB", "wkr RSS MB"))
    tmp = tempfile.mkdtemp(prefix="batch-bench-")
    try:
        links = os.path.join(tmp, "in")
        os.mkdir(links)
        inputs = []
        for k in range(a.copies):
            for p in photos:
                inputs.append(os.path.join(links, "%d-%s" % (k, os.path.basename(p))))
                os.symlink(os.path.abspath(p), inputs[-1])
        photos = inputs
        for n in [int(w) for w in a.workers.split(",")]:
            cmd_out = os.path.join(tmp, "command%d" % n)
            argv = [a.cli, "thumb", *photos, "-o", cmd_out + "/", "-j", str(n),
                    "--width", a.width]
            peak = [0]

            def command():
                p = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True,
                                   text=True, check=True)
                peak[0] = max(peak[0], int(p.stderr.strip().splitlines()[-1]))

            t_cmd = best_of(a.repeat, command)

            t0 = time.perf_counter()
            cluster, security = tavrine.batch.local_cluster(n)  # as the command line runs it
            client = Client(cluster, security=security)
            client.wait_for_workers(n)
            t_start = time.perf_counter() - t0
            out = os.path.join(tmp, "cluster%d" % n)
            width = float(a.width)

            def batch():
                r = tavrine.batch.run(client, "thumb", photos, out, width=width,
                                      auto_orient=False, overwrite=True)
                assert not r.failed, r.failed[:3]

            batch()  # the workers' first imports
            t_cluster = best_of(a.repeat, batch)
            wpeak = max(client.run(worker_peak_kib).values())
            client.close()
            cluster.close()
            for name in os.listdir(cmd_out):
                with open(os.path.join(cmd_out, name), "rb") as x, \
                        open(os.path.join(out, name), "rb") as y:
                    assert x.read() == y.read(), "different bytes for " + name
            per_task = (t_cluster - t_cmd) * n / len(photos) * 1000
            print("%-8d %12.1f %12.1f %8.2f %14.2f %12.2f %12.1f %10.1f" % (
                n, len(photos) / t_cmd, len(photos) / t_cluster, t_cmd / t_cluster, per_task,
                t_start, peak[0] / 1024, wpeak / 1024))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ratio: command time / cluster time (above 1: the cluster is faster); "
          "ms/task more: the cluster's extra worker time per photo")


if __name__ == "__main__":
    main()
