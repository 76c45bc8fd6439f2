#!/usr/bin/python3
"""A 200-pixel-wide thumbnail of large JPEG photographs by `tavrine thumb` and, in the same run,
by vipsthumbnail, ImageMagick's convert -thumbnail and Pillow: times (best of N runs), their
ratio to ours, and peak memory (maximum resident set of the process) beside them.

usage: bench/thumbnail_peers.py [PHOTO...] [--runs N]
Without photos: the largest JPEG in ${TAVRINE_PHOTOS:-/tmp/tavrine-photos}/large and the
bundled samples/dandelions.jpg. The command is ${TAVRINE_CLI:-build/tavrine}.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH = 200

PILLOW = (
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1])\n"
    "im.thumbnail((%d, 10**6), Image.LANCZOS)\n"
    "im.save(sys.argv[2], quality=75)\n" % WIDTH
)


def peers(ours):
    tools = [("tavrine thumb", lambda i, o: [ours, "thumb", i, "-o", o, "--width", str(WIDTH)])]
    if shutil.which("vipsthumbnail"):
        tools.append(("vipsthumbnail", lambda i, o: ["vipsthumbnail", i, "-s", "%dx" % WIDTH,
                                                      "-o", o]))
    if os.path.exists("/usr/bin/convert"):
        tools.append(("convert -thumbnail", lambda i, o: ["/usr/bin/convert", i, "-thumbnail",
                                                          "%dx" % WIDTH, o]))
    tools.append(("Pillow", lambda i, o: ["/usr/bin/python3", "-c", PILLOW, i, o]))
    return tools


def measure(argv):
    """Wall time and peak resident memory (MB) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (argv[0], err.strip()))
    return elapsed, usage.ru_maxrss / 1024.0


def pixel_size(path):
    from PIL import Image
    with Image.open(path) as im:
        return im.size


def default_photos():
    base = os.environ.get("TAVRINE_PHOTOS", "/tmp/tavrine-photos")
    large = os.path.join(base, "large")
    photos = []
    if os.path.isdir(large):
        jpegs = [os.path.join(large, f) for f in os.listdir(large) if f.lower().endswith(".jpg")]
        if jpegs:
            photos.append(max(jpegs, key=lambda p: pixel_size(p)[0] * pixel_size(p)[1]))
    photos.append(os.path.join(ROOT, "samples", "dandelions.jpg"))
    return photos


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("photos", nargs="*")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    ours = os.environ.get("TAVRINE_CLI", os.path.join(ROOT, "build", "tavrine"))
    if not os.path.exists(ours):
        sys.exit("no %s: build first (scripts/build)" % ours)
    tools = peers(ours)
    with tempfile.TemporaryDirectory() as tmp:
        for photo in args.photos or default_photos():
            w, h = pixel_size(photo)
            decoded = w * h * 3 / 1e6
            print("\n%s: %d x %d (%.1f MP), decoded 24-bit %.1f MB, file %.1f MB"
                  % (os.path.basename(photo), w, h, w * h / 1e6, decoded,
                     os.path.getsize(photo) / 1e6))
            print("  %-20s %9s %9s %10s %12s %10s" % ("tool", "best s", "x ours", "peak MB",
                                                      "peak/decoded", "output"))
            ours_time = None
            for name, argv in tools:
                out = os.path.join(tmp, name.split()[0] + ".jpg")
                runs = [measure(argv(photo, out)) for _ in range(args.runs)]
                best = min(t for t, _ in runs)
                peak = max(m for _, m in runs)
                ours_time = ours_time or best
                print("  %-20s %9.3f %9.2f %10.1f %12.2f %10s"
                      % (name, best, best / ours_time, peak, peak / decoded,
                         "%dx%d" % pixel_size(out)))


if __name__ == "__main__":
    main()
