#!/usr/bin/env python3
"""Peak memory and time of each operation on each file of the hostile corpus, by the tavrine
command (default limits, and a web service's --limit-pixels 40000000) beside Pillow and vips.

    bench/hostile.py [--cli build/tavrine] [--corpus DIR] [--cap-mb 4096] [--timeout 60]

Each run is a child process under an address-space cap (so a peer that believes a bomb fails
instead of taking the machine) and a timeout; its peak RSS comes from wait4. A cell reads
"seconds  MB  outcome": ok, refused (a clean failure with a message) or killed/timeout."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
import hostile_corpus  # noqa: E402

PILLOW = {
    "info": "im = Image.open(src); im.size",
    "thumb": "im = Image.open(src); im.thumbnail((200, 1 << 30)); im.convert('RGB').save(out, 'JPEG')",
    "rotate": "im = Image.open(src).convert('RGB'); "
              "im.rotate(30, expand=True, fillcolor='white').save(out, 'JPEG')",
    "text": "im = Image.open(src).convert('RGB'); "
            "ImageDraw.Draw(im).text((10, 10), 'Tavrine', fill='white'); im.save(out, 'JPEG')",
}


def commands(cli, src, out):
    tav = {
        "info": [cli, "info", src],
        "thumb": [cli, "thumb", src, "-o", out, "-W", "200"],
        "rotate": [cli, "rotate", src, "-o", out, "-a", "30"],
        "text": [cli, "text", src, "-o", out, "-t", "Tavrine", "-s", "10"],
    }
    vips = {
        "info": ["vipsheader", src],
        "thumb": ["vipsthumbnail", src, "-s", "200x", "-o", out],
        "rotate": ["vips", "rotate", src, out, "30"],
        "text": None,
    }
    for op in tav:
        yield op, {
            "tavrine": tav[op],
            "tavrine 40 Mpx": tav[op] + ["--limit-pixels", "40000000"],
            "Pillow": [sys.executable, "-c",
                       "import sys; from PIL import Image, ImageDraw; src, out = sys.argv[1:]; "
                       + PILLOW[op], src, out],
            "vips": vips[op],
        }


def run_one(args, cap, timeout):
    """(seconds, peak RSS in MB, outcome) of args, waited for by a fresh process so that the
    peak is this run's alone."""
    code = ("import os, resource, subprocess, sys, time, json\n"
            "args, cap, timeout = json.loads(sys.argv[1])\n"
            "def limit():\n"
            "    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))\n"
            "    os.nice(5)\n"
            "t = time.monotonic()\n"
            "p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,"
            " preexec_fn=limit)\n"
            "try:\n"
            "    rc = p.wait(timeout=timeout); out = 'ok' if rc == 0 else "
            "('killed' if rc < 0 else 'refused')\n"
            "except subprocess.TimeoutExpired:\n"
            "    p.kill(); p.wait(); out = 'timeout'\n"
            "took = time.monotonic() - t\n"
            "print(json.dumps([took, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss"
            " / 1024.0, out]))\n")
    r = subprocess.run([sys.executable, "-c", code, json.dumps([args, cap, timeout])],
                       capture_output=True, text=True)
    return json.loads(r.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cli", default=os.path.join(os.path.dirname(HERE), "build", "tavrine"))
    ap.add_argument("--corpus", help="folder for the corpus (default: a temporary one)")
    ap.add_argument("--cap-mb", type=int, default=4096, help="address-space cap per run")
    ap.add_argument("--timeout", type=float, default=60)
    a = ap.parse_args()
    folder = a.corpus or tempfile.mkdtemp(prefix="hostile-")
    entries = hostile_corpus.make(folder)
    outdir = tempfile.mkdtemp(prefix="hostile-out-")
    peers = ["tavrine", "tavrine 40 Mpx", "Pillow", "vips"]
    print("%-26s %-7s" % ("file", "op") + "".join("%-25s" % p for p in peers))
    for e in entries:
        for op, runs in commands(os.path.abspath(a.cli), e.path, os.path.join(outdir, "o.jpg")):
            cells = []
            for peer in peers:
                args = runs[peer]
                if args is None:
                    cells.append("n/a")
                    continue
                took, rss, outcome = run_one(args, a.cap_mb << 20, a.timeout)
                cells.append("%6.2f s %6.0f MB %-7s " % (took, rss, outcome))
                if os.path.exists(os.path.join(outdir, "o.jpg")):
                    os.unlink(os.path.join(outdir, "o.jpg"))
            print("%-26s %-7s" % (e.name, op) + "".join("%-25s" % c for c in cells), flush=True)


if __name__ == "__main__":
    main()
