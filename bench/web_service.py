#!/usr/bin/python3
"""A thumbnail web service on 127.0.0.1 (http.server's ThreadingHTTPServer), once on tavrine's
one-call API and once on Pillow, each taking the same concurrent uploads of real photographs in
the same run. Every answer is checked against its own upload: the size (the largest that fits
inside the box, the photo turned upright) and the content (mean error against a Pillow
downscale of that upload). Prints requests per second and peak RSS of each service.

usage: bench/web_service.py PHOTO_DIR [--uploads 200] [--clients 16] [--box 256] [--rounds 3]
The two services take turns for --rounds rounds (the machine's load then falls on both alike);
the best rate of each is printed, and its highest peak RSS.
The services keep uploads and answers in memory: each runs with an empty working and
temporary directory, and the script checks that they are still empty afterwards.
"""
import argparse
import http.client
import http.server
import io
import os
import subprocess
import sys
import tempfile
import threading
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

# Pillow's note on palette pictures with transparency, which the services flatten anyway.
warnings.filterwarnings("ignore", "Palette images with Transparency", UserWarning)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PICTURES = (".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp")


# ------------------------------------------------------------------------------------------
# The services


def tavrine_thumbnail(data, box):
    import tavrine
    return tavrine.thumbnail(data, box, box, fit="inside", enlarge=False, quality=85)


def pillow_thumbnail(data, box):
    """The same job on Pillow: upright, colour profile to sRGB, fit inside, JPEG bytes."""
    from PIL import Image, ImageCms, ImageOps
    im = Image.open(io.BytesIO(data))
    im.draft("RGB", (box, box))  # JPEG: decode reduced in the DCT, as the other side does
    im = ImageOps.exif_transpose(im)
    profile = im.info.get("icc_profile")
    im = im.convert("RGB")
    if profile:
        im = ImageCms.profileToProfile(im, ImageCms.ImageCmsProfile(io.BytesIO(profile)),
                                       ImageCms.createProfile("sRGB"), outputMode="RGB")
    im.thumbnail((box, box), Image.LANCZOS)
    out = io.BytesIO()
    im.save(out, "JPEG", quality=85)
    return out.getvalue()


def tavrine_failure():
    import tavrine
    return tavrine.Error


class Handler(http.server.BaseHTTPRequestHandler):
    """POST /thumbnail with the photo as the body: the thumbnail as image/jpeg; a picture that
    cannot be read gets 422 with the cause."""
    protocol_version = "HTTP/1.1"
    make = None  # set per service
    failure = ()
    box = 256
    max_body = 64 << 20

    def do_POST(self):
        if self.path != "/thumbnail":
            return self.answer(404, b"no such resource\n", "text/plain")
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            return self.answer(411, b"a Content-Length is needed\n", "text/plain")
        if not 0 < length <= self.max_body:
            return self.answer(413, b"the upload is empty or too large\n", "text/plain")
        data = self.rfile.read(length)
        try:
            jpeg = type(self).make(data, self.box)
        except self.failure as e:
            return self.answer(422, ("%s\n" % getattr(e, "cause", e)).encode(), "text/plain")
        self.answer(200, jpeg, "image/jpeg")

    def answer(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # socketserver listens with a backlog of 5: a burst of uploads would find the queue full
    # and have connections dropped or reset.
    request_queue_size = 128
    daemon_threads = True


def make_server(kind, box, port=0):
    """A ThreadingHTTPServer on 127.0.0.1 running the kind ("tavrine" or "pillow") of job."""
    if kind == "tavrine":
        make, failure = tavrine_thumbnail, (tavrine_failure(),)
    else:
        from PIL import UnidentifiedImageError
        make, failure = pillow_thumbnail, (UnidentifiedImageError, OSError)
    handler = type("Handler_" + kind, (Handler,),
                   {"make": staticmethod(make), "failure": failure, "box": box})
    return Server(("127.0.0.1", port), handler)


def serve(kind, box):
    """The service process: prints its port, serves until a line arrives on standard input."""
    server = make_server(kind, box)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print(server.server_address[1], flush=True)
    sys.stdin.readline()
    server.shutdown()
    server.server_close()


# ------------------------------------------------------------------------------------------
# The clients and the checks


def upload(port, data, timeout=120):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", "/thumbnail", body=data,
                     headers={"Content-Type": "application/octet-stream"})
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def run_uploads(port, uploads, clients):
    """Sends every upload (bytes) at once from `clients` threads; the answers in order and the
    wall time."""
    start = time.perf_counter()
    with ThreadPoolExecutor(clients) as pool:
        answers = list(pool.map(lambda d: upload(port, d), uploads))
    return answers, time.perf_counter() - start


def upright_rgb(data):
    """The upload as a person sees it, in sRGB: what each answer must show."""
    from PIL import Image, ImageCms, ImageOps
    im = ImageOps.exif_transpose(Image.open(io.BytesIO(data)))
    profile = im.info.get("icc_profile")
    im = im.convert("RGB")
    if profile:
        im = ImageCms.profileToProfile(im, ImageCms.ImageCmsProfile(io.BytesIO(profile)),
                                       ImageCms.createProfile("sRGB"), outputMode="RGB")
    return im


def fit_inside(size, box):
    w, h = size
    k = min(box / w, box / h, 1.0)
    return max(1, round(w * k)), max(1, round(h * k))


def check(data, answer, box, references):
    """'' when the answer is the upload's own thumbnail, else what is wrong with it."""
    import numpy as np
    from PIL import Image
    status, body = answer
    if status != 200:
        return "status %d: %s" % (status, body[:200].decode(errors="replace").strip())
    key = hash(data)
    if key not in references:
        references[key] = upright_rgb(data)
    want = references[key]
    got = Image.open(io.BytesIO(body))
    if got.format != "JPEG":
        return "not a JPEG but %s" % got.format
    expected = fit_inside(want.size, box)
    if max(abs(a - b) for a, b in zip(got.size, expected)) > 1:
        return "size %dx%d, not %dx%d" % (got.size + expected)
    ref = np.asarray(want.resize(got.size, Image.BOX), dtype=np.float64)
    err = np.abs(np.asarray(got.convert("RGB"), dtype=np.float64) - ref).mean()
    if err > 8:
        return "mean error %.1f against the upload's own downscale" % err
    return ""


def photos_in(folder):
    found = []
    for base, _, names in os.walk(folder):
        for n in sorted(names):
            if n.lower().endswith(PICTURES):
                found.append(os.path.join(base, n))
    return sorted(found)


# ------------------------------------------------------------------------------------------
# The run


def peak_rss_mb(pid):
    """The process's own high-water mark of resident memory (VmHWM; wait4's ru_maxrss would
    start from this script's, which a fork hands on)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmHWM for process %d" % pid)


def measure(kind, uploads, clients, box):
    """Runs the kind of service in a process of its own; (answers, seconds, peak RSS MB)."""
    env = dict(os.environ)
    # The service runs in a directory of its own: the module path must not be relative.
    paths = env.get("PYTHONPATH", os.path.join(ROOT, "build", "python")).split(os.pathsep)
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in paths if p)
    with tempfile.TemporaryDirectory() as scratch:
        env["TMPDIR"] = scratch
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", kind,
                                 "--box", str(box)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, cwd=scratch, env=env, text=True)
        try:
            port = int(proc.stdout.readline())
            upload(port, uploads[0])  # warm-up: modules loaded, first request served
            answers, seconds = run_uploads(port, uploads, clients)
            rss = peak_rss_mb(proc.pid)
            proc.stdin.write("stop\n")
            proc.stdin.flush()
        except BaseException:
            proc.kill()  # ours: it would wait for the line that will not come
            raise
        finally:
            _, status, _ = os.wait4(proc.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("the %s service ended with status %d" % (kind, status))
        left = os.listdir(scratch)
        if left:
            raise RuntimeError("the %s service left files behind: %s" % (kind, left))
    return answers, seconds, rss


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("photos", nargs="?", help="folder of photographs (searched recursively)")
    ap.add_argument("--uploads", type=int, default=200)
    ap.add_argument("--clients", type=int, default=16, help="uploads in flight at once")
    ap.add_argument("--box", type=int, default=256, help="thumbnails fit inside BOX x BOX")
    ap.add_argument("--rounds", type=int, default=3, help="turns each service takes")
    ap.add_argument("--serve", choices=["tavrine", "pillow"], help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve:
        return serve(args.serve, args.box)
    if not args.photos:
        ap.error("give the folder of photographs")
    files = photos_in(args.photos)
    if not files:
        ap.error("no photographs in %s" % args.photos)
    uploads = [open(files[i % len(files)], "rb").read() for i in range(args.uploads)]
    print("%d uploads of %d photographs (%.1f MB in all), %d at once, thumbnails inside %dx%d"
          % (len(uploads), len(files), sum(map(len, uploads)) / 1e6, args.clients, args.box,
             args.box))
    results = {"tavrine": [0.0, 0.0, []], "pillow": [0.0, 0.0, []]}
    for round_ in range(args.rounds):
        for kind in ("tavrine", "pillow"):
            answers, seconds, rss = measure(kind, uploads, args.clients, args.box)
            references = {}
            wrong = [(files[i % len(files)], why)
                     for i, (d, a) in enumerate(zip(uploads, answers))
                     if (why := check(d, a, args.box, references))]
            r = results[kind]
            r[0] = max(r[0], len(uploads) / seconds)
            r[1] = max(r[1], rss)
            r[2] += wrong
            print("round %d %-8s %7.1f requests/s  peak RSS %6.1f MB  %d of %d answers wrong"
                  % (round_ + 1, kind, len(uploads) / seconds, rss, len(wrong), len(uploads)))
            for name, why in wrong[:5]:
                print("         %s: %s" % (name, why))
    for kind, (rate, rss, wrong) in results.items():
        print("%-8s best %7.1f requests/s  peak RSS %6.1f MB  %d answers wrong in all"
              % (kind, rate, rss, len(wrong)))
    t, p = results["tavrine"], results["pillow"]
    print("tavrine / Pillow: %.2fx the requests per second, %.2fx the peak RSS"
          % (t[0] / p[0], t[1] / p[1]))
    return 1 if t[2] else 0


if __name__ == "__main__":
    sys.exit(main())
