#!/usr/bin/python3
"""Full-size jobs (encode, text, rotation, image marks) and thumbnails by `tavrine` and, in the
same run, by cjpeg, vips, ImageMagick, GraphicsMagick and Pillow: best wall time of N whole
processes, the ratio to the best peer, peak resident memory, and every output read back (size,
chroma sampling, estimated quality) so that unequal work shows.

usage: bench/peers_fullsize.py PHOTOS [--runs N] [--core C] [--jobs a,b,...]
                               [--two-cores 0,1] [--many-cores 0-6] [--no-batch]
PHOTOS is a folder holding big24.jpg (or any large JPEG given with --photo), watermark.png and
batch/ (JPEG photographs for the batch rows). Every single-thread job runs pinned to one core
(taskset -c C) with VIPS_CONCURRENCY=1, MAGICK_THREAD_LIMIT=1 and OMP_NUM_THREADS=1; on a
shared machine repeat and take the minimum (that is what best-of-N does). The command is
${TAVRINE_CLI:-build/tavrine}.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEXT = "Sample watermark 2025"
FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
TEXT_PX, TEXT_X, TEXT_Y = 184, 200, 300
MARKS = ((100, 100), (3000, 2000))
ONE_THREAD = {"VIPS_CONCURRENCY": "1", "MAGICK_THREAD_LIMIT": "1", "OMP_NUM_THREADS": "1"}
CONVERT = "/usr/bin/convert"


def py(code, *args):
    return ["/usr/bin/python3", "-c", code] + list(args)


PIL_ENCODE = ("import sys\nfrom PIL import Image\n"
              "Image.open(sys.argv[1]).save(sys.argv[2], quality=75)\n")
PIL_TEXT = ("import sys\nfrom PIL import Image, ImageDraw, ImageFont\n"
            "im = Image.open(sys.argv[1]); im.load()\n"
            "f = ImageFont.truetype(%r, %d)\n"
            "ImageDraw.Draw(im, 'RGBA').text((%d, %d), %r, font=f, fill=(255, 255, 255, 128))\n"
            "im.save(sys.argv[2], quality=75, subsampling=0)\n"
            % (FONT_FILE, TEXT_PX, TEXT_X, TEXT_Y, TEXT))
PIL_ROTATE = ("import sys\nfrom PIL import Image\n"
              "im = Image.open(sys.argv[1])\n"
              "im.rotate(-30, resample=Image.NEAREST, expand=True, fillcolor=(0, 0, 0))"
              ".save(sys.argv[2], quality=75)\n")
PIL_MARK = ("import sys\nfrom PIL import Image\n"
            "im = Image.open(sys.argv[1]); im.load()\n"
            "m = Image.open(sys.argv[3]).convert('RGBA')\n"
            + "".join("im.paste(m, (%d, %d), m)\n" % xy for xy in MARKS) +
            "im.save(sys.argv[2], quality=75, subsampling=0)\n")
PIL_THUMB = ("import sys\nfrom PIL import Image\n"
             "for src, dst in zip(sys.argv[1::2], sys.argv[2::2]):\n"
             "    im = Image.open(src); im.draft('RGB', (400, 400))\n"
             "    im.thumbnail((200, 10**6), Image.LANCZOS); im.save(dst, quality=75)\n")
# libjpeg's own decode at the DCT scale a 200-pixel thumbnail takes (width at least 400).
PIL_DECODE_FLOOR = ("import sys\nfrom PIL import Image\n"
                    "for src in sys.argv[1:]:\n"
                    "    im = Image.open(src); im.draft('RGB', (400, 1)); im.load()\n")


def jobs(ours, photo, bmp, ppm, mark, tmp):
    """name -> list of (tool, steps); a step is an argv, its last output is `out`."""
    v = lambda name: os.path.join(tmp, name)  # noqa: E731
    q75 = "[Q=75]"
    q75_444 = "[Q=75,subsample_mode=off]"
    mark_args = []
    for x, y in MARKS:
        mark_args += ["--mark", mark, "--x", str(x), "--y", str(y)]
    text_opts = ["--text", TEXT, "--font", "DejaVu Sans", "--bold", "--size",
                 str(TEXT_PX // 4), "--x", str(TEXT_X), "--y", str(TEXT_Y), "--opacity", "50",
                 "--quality", "75"]
    # The baseline of the first line: the peers place text by it, ours by the cell's top.
    base = TEXT_Y + round(TEXT_PX * 1901 / 2048)
    return {
        "encode (24-bit BMP in, 4:2:0)": [
            ("tavrine", lambda o: [[ours, "thumb", bmp, "-o", o, "--mode", "scale", "-W", "1",
                                    "-H", "1", "--quality", "75"]]),
            ("cjpeg", lambda o: [["cjpeg", "-quality", "75", "-outfile", o, bmp]]),
            ("vips (PPM in)", lambda o: [["vips", "copy", ppm, o + q75]]),
            ("convert", lambda o: [[CONVERT, bmp, "-quality", "75", "-sampling-factor", "2x2",
                                    o]]),
            ("gm", lambda o: [["gm", "convert", bmp, "-quality", "75", "-sampling-factor", "2x2",
                               o]]),
            ("Pillow", lambda o: [py(PIL_ENCODE, bmp, o)]),
        ],
        "text 184 px bold, 50 %": [
            ("tavrine", lambda o: [[ours, "text", photo, "-o", o] + text_opts]),
            ("vips", lambda o: [
                ["vips", "text", v("mask.v"), TEXT, "--font", "DejaVu Sans Bold %d" % TEXT_PX,
                 "--fontfile", FONT_FILE, "--dpi", "72"],
                ["vips", "linear", v("mask.v"), v("alpha.v"), "0.5", "0", "--uchar"],
                ["vips", "linear", v("mask.v"), v("white.v"), "0 0 0", "255 255 255", "--uchar"],
                ["vips", "bandjoin", v("white.v") + " " + v("alpha.v"), v("rgba.v")],
                ["vips", "copy", v("rgba.v"), v("srgb.v"), "--interpretation", "srgb"],
                ["vips", "composite2", photo, v("srgb.v"), o + q75_444, "over", "--x",
                 str(TEXT_X), "--y", str(TEXT_Y)]]),
            ("convert", lambda o: [[CONVERT, photo, "-font", FONT_FILE, "-pointsize",
                                    str(TEXT_PX), "-fill", "rgba(255,255,255,0.5)", "-annotate",
                                    "+%d+%d" % (TEXT_X, base), TEXT, "-quality", "75",
                                    "-sampling-factor", "1x1", o]]),
            ("gm", lambda o: [["gm", "convert", photo, "-font", FONT_FILE, "-pointsize",
                               str(TEXT_PX), "-fill", "#FFFFFF80", "-draw",
                               "text %d,%d '%s'" % (TEXT_X, base, TEXT), "-quality", "75",
                               "-sampling-factor", "1x1", o]]),
            ("Pillow", lambda o: [py(PIL_TEXT, photo, o)]),
        ],
        "rotate 30, grown, black": [
            ("tavrine", lambda o: [[ours, "rotate", photo, "-o", o, "--angle", "30",
                                    "--background", "#000000", "--quality", "75"]]),
            ("vips", lambda o: [["vips", "rotate", photo, o + q75, "30", "--interpolate",
                                 "nearest"]]),
            ("convert", lambda o: [[CONVERT, photo, "-background", "black", "-rotate", "30",
                                    "-quality", "75", o]]),
            ("gm", lambda o: [["gm", "convert", photo, "-background", "black", "-rotate", "30",
                               "-quality", "75", o]]),
            ("Pillow", lambda o: [py(PIL_ROTATE, photo, o)]),
        ],
        "two PNG marks with alpha": [
            ("tavrine", lambda o: [[ours, "mark", photo, "-o", o, "--quality", "75"] +
                                   mark_args]),
            ("vips", lambda o: [["vips", "composite", " ".join([photo, mark, mark]), o + q75_444,
                                 "2 2", "--x", " ".join(str(x) for x, _ in MARKS), "--y",
                                 " ".join(str(y) for _, y in MARKS)]]),
            ("convert", lambda o: [[CONVERT, photo] +
                                   sum([[mark, "-geometry", "+%d+%d" % xy, "-composite"]
                                        for xy in MARKS], []) +
                                   ["-quality", "75", "-sampling-factor", "1x1", o]]),
            ("gm", lambda o: [["gm", "convert", photo] +
                              sum([["-draw", "image Over %d,%d 0,0 '%s'" % (x, y, mark)]
                                   for x, y in MARKS], []) +
                              ["-quality", "75", "-sampling-factor", "1x1", o]]),
            ("Pillow", lambda o: [py(PIL_MARK, photo, o, mark)]),
        ],
        "thumbnail 200 px wide": [
            ("tavrine", lambda o: [[ours, "thumb", photo, "-o", o, "--width", "200",
                                    "--quality", "75"]]),
            ("vipsthumbnail", lambda o: [["vipsthumbnail", photo, "-s", "200x", "-o",
                                          o + q75]]),
            ("convert", lambda o: [[CONVERT, "-define", "jpeg:size=400x400", photo,
                                    "-thumbnail", "200x", "-quality", "75", o]]),
            ("gm", lambda o: [["gm", "convert", "-size", "400x400", photo, "-thumbnail", "200x",
                               "-quality", "75", o]]),
            ("Pillow", lambda o: [py(PIL_THUMB, photo, o)]),
        ],
    }


def run(argv, env, core, tmp):
    """Wall time and peak resident memory (MB) of one process. The memory comes from
    /usr/bin/time: a child forked from this interpreter would inherit its peak."""
    if core is not None:
        argv = ["taskset", "-c", core] + argv
    report = os.path.join(tmp, "time.txt")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv[:6]),
                                              proc.stderr.decode(errors="replace")[:300]))
    with open(report) as f:
        return elapsed, int(f.read().split()[-1]) / 1024.0


def read_back(path):
    """'W x H sampling qNN' of a JPEG as another decoder sees it; the sampling is the
    chroma's share of the luma grid (4x4 for all three components is 4:4:4)."""
    from PIL import Image
    with Image.open(path) as im:
        layers = getattr(im, "layer", [])
        if len(layers) == 3:
            (_, h1, v1, _), (_, h2, v2, _) = layers[0], layers[1]
            sampling = {(1, 1): "4:4:4", (2, 1): "4:2:2", (2, 2): "4:2:0"}.get(
                (h1 // h2, v1 // v2), "%dx%d" % (h1 // h2, v1 // v2))
        else:
            sampling = "grey"
        tables = getattr(im, "quantization", None) or {}
        return "%dx%d %s q%s" % (im.size[0], im.size[1], sampling, estimate_quality(tables))


def estimate_quality(tables):
    """The libjpeg quality whose scaled luminance table is nearest to the stream's table 0."""
    k1 = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40,
          57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35,
          55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112,
          100, 103, 99]
    if 0 not in tables:
        return "?"
    got = sorted(tables[0])
    best = None
    for q in range(1, 101):
        s = 5000 // q if q < 50 else 200 - 2 * q
        ref = sorted(min(255, max(1, (v * s + 50) // 100)) for v in k1)
        d = sum(abs(a - b) for a, b in zip(got, ref))
        if best is None or d < best[0]:
            best = (d, q)
    return best[1]


def single_thread_rows(args, env, tmp, ours, photo):
    from PIL import Image
    bmp, ppm = os.path.join(tmp, "in.bmp"), os.path.join(tmp, "in.ppm")
    Image.open(photo).convert("RGB").save(bmp)
    Image.open(photo).convert("RGB").save(ppm)
    mark = os.path.join(args.photos, "watermark.png")
    table = []
    for job, tools in jobs(ours, photo, bmp, ppm, mark, tmp).items():
        if args.jobs and not any(j in job for j in args.jobs):
            continue
        print("\n%s" % job)
        print("  %-16s %8s %8s %9s  %s" % ("tool", "best s", "x ours", "peak MB", "output"))
        rows = []
        for tool, steps_of in tools:
            out = os.path.join(tmp, "out_%s.jpg" % tool.split()[0])
            try:
                best, peak = None, 0.0
                for _ in range(args.runs):
                    total = 0.0
                    for argv in steps_of(out):
                        t, m = run(argv, env, args.core, tmp)
                        total += t
                        peak = max(peak, m)
                    best = total if best is None else min(best, total)
                rows.append((tool, best, peak, read_back(out)))
            except (RuntimeError, OSError) as e:
                rows.append((tool, None, None, "failed: %s" % e))
        ours_t = rows[0][1]
        for tool, best, peak, shown in rows:
            if best is None:
                print("  %-16s %8s %8s %9s  %s" % (tool, "-", "-", "-", shown))
            else:
                print("  %-16s %8.3f %8.2f %9.1f  %s" % (tool, best, best / ours_t, peak, shown))
        peers = [r for r in rows[1:] if r[1] is not None]
        if peers and ours_t:
            fastest = min(peers, key=lambda r: r[1])
            vips = [r for r in peers if r[0].startswith("vips")]
            table.append((job, ours_t, fastest, rows[0][2], vips[0][2] if vips else None))
    return table


def batch_rows(args, env, tmp, ours):
    folder = os.path.join(args.photos, "batch")
    if not os.path.isdir(folder):
        return
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder)
                   if f.lower().endswith(".jpg"))
    outdir = os.path.join(tmp, "batch")
    os.makedirs(outdir, exist_ok=True)
    outs = [os.path.join(outdir, "%d.jpg" % i) for i in range(len(files))]

    def split(n):
        return [list(range(len(files)))[i::n] for i in range(n)]

    def parallel(argvs, cores):
        """All argvs at once (one per worker), pinned to the cores; wall time of the lot."""
        start = time.perf_counter()
        procs = [subprocess.Popen(["taskset", "-c", cores] + a, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=env) for a in argvs]
        codes = [p.wait() for p in procs]
        if any(codes):
            raise RuntimeError("a worker failed")
        return time.perf_counter() - start

    def per_file(n, argv_of):
        # n workers, each running its share of the files one process after another.
        script = "\n".join(" ".join("'%s'" % a for a in argv_of(files[i], outs[i]))
                           for i in range(len(files)))
        parts = [[]for _ in range(n)]
        for i, line in enumerate(script.splitlines()):
            parts[i % n].append(line)
        return [["/bin/sh", "-c", "\n".join(p)] for p in parts if p]

    tools = [
        ("tavrine -j N", lambda n: [[ours, "thumb"] + files + ["-o", outdir, "--width", "200",
                                                              "--quality", "75", "-j", str(n)]]),
        ("vipsthumbnail", lambda n: [["vipsthumbnail"] + [files[i] for i in part] +
                                     ["-s", "200x", "-o", outdir + "/%s.jpg[Q=75]"]
                                     for part in split(n)]),
        ("gm -size", lambda n: per_file(n, lambda f, o: ["gm", "convert", "-size", "400x400", f,
                                                         "-thumbnail", "200x", "-quality", "75",
                                                         o])),
        ("convert", lambda n: per_file(n, lambda f, o: [CONVERT, "-define", "jpeg:size=400x400",
                                                        f, "-thumbnail", "200x", "-quality",
                                                        "75", o])),
        ("Pillow", lambda n: [py(PIL_THUMB, *sum([[files[i], outs[i]] for i in part], []))
                              for part in split(n)]),
        ("floor: libjpeg scaled decode", lambda n: [py(PIL_DECODE_FLOOR,
                                                       *[files[i] for i in part])
                                                    for part in split(n)]),
    ]
    total_cpus = os.cpu_count() or 1
    many = args.many_cores.split(",") if "," in args.many_cores else None
    n_many = len(many) if many else (lambda a, b: int(b) - int(a) + 1)(
        *args.many_cores.split("-"))
    settings = [("1 core", args.core, 1), ("2 cores", args.two_cores, 2),
                ("%d cores" % n_many, args.many_cores, n_many)]
    print("\nbatch: %d photos -> 200 px wide, N workers pinned to the cores (of %d)"
          % (len(files), total_cpus))
    print("  %-30s %s" % ("tool", "   ".join("%-18s" % s[0] for s in settings)))
    for tool, argvs_of in tools:
        cells = []
        for _, cores, n in settings:
            try:
                best = min(parallel(argvs_of(n), cores) for _ in range(args.runs))
                cells.append("%6.3f s %6.0f img/s" % (best, len(files) / best))
            except RuntimeError as e:
                cells.append("failed: %s" % e)
        print("  %-30s %s" % (tool, "   ".join("%-18s" % c for c in cells)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("photos", help="folder with big24.jpg, watermark.png and batch/")
    ap.add_argument("--photo", help="the large JPEG (default PHOTOS/big24.jpg)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--core", default=str((os.cpu_count() or 1) - 1),
                    help="core for the single-thread jobs (default the last)")
    ap.add_argument("--two-cores", default="0,1", help="cores of the two-worker batch row")
    ap.add_argument("--many-cores", default="0-6", help="cores of the many-worker batch row")
    ap.add_argument("--jobs", type=lambda s: s.split(","), default=None,
                    help="only the jobs whose names contain one of these words")
    ap.add_argument("--no-batch", action="store_true")
    args = ap.parse_args()
    ours = os.environ.get("TAVRINE_CLI", os.path.join(ROOT, "build", "tavrine"))
    if not os.path.exists(ours):
        sys.exit("no %s: build first" % ours)
    photo = args.photo or os.path.join(args.photos, "big24.jpg")
    env = dict(os.environ, **ONE_THREAD)
    missing = [t for t in ("cjpeg", "vips", "gm", "taskset") if not shutil.which(t)]
    if missing:
        print("not installed (rows left out or failing): %s" % ", ".join(missing))
    with tempfile.TemporaryDirectory() as tmp:
        from PIL import Image
        with Image.open(photo) as im:
            w, h = im.size
        print("%s: %d x %d (%.1f MP); best of %d, one thread each, pinned to core %s"
              % (os.path.basename(photo), w, h, w * h / 1e6, args.runs, args.core))
        table = single_thread_rows(args, env, tmp, ours, photo)
        print("\nsummary (ours / best peer; below 1 is ahead)")
        print("  %-32s %8s %22s %6s %10s %10s" % ("job", "ours s", "best peer", "ratio",
                                                   "ours MB", "vips MB"))
        for job, ours_t, (tool, best, _, _), ours_mb, vips_mb in table:
            print("  %-32s %8.3f %22s %6.2f %10.1f %10s"
                  % (job, ours_t, "%s %.3f s" % (tool, best), ours_t / best, ours_mb,
                     "%.1f" % vips_mb if vips_mb else "-"))
        if not args.no_batch:
            batch_rows(args, env, tmp, ours)


if __name__ == "__main__":
    main()
