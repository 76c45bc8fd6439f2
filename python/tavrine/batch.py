"""Batch jobs of the tavrine command on a Dask cluster: one task per input file.

    python3 -m tavrine.batch JOB INPUT... -o OUTDIR [options] [--scheduler tls://HOST:PORT]

JOB is thumb, crop, rotate, text or mark, with the command's options. Without --scheduler a
local cluster (one worker process per core) starts and stops with the run. Inputs and the
output directory are paths on storage that every worker sees; the workers read and write
them. From Python, with a client of any cluster:

    import tavrine.batch
    result = tavrine.batch.run(client, "thumb", paths, "/shared/thumbs", width=160)
    for path, cause in result.failed:
        ...

docs/scale.md tells how to run a cluster on several machines.
"""
import argparse
import dataclasses
import itertools
import logging
import os
import sys
import time

import tavrine

# job -> the one-call function that does it
FUNCTIONS = {
    "thumb": "thumbnail",
    "crop": "crop",
    "rotate": "rotate",
    "text": "stamp_text",
    "mark": "mark",
}

# How many times a task may be on a worker that dies before it counts as failed.
ALLOWED_FAILURES = 3
# Tasks the scheduler hands a worker per thread: only the one it runs.
WORKER_SATURATION = 1.0
# How long the local cluster waits for a lost worker's nanny to bring it back before closing
# that nanny for good.
LOST_WORKER_TIMEOUT = "1 day"

_PART = ".part-"  # temporary files are ".NAME.part-..." beside NAME, as the library names them


@dataclasses.dataclass
class Result:
    """What a run did, each list in the order the tasks finished. A try that wrote its output
    on a worker that died before it reported leaves a retry that finds the output current:
    that input is in skipped."""
    written: list = dataclasses.field(default_factory=list)  # (input, output)
    skipped: list = dataclasses.field(default_factory=list)  # (input, output): already current
    failed: list = dataclasses.field(default_factory=list)   # (input, cause)


# --- on the workers ------------------------------------------------------------------------

# Start-of-frame markers: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
_SOF = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}


def complete_jpeg(path):
    """True when path is a JPEG that ends with its end-of-image marker and whose frame header
    reads: what a finished write leaves, and what a cut-off or foreign file does not."""
    try:
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            if size < 16 or f.read(2) != b"\xff\xd8":
                return False
            f.seek(size - 2)
            if f.read(2) != b"\xff\xd9":
                return False
            pos = 2
            while pos + 4 <= size:
                f.seek(pos)
                head = f.read(4)
                if head[0] != 0xFF:
                    return False
                marker = head[1]
                if marker == 0xFF:  # fill byte
                    pos += 1
                    continue
                if marker == 0x01 or 0xD0 <= marker <= 0xD7:  # no length
                    pos += 2
                    continue
                length = head[2] << 8 | head[3]
                if marker == 0xDA or marker == 0xD9 or length < 2:
                    return False  # scan or end before any frame header
                if marker in _SOF:
                    seg = f.read(length - 2)
                    if len(seg) != length - 2 or len(seg) < 6:
                        return False
                    height, width, comps = seg[1] << 8 | seg[2], seg[3] << 8 | seg[4], seg[5]
                    return (height > 0 and width > 0 and comps in (1, 3, 4)
                            and len(seg) == 6 + 3 * comps)
                pos += 2 + length
    except OSError:
        pass
    return False


def _current(src, target):
    """The output is complete and newer than its input: a re-run leaves it."""
    try:
        if os.stat(target).st_mtime_ns <= os.stat(src).st_mtime_ns:
            return False
    except OSError:
        return False
    return complete_jpeg(target)


def error_cause(e):
    """The text of a failure, as the command's error line gives it."""
    if isinstance(e, tavrine.Error):
        text = e.description if e.number == tavrine.ERROR_INVALID_PICTURE else "%d:%s" % (
            e.number, e.description)
        cause = getattr(e, "cause", "")
        return text if not cause or cause == e.description else "%s (%s)" % (cause, text)
    if isinstance(e, OSError) and e.strerror:
        return "%s: %s" % (e.filename or "", e.strerror) if e.filename else e.strerror
    return "%s: %s" % (type(e).__name__, e)


def do_task(job, src, target, options, overwrite):
    """One input: ("written" | "skipped" | "failed", cause). Runs on a worker."""
    if not overwrite and _current(src, target):
        return "skipped", ""
    if os.path.isdir(src):
        return "failed", "it is a directory (give -r for the pictures in it)"
    try:
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    except OSError as e:
        return "failed", "cannot write '%s': %s" % (target, e.strerror or e)
    try:
        # The library writes beside target and renames into place: complete or not at all.
        getattr(tavrine, FUNCTIONS[job])(src, output=target, **options)
    except (tavrine.Error, OSError) as e:
        return "failed", error_cause(e)
    return "written", ""


def temporaries(folder):
    """The names of the temporary files in folder."""
    try:
        return [e.name for e in os.scandir(folder) if e.name.startswith(".")
                and e.name.find(_PART) > 1]
    except OSError:
        return []


def remove(folder, names):
    """Removes the files names from folder; one already gone is no failure."""
    for n in names:
        try:
            os.unlink(os.path.join(folder, n))
        except OSError:
            pass


# --- on the client ---------------------------------------------------------------------------

# What -r takes from a directory, as the command does.
PICTURES = (".jpg", ".jpeg", ".jpe", ".png", ".gif", ".bmp", ".webp", ".heic", ".heif", ".avif",
            ".tif", ".tiff")


def pictures_under(folder):
    """[(path, folder relative to folder)] of the pictures under folder, by path."""
    found = []
    for top, dirs, files in os.walk(folder):
        rel = os.path.relpath(top, folder)
        rel = "" if rel == "." else rel + "/"
        for n in files:
            path = os.path.join(top, n)
            if n.lower().endswith(PICTURES) and os.path.isfile(path):
                found.append((path, rel))
    return sorted(found)


def output_name(src, outdir, rel=""):
    """The output of src in outdir (and its folder rel below it), named as the command names
    it: the stem and .jpg."""
    base = os.path.basename(src)
    dot = base.rfind(".")
    if dot > 0:
        base = base[:dot]
    return os.path.join(outdir, rel, base + ".jpg")


def plan(inputs, outdir, recursive=False):
    """[(input, output, error)]: error set for an input whose output cannot be written. With
    recursive, directories among the inputs give the pictures under them, each output in the
    same folder below outdir (this process walks them: it must see the storage)."""
    listed = []
    for src in inputs:
        if recursive and os.path.isdir(src):
            listed += pictures_under(src)
        else:
            listed.append((src, ""))
    real_inputs = {}
    for src, _ in listed:
        real_inputs.setdefault(os.path.realpath(src), src)
    taken = {}
    tasks = []
    for src, rel in listed:
        target = output_name(src, outdir, rel)
        error = None
        if target in taken:
            error = "its output '%s' is also the output of '%s'; not written" % (
                target, taken[target])
        else:
            taken[target] = src
            other = real_inputs.get(os.path.realpath(target))
            if other is not None:
                error = "its output '%s' is the input '%s'; not written" % (target, other)
        tasks.append((src, target, error))
    return tasks


def _prepare(outdir):
    """Makes the output directory on the workers' storage; the cause when it cannot."""
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as e:
        return "cannot make the output directory '%s': %s" % (outdir, e.strerror)
    return None


def run(client, job, inputs, outdir, *, overwrite=False, recursive=False, progress=None,
        report=None, timeout=None, **options):
    """Runs job on every input through client's cluster, one task per input, and writes the
    outputs into outdir (made when missing). options are the keyword arguments of the job's
    one-call function (tavrine.thumbnail for "thumb", and so on). An output that is complete
    and newer than its input is left as it is unless overwrite. recursive: directories among
    the inputs give the pictures under them (see plan). After each file, when given,
    report(input, status, output or cause) is called with status "written", "skipped" or
    "failed", then progress(done, total, failed). Returns a Result; raises OSError when outdir
    cannot be made, and TimeoutError when timeout seconds pass before the last file is
    done."""
    from distributed import KilledWorker, as_completed

    if job not in FUNCTIONS:
        raise ValueError("unknown job %r; one of %s" % (job, ", ".join(FUNCTIONS)))
    inputs = [os.fspath(p) for p in inputs]
    outdir = os.fspath(outdir)
    # The workers make it: the client need not see their storage.
    why = client.submit(_prepare, outdir, pure=False).result(timeout)
    if why:
        raise OSError(why)
    result = Result()
    tasks = plan(inputs, outdir, recursive)
    total = len(tasks)

    def finish(src, target, status, cause):
        if status == "failed":
            result.failed.append((src, cause))
        else:
            getattr(result, status).append((src, target))
        if report:
            report(src, status, cause if status == "failed" else target)
        if progress:
            progress(len(result.written) + len(result.skipped) + len(result.failed), total,
                     len(result.failed))

    for src, target, error in tasks:
        if error:
            finish(src, target, "failed", error)
    pending = iter([t for t in tasks if not t[2]])
    deadline = None if timeout is None else time.monotonic() + timeout
    queue = as_completed(loop=client.loop)
    running = {}  # future key -> (input, output)

    def submit(count):
        # One graph for all of them: the scheduler then queues them as one group and hands
        # out no more than worker-saturation allows.
        chunk = list(itertools.islice(pending, count))
        n = len(chunk)
        futures = client.map(do_task, [job] * n, [t[0] for t in chunk], [t[1] for t in chunk],
                             [options] * n, [overwrite] * n, pure=False)
        for f, (src, target, _) in zip(futures, chunk):
            running[f.key] = (src, target)
            queue.add(f)

    def next_done():
        while deadline is not None and not queue.has_ready():
            if time.monotonic() > deadline:
                raise TimeoutError("%d of %d files not done in %s s" % (
                    len(running), total, timeout))
            time.sleep(0.005)
        return next(queue)

    # A bounded window of tasks in flight keeps the scheduler's and this process's memory
    # flat for any number of inputs.
    threads = sum(client.nthreads().values()) or cores()
    submit(max(64, 4 * threads))
    while running:
        f = next_done()
        src, target = running.pop(f.key)
        left = None if deadline is None else max(0.0, deadline - time.monotonic())
        try:
            # A result that died with its worker before it came here is computed again:
            # result() waits for that.
            status, cause = f.result(left)
        except TimeoutError:
            raise
        except KilledWorker as e:
            status = "failed"
            cause = "lost with its worker %d times; not written" % (e.allowed_failures + 1)
        except Exception as e:
            status, cause = "failed", error_cause(e)
        f.release()
        finish(src, target, status, cause)
        submit(1)

    # Tries that died while writing left their temporary files; no task is writing now.
    folders = {}
    for _, target, error in tasks:
        if not error:
            folders.setdefault(os.path.dirname(target), set()).add(os.path.basename(target)[:120])
    for folder, names in folders.items():
        stale = [n for n in client.submit(temporaries, folder, pure=False).result(timeout)
                 if n[1:n.find(_PART)] in names]
        if stale:
            client.submit(remove, folder, stale, pure=False).result(timeout)
    return result


# --- the command line ------------------------------------------------------------------------

class UsageError(Exception):
    pass


def _int(flag, text):
    try:
        return int(text, 10)
    except ValueError:
        raise UsageError("%s wants a whole number, not '%s'" % (flag, text)) from None


def _number(flag, text):
    try:
        v = float(text)
    except ValueError:
        v = float("nan")
    if v != v or v in (float("inf"), float("-inf")):
        raise UsageError("%s wants a number, not '%s'" % (flag, text))
    return v


def _colour(flag, text):
    """A colour as the one-call functions take it; checked by one of them, so it reads as on
    the workers."""
    try:
        tavrine.rotate(b"\0", 0, background=text)
    except ValueError:
        raise UsageError("%s wants #rgb, #rrggbb or a colour name, not '%s'" % (flag, text))
    except tavrine.Error:
        pass  # the colour read; the byte is no picture
    return text


def _percent(flag, text):
    v = _int(flag, text)
    if not 0 <= v <= 100:
        raise UsageError("%s wants a per cent value 0..100, not '%s'" % (flag, text))
    return v


def _thumb_options(a):
    """The command's rules: --fit alone, or --mode, whose default the sides given decide."""
    o = {"enlarge": not a.no_enlarge}
    if a.fit is not None:
        if a.mode is not None or a.width is not None or a.height is not None:
            raise UsageError("--fit gives the size: no --mode, --width or --height beside it")
        w, x, h = a.fit.lower().partition("x")
        if not x:
            raise UsageError("--fit wants WxH, not '%s'" % a.fit)
        o.update(width=_number("--fit", w), height=_number("--fit", h), fit="inside")
        if o["width"] < 1 or o["height"] < 1:
            raise UsageError("--fit wants two sides of at least 1, not '%s'" % a.fit)
        return o
    width, height, mode = a.width, a.height, a.mode
    if mode is None:
        mode = "exact" if width and height else "height" if height else "width"
    if mode not in ("exact", "width", "height", "scale"):
        raise UsageError("--mode must be exact, width, height or scale, not '%s'" % mode)
    if mode == "scale":
        width = width or height or "0.5"
        height = height or width
    if mode == "height" and not height:
        raise UsageError("--mode height needs --height")
    width = width or ("0" if mode == "height" else "200")
    height = height or "0"
    if mode == "exact" and (width == "0" or height == "0"):
        raise UsageError("--mode exact needs both --width and --height")
    o.update(width=_number("--width", width), height=_number("--height", height), fit=mode)
    return o


def _crop_options(a):
    if a.width is None or a.height is None:
        raise UsageError("--width and --height are needed")
    return {"left": _int("--left", a.left), "top": _int("--top", a.top),
            "width": _int("--width", a.width), "height": _int("--height", a.height)}


def _rotate_options(a):
    if a.angle is None:
        raise UsageError("--angle is needed")
    return {"angle": _int("--angle", a.angle),
            "background": _colour("--background", a.background), "keep_size": a.keep_size}


_TEXT_NUMBERS = ["x", "y", "size", "width", "rotate", "outline_width", "shade_angle",
                 "shade_distance", "shade_blur"]
_TEXT_SWITCHES = ["bold", "italic", "underline", "strike"]


def _text_options(a):
    if not a.text:
        raise UsageError("--text is needed")
    o = {"text": a.text}
    for name in _TEXT_NUMBERS:
        if getattr(a, name) is not None:
            o[name] = _int("--" + name.replace("_", "-"), getattr(a, name))
    for name in ("opacity", "shade_opacity"):
        if getattr(a, name) is not None:
            o[name] = _percent("--" + name.replace("_", "-"), getattr(a, name))
    for name in ("color", "outline", "shade"):
        if getattr(a, name) is not None:
            o[name] = _colour("--" + name, getattr(a, name))
    if a.font:
        o["font"] = a.font
    for name in _TEXT_SWITCHES:
        if getattr(a, name):
            o[name] = True
    if "outline_width" in o and not 0 <= o["outline_width"] <= 32767:
        raise UsageError("--outline-width wants 0..32767 pixels, not '%s'" % a.outline_width)
    return o


def _take_marks(args):
    """The --mark FILE groups (--x, --y, --key, --opacity after a --mark belong to it), and the
    words left for the common parser."""
    marks, rest = [], []
    i = 0
    while i < len(args):
        word = args[i]
        if word == "--":
            rest += args[i:]
            break
        name, eq, value = word.partition("=") if word.startswith("--") else (word, "", "")
        if name not in ("--mark", "--x", "--y", "--key", "--opacity"):
            rest.append(word)
            i += 1
            continue
        if not eq:
            if i + 1 >= len(args):
                raise UsageError("'%s' needs a value" % name)
            i += 1
            value = args[i]
        i += 1
        if name == "--mark":
            marks.append({"mark": value})
            continue
        if not marks:
            raise UsageError("'%s' belongs to a mark: give --mark FILE before it" % name)
        m = marks[-1]
        if name == "--key":
            m["key"] = None if value == "none" else _colour("--key", value)
        elif name == "--opacity":
            m["opacity"] = _percent(name, value)
        else:
            m[name[2:]] = _int(name, value)
    return marks, rest


def _mark_options(a, marks):
    if not marks:
        raise UsageError("no mark given (--mark FILE)")
    # A running cluster's storage may not be this machine's: its workers say what they miss.
    for m in marks if not a.scheduler else []:
        if os.path.isdir(m["mark"]):
            raise UsageError("the mark '%s' is a directory" % m["mark"])
        if not os.access(m["mark"], os.R_OK):
            raise UsageError("cannot read the mark '%s'" % m["mark"])
    return {"marks": marks}


def _parser(job):
    p = argparse.ArgumentParser(
        prog="python3 -m tavrine.batch " + job, allow_abbrev=False,
        description="Runs 'tavrine %s' on a Dask cluster, one task per input file, with the "
                    "command's options." % job)
    add = p.add_argument
    add("inputs", nargs="*", metavar="INPUT")
    add("-o", "--output", metavar="OUTDIR", help="output directory (made if missing)")
    add("-q", "--quality", metavar="Q", help="JPEG quality 1..100")
    add("--no-auto-orient", action="store_true",
        help="take the picture as stored, not turned upright by its orientation tag")
    add("--keep-colours", action="store_true",
        help="keep the numbers of a picture with a colour profile (no conversion to sRGB)")
    add("-v", "--verbose", action="store_true", help="a line for each file done")
    add("-r", "--recursive", action="store_true",
        help="take the pictures in directories given (this machine walks them)")
    add("--overwrite", action="store_true",
        help="write outputs that are complete and newer than their input again")
    add("--progress", metavar="N", default="100",
        help="off a terminal, a progress line every N files (0: none; default 100)")
    add("--scheduler", metavar="tls://HOST:PORT",
        help="a running cluster's scheduler; without it a local cluster runs")
    add("--tls-ca-file", metavar="FILE", help="the cluster's certificate authority")
    add("--tls-cert", metavar="FILE", help="this client's certificate")
    add("--tls-key", metavar="FILE", help="this client's private key")
    add("-j", "--jobs", metavar="N",
        help="worker processes of the local cluster (default: one per core)")
    if job == "thumb":
        add("-W", "--width", metavar="N", help="output width, or a factor with --mode scale")
        add("-H", "--height", metavar="N", help="output height, or a factor with --mode scale")
        add("-m", "--mode", metavar="MODE", help="exact, width, height or scale")
        add("--fit", metavar="WxH", help="the largest size that fits inside W x H")
        add("--no-enlarge", action="store_true", help="never larger than the picture")
    elif job == "crop":
        add("-x", "--left", metavar="X", default="0", help="left edge in pixels (default 0)")
        add("-y", "--top", metavar="Y", default="0", help="top edge in pixels (default 0)")
        add("-W", "--width", metavar="N", help="width of the rectangle and of the output")
        add("-H", "--height", metavar="N", help="height of the rectangle and of the output")
    elif job == "rotate":
        add("-a", "--angle", metavar="DEG", help="whole degrees, clockwise (required)")
        add("-b", "--background", metavar="COLOUR", default="#FFFFFF",
            help="#rgb, #rrggbb or a name (default #FFFFFF)")
        add("-k", "--keep-size", action="store_true", help="keep the picture's size")
    elif job == "text":
        add("-t", "--text", metavar="TEXT", help="the text to stamp (required); the other "
            "options as tavrine text --help gives them")
        add("-x", "--x", metavar="X")
        add("-y", "--y", metavar="Y")
        add("-c", "--color", metavar="COLOUR")
        add("--opacity", metavar="P")
        add("-f", "--font", metavar="FACE")
        add("-s", "--size", metavar="N")
        add("--width", metavar="N")
        add("--rotate", metavar="DEG")
        for name in _TEXT_SWITCHES:
            add("--" + name, action="store_true")
        add("--outline", metavar="COLOUR")
        add("--outline-width", metavar="N")
        add("--shade", metavar="COLOUR")
        add("--shade-opacity", metavar="P")
        add("--shade-angle", metavar="DEG")
        add("--shade-distance", metavar="N")
        add("--shade-blur", metavar="N")
    elif job == "mark":
        p.epilog = ("--mark FILE [--x X] [--y Y] [--key COLOUR|none] [--opacity P], repeated "
                    "for several marks, as tavrine mark takes them.")
    return p


class _Progress:
    """One line on a terminal, rewritten; otherwise a line every N files."""

    def __init__(self, job, every, stream=sys.stderr):
        self.job, self.every, self.stream = job, every, stream
        self.tty = stream.isatty()
        self.shown = False

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.shown = False

    def __call__(self, done, total, failed):
        text = "tavrine %s: %d/%d files%s" % (
            self.job, done, total, ", %d failed" % failed if failed else "")
        if self.tty:
            self.clear()
            self.stream.write(text)
            self.shown = True
        elif self.every and (done % self.every == 0 or done == total):
            self.stream.write(text + "\n")
        self.stream.flush()

    def end(self):
        if self.shown:
            self.stream.write("\n")
            self.shown = False


def cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def local_cluster(workers, security=None, **options):
    """(cluster, security): workers single-threaded processes on this machine and the
    credentials to reach them (a certificate made for it unless security gives one); options
    go to LocalCluster. Sets this process's Dask configuration for it. Its scheduler runs what any peer sends it, so peers prove
    themselves with a certificate made for this cluster, everything listens on 127.0.0.1
    only, and the scheduler's web pages show only its health."""
    import dask
    from distributed import LocalCluster
    from distributed.security import Security
    dask.config.set({"distributed.scheduler.allowed-failures": ALLOWED_FAILURES,
                     # a dying worker counts against every task it holds: one each, so a
                     # picture that kills workers uses up no other input's tries
                     "distributed.scheduler.worker-saturation": WORKER_SATURATION,
                     # a result asked for as its worker died is sought there this long;
                     # ample on loopback
                     "distributed.comm.timeouts.connect": "5s",
                     # a restart may take longer than the default 15 s on a loaded machine
                     "distributed.deploy.lost-worker-timeout": LOST_WORKER_TIMEOUT,
                     "distributed.scheduler.http.routes": ["distributed.http.health"]})
    security = security or Security.temporary()
    # Their web servers would listen on every interface, whatever the host: loopback only.
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", protocol="tls://", security=security,
                           scheduler_kwargs={"dashboard": False,
                                             "dashboard_address": "127.0.0.1:0"},
                           worker_dashboard_address="127.0.0.1:0",
                           silence_logs=logging.ERROR, **options)
    return cluster, security


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if not argv or argv[0] in ("-h", "--help"):
        print("usage: python3 -m tavrine.batch JOB INPUT... -o OUTDIR [options]\n"
              "JOB: %s; 'python3 -m tavrine.batch JOB --help' lists its options."
              % ", ".join(FUNCTIONS))
        return 0 if argv else 2
    job, args = argv[0], argv[1:]
    if job not in FUNCTIONS:
        print("tavrine.batch: unknown job '%s'; one of %s" % (job, ", ".join(FUNCTIONS)),
              file=sys.stderr)
        return 2
    name = "tavrine " + job
    try:
        marks, args = _take_marks(args) if job == "mark" else ([], args)
        parser = _parser(job)
        a = parser.parse_intermixed_args(args)  # inputs and options in any order
        options = {"thumb": _thumb_options, "crop": _crop_options, "rotate": _rotate_options,
                   "text": _text_options}[job](a) if job != "mark" else _mark_options(a, marks)
        options["auto_orient"] = not a.no_auto_orient
        options["keep_colours"] = a.keep_colours
        if a.quality is not None:
            options["quality"] = _int("--quality", a.quality)
            if not 1 <= options["quality"] <= 100:
                raise UsageError("--quality wants 1..100, not '%s'" % a.quality)
        if not a.inputs:
            raise UsageError("no input files")
        if "-" in a.inputs or a.output == "-":
            raise UsageError("'-' (standard input or output) is not for a cluster")
        if not a.output:
            raise UsageError("no output directory given (-o OUTDIR)")
        if os.path.exists(a.output) and not os.path.isdir(a.output):
            raise UsageError("'%s' is a file; the output is a directory" % a.output)
        every = _int("--progress", a.progress)
        workers = None
        if a.jobs is not None:
            if a.scheduler:
                raise UsageError("-j sets the local cluster's workers; not with --scheduler")
            workers = _int("--jobs", a.jobs)
            if workers < 1:
                raise UsageError("--jobs must be at least 1")
    except UsageError as e:
        print("%s: %s (try python3 -m tavrine.batch %s --help)" % (name, e, job),
              file=sys.stderr)
        return 2

    from distributed import Client
    from distributed.security import Security
    show = _Progress(job, every)
    cluster = None
    try:
        if a.scheduler:
            security = None
            if a.tls_ca_file or a.tls_cert or a.tls_key:
                security = Security(tls_ca_file=a.tls_ca_file, tls_client_cert=a.tls_cert,
                                    tls_client_key=a.tls_key, require_encryption=True)
            try:
                client = Client(a.scheduler, security=security, timeout=30)
            except Exception as e:
                print("%s: cannot reach the scheduler '%s': %s" % (name, a.scheduler, e),
                      file=sys.stderr)
                return 1
        else:
            cluster, security = local_cluster(workers or cores())
            client = Client(cluster, security=security)
        with client:
            def report(src, status, detail):
                if status == "failed":
                    show.clear()
                    print("%s: %s: %s" % (name, src, detail), file=sys.stderr)
                elif a.verbose:
                    show.clear()
                    print("%s: %s -> %s%s" % (name, src, detail, " (current)" if
                                              status == "skipped" else ""), file=sys.stderr)

            result = run(client, job, a.inputs, a.output, overwrite=a.overwrite,
                         recursive=a.recursive, progress=show, report=report, **options)
    except OSError as e:
        show.clear()
        print("%s: %s" % (name, error_cause(e)), file=sys.stderr)
        return 1
    finally:
        if cluster is not None:
            cluster.close()
    show.end()
    return 1 if result.failed else 0


if __name__ == "__main__":
    from tavrine import batch as _batch  # tasks refer to the module by its name, not __main__
    sys.exit(_batch.main())
