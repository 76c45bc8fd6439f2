"""tavrine.batch on a local Dask cluster of 3 worker processes: the same bytes as the command,
workers killed in the middle of a run, re-runs, and failures with their cause."""
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import psutil
import pytest
from PIL import Image

distributed = pytest.importorskip("distributed")
from distributed import Client  # noqa: E402
from distributed.security import Security  # noqa: E402

import tavrine  # noqa: E402
import tavrine.batch as batch  # noqa: E402

WORKERS = 3
WAIT = 60  # seconds: the bound of every wait on the cluster
RESTART = 2 * WAIT  # all workers starting at once take longest on a loaded machine


def photo(width, height, seed, grey=False):
    """Something like a photograph: smooth light, edges, and sensor-like noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    base = np.stack([
        120 + 80 * np.sin(x / (37 + seed) + y / 91),
        110 + 70 * np.cos(y / (53 + seed) - x / 140),
        100 + 60 * np.sin((x + y) / (71 + 3 * seed)),
    ], axis=-1)
    for _ in range(6):  # a few hard-edged shapes
        cx, cy, r = rng.integers(0, width), rng.integers(0, height), rng.integers(20, 200)
        base[(x - cx) ** 2 + (y - cy) ** 2 < r * r] = rng.integers(0, 255, 3)
    base += rng.normal(0, 6, base.shape)
    pixels = np.clip(base, 0, 255).astype(np.uint8)
    im = Image.fromarray(pixels)
    return im.convert("L") if grey else im


# Marked as a whole: all but the usage errors run a Dask cluster.
pytestmark = pytest.mark.cluster


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    """50 input files: a folder of photographs named by TAVRINE_BATCH_PHOTOS, or a few made
    here, used again under other names."""
    folder = tmp_path_factory.mktemp("photos")
    given = os.environ.get("TAVRINE_BATCH_PHOTOS")
    if given and os.path.isdir(given):
        sources = sorted(os.path.join(given, n) for n in os.listdir(given)
                         if n.lower().endswith((".jpg", ".jpeg")))[:50]
    else:
        sources = []
        for i, (w, h, grey) in enumerate([(1200, 900, False), (900, 1200, False),
                                          (1000, 1000, True), (1600, 900, False),
                                          (640, 480, False)]):
            p = folder / ("made%d.jpg" % i)
            photo(w, h, i, grey).save(p, "JPEG", quality=90)
            sources.append(str(p))
    paths = []
    for i in range(50):
        p = folder / ("photo%02d.jpg" % i)
        shutil.copyfile(sources[i % len(sources)], p)
        paths.append(str(p))
    return paths


PEER = []  # the options that take the command line to the test cluster


@pytest.fixture(scope="module")
def oriented(tmp_path_factory):
    """A photograph stored on its side with the orientation tag that turns it upright."""
    path = tmp_path_factory.mktemp("oriented") / "sideways.jpg"
    exif = Image.Exif()
    exif[0x0112] = 6
    photo(480, 320, 7).save(path, "JPEG", quality=90, exif=exif)
    return str(path)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    """The local cluster of the command line: 127.0.0.1, and a certificate for its peers
    (made by openssl: the sanitizer build's leak check would count what the cryptography
    module keeps for its life)."""
    folder = tmp_path_factory.mktemp("cluster")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=dask-internal", "-keyout", folder / "key.pem",
                    "-out", folder / "cert.pem"], check=True, capture_output=True, timeout=WAIT)
    cert, key = str(folder / "cert.pem"), str(folder / "key.pem")
    security = Security(tls_ca_file=cert, tls_client_cert=cert, tls_client_key=key,
                        tls_scheduler_cert=cert, tls_scheduler_key=key, tls_worker_cert=cert,
                        tls_worker_key=key, require_encryption=True)
    cluster, security = batch.local_cluster(WORKERS, security=security,
                                            local_directory=str(folder))
    with cluster, Client(cluster, security=security, timeout=WAIT) as c:
        c.wait_for_workers(WORKERS, timeout=WAIT)
        PEER[:] = ["--scheduler", cluster.scheduler_address, "--tls-ca-file", cert,
                   "--tls-cert", cert, "--tls-key", key]
        yield c


def worker_pids(client):
    return client.run(os.getpid)


def wait_for_workers(client, n):
    deadline = time.monotonic() + WAIT
    while len(client.scheduler_info()["workers"]) < n:
        assert time.monotonic() < deadline, "the nannies did not bring the workers back"
        time.sleep(0.1)


def command(cli, *args):
    p = subprocess.run([cli, *map(str, args)], capture_output=True, text=True, timeout=WAIT)
    return p.returncode, p.stderr


def batch_command(*args):
    p = subprocess.run([sys.executable, "-m", "tavrine.batch", *map(str, args)],
                       capture_output=True, text=True, timeout=2 * WAIT)
    return p.returncode, p.stderr


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".part-" in n]


def assert_same_files(a, b, names):
    for n in names:
        with open(os.path.join(a, n), "rb") as fa, open(os.path.join(b, n), "rb") as fb:
            assert fa.read() == fb.read(), n


def outputs(paths):
    return [os.path.basename(p) for p in paths]


def test_fifty_photos_on_three_workers_match_the_command(cli, client, photos, tmp_path):
    rc, err = command(cli, "thumb", *photos, "-o", "%s/" % (tmp_path / "command"), "-j", 2)
    assert rc == 0, err
    # inputs on both sides of the options, as the command takes them
    rc, err = batch_command("thumb", *photos[:25], "-o", tmp_path / "cluster", *photos[25:],
                            *PEER)
    assert rc == 0, err
    assert sorted(os.listdir(tmp_path / "cluster")) == sorted(outputs(photos))
    assert_same_files(tmp_path / "command", tmp_path / "cluster", outputs(photos))


# Each job with the command's own options: the batch maps them onto the one-call functions.
JOBS = [
    ("thumb", ["--height", 90]),
    ("thumb", ["--mode", "scale", "--width", 0.3]),
    ("thumb", ["-W", 64, "-H", 48, "-q", 70]),
    ("thumb", ["--fit", "150x100", "--no-enlarge"]),
    ("thumb", ["--width", 120, "--no-auto-orient", "--keep-colours"]),
    ("crop", ["-x", 10, "-y", 5, "-W", 100, "-H", 80]),
    ("crop", ["--left", -20, "--top", 700, "--width", 64, "--height", 300]),
    ("rotate", ["--angle", 30, "-b", "#102030"]),
    ("rotate", ["--angle", 45, "-b", "navy"]),
    ("rotate", ["-a", -90, "--keep-size", "--quality", 60]),
    ("text", ["--text", "Tavrine 试验", "--x", 20, "--y", 30, "--color", "#F80",
              "--opacity", 70, "--size", 8, "--bold", "--shade-distance", 3]),
    ("mark", ["--mark", "MARK", "--x", 15, "--y", 25, "--opacity", 60,
              "--mark", "MARK", "--x", -10, "--key", "white"]),
]


@pytest.mark.parametrize("job,options", JOBS, ids=[" ".join(map(str, j[1]))[:40] for j in JOBS])
def test_each_job_writes_what_the_command_writes(cli, client, photos, oriented, tmp_path, job,
                                                options):
    if job == "mark":
        mark = tmp_path / "mark.png"
        photo(120, 80, 9).save(mark)
        options = [mark if o == "MARK" else o for o in options]
    inputs = photos[:5] + [oriented]
    rc, err = command(cli, job, *inputs, "-o", "%s/" % (tmp_path / "command"), *options)
    assert rc == 0, err
    rc, err = batch_command(job, *inputs, "-o", tmp_path / "cluster", *options, *PEER)
    assert rc == 0, err
    assert_same_files(tmp_path / "command", tmp_path / "cluster", outputs(inputs))


class SlowJobs:
    """A worker plugin: each thumbnail takes a while longer, so that a run lasts longer than
    the client takes to follow it (a sanitizer build slows this process most)."""
    name = "slow-jobs"

    def setup(self, worker):
        original = tavrine.thumbnail

        def thumbnail(*args, **kwargs):
            time.sleep(0.03)
            return original(*args, **kwargs)

        tavrine.thumbnail = thumbnail


def test_a_worker_killed_in_the_middle_of_a_run(cli, client, photos, tmp_path):
    rc, err = command(cli, "thumb", *photos, "-o", "%s/" % (tmp_path / "command"), "-j", 2)
    assert rc == 0, err
    pids = worker_pids(client)
    killed = []

    def progress(done, total, failed):
        if done >= 10 and not killed:  # some forty tasks left: a worker in the middle of one
            busy = [a for a, keys in client.processing().items() if keys and a in pids]
            if busy:
                killed.append(pids[busy[0]])
                os.kill(pids[busy[0]], signal.SIGKILL)

    out = tmp_path / "cluster"
    client.register_worker_plugin(SlowJobs())
    try:
        result = batch.run(client, "thumb", photos, out, width=200.0, progress=progress,
                           timeout=WAIT)
    finally:
        client.unregister_worker_plugin(SlowJobs.name)
        wait_for_workers(client, WORKERS)
        client.restart(timeout=RESTART)
    assert killed and not result.failed
    # A try that wrote its output and died before it reported leaves a retry that finds it done.
    assert sorted(result.written + result.skipped) == sorted(
        (p, os.path.join(out, os.path.basename(p))) for p in photos)
    assert leftovers(out) == []
    assert all(batch.complete_jpeg(out / n) for n in outputs(photos))
    assert_same_files(tmp_path / "command", out, outputs(photos))
    assert killed[0] not in worker_pids(client).values()


class DieWhileWriting:
    """A worker plugin: the first try at one output writes half of it beside it, as the
    library names its temporary files, and ends its process."""
    name = "die-while-writing"

    def __init__(self, output, marker):
        self.output, self.marker = output, marker

    def setup(self, worker):
        original = tavrine.thumbnail
        plugin = self

        def thumbnail(src, *args, output=None, **kwargs):
            if (output and os.path.basename(output) == plugin.output
                    and not os.path.exists(plugin.marker)):
                open(plugin.marker, "w").close()
                data = original(src, *args, **kwargs)
                folder, base = os.path.split(output)
                with open(os.path.join(folder, "." + base + ".part-%d-0-0" % os.getpid()),
                          "wb") as f:
                    f.write(data[:len(data) // 2])
                os._exit(1)
            return original(src, *args, output=output, **kwargs)

        tavrine.thumbnail = thumbnail


def test_a_worker_that_dies_while_writing_leaves_no_partial_file(cli, client, photos,
                                                                 tmp_path):
    inputs = photos[:8]
    rc, err = command(cli, "thumb", *inputs, "-o", "%s/" % (tmp_path / "command"))
    assert rc == 0, err
    marker = tmp_path / "died"
    client.register_worker_plugin(DieWhileWriting("photo05.jpg", str(marker)))
    try:
        result = batch.run(client, "thumb", inputs, tmp_path / "out", timeout=WAIT)
    finally:
        client.unregister_worker_plugin(DieWhileWriting.name)
        wait_for_workers(client, WORKERS)
        client.restart(timeout=RESTART)
    assert marker.exists() and not result.failed
    assert len(result.written + result.skipped) == 8 and leftovers(tmp_path / "out") == []
    assert_same_files(tmp_path / "command", tmp_path / "out", outputs(inputs))


class KillOnInput:
    """A worker plugin: the job on one input ends its worker's process, on every try; the
    others take `seconds` longer."""
    name = "kill-on-input"

    def __init__(self, path, seconds=0):
        self.path, self.seconds = path, seconds

    def setup(self, worker):
        original = tavrine.thumbnail
        path, seconds = self.path, self.seconds

        def thumbnail(src, *args, **kwargs):
            if src == path:
                os._exit(1)
            time.sleep(seconds)
            return original(src, *args, **kwargs)

        tavrine.thumbnail = thumbnail


def test_a_task_that_kills_every_worker_it_meets_fails_after_three_retries(client, photos,
                                                                          tmp_path):
    poison = photos[3]
    client.register_worker_plugin(KillOnInput(poison))
    try:
        result = batch.run(client, "thumb", photos[:8], tmp_path, width=120.0, timeout=WAIT)
    finally:
        client.unregister_worker_plugin(KillOnInput.name)
        wait_for_workers(client, WORKERS)
        client.restart(timeout=RESTART)  # the plugin's patch goes with the processes
    assert result.failed == [(poison, "lost with its worker 4 times; not written")]
    assert len(result.written + result.skipped) == 7
    assert not os.path.exists(tmp_path / "photo03.jpg") and leftovers(tmp_path) == []


def deaths_counted(client):
    """How often the scheduler has counted a task of the batch as lost with its worker."""
    def count(dask_scheduler):
        prefix = dask_scheduler.task_prefixes.get("do_task")
        return 0 if prefix is None else prefix.suspicious
    return client.run_on_scheduler(count)


def test_a_task_that_kills_its_workers_uses_up_no_other_tasks_tries(client, photos, tmp_path):
    # The others are slow, so that every worker the poison meets has more work waiting; a
    # worker given any of it beside the task it runs would have each death counted there too.
    poison = photos[0]
    before = deaths_counted(client)
    client.register_worker_plugin(KillOnInput(poison, seconds=0.3))
    try:
        result = batch.run(client, "thumb", photos[:12], tmp_path, width=120.0, timeout=WAIT)
        counted = deaths_counted(client) - before  # a restart forgets them
    finally:
        client.unregister_worker_plugin(KillOnInput.name)
        wait_for_workers(client, WORKERS)
        client.restart(timeout=RESTART)
    assert result.failed == [(poison, "lost with its worker 4 times; not written")]
    assert len(result.written + result.skipped) == 11
    assert counted == batch.ALLOWED_FAILURES + 1


def test_a_rerun_leaves_current_outputs_and_redoes_the_rest(client, photos, tmp_path):
    inputs = photos[:6]
    out = tmp_path / "out"
    first = batch.run(client, "thumb", inputs, out, width=100.0, timeout=WAIT)
    assert len(first.written) == 6
    names = outputs(inputs)
    # An input changed since, an output cut off by a writer that died outside any run (newer
    # than its input, yet incomplete), a file that is not a JPEG, and a stale temporary file.
    later = time.time() + 5
    os.utime(inputs[0], (later, later))
    with open(out / names[1], "r+b") as f:
        f.truncate(os.path.getsize(out / names[1]) // 2)
    (out / names[2]).write_bytes(b"\xff\xd8" + b"\0" * 100 + b"\xff\xd9")
    (out / ("." + names[3] + ".part-elsewhere-1-2")).write_bytes(b"\xff\xd8")
    again = batch.run(client, "thumb", inputs, out, width=100.0, timeout=WAIT)
    assert sorted(again.written) == sorted((p, str(out / n)) for p, n in zip(inputs[:3],
                                                                            names[:3]))
    assert len(again.skipped) == 3 and not again.failed
    assert leftovers(out) == [] and all(batch.complete_jpeg(out / n) for n in names)
    forced = batch.run(client, "thumb", inputs, out, width=100.0, overwrite=True, timeout=WAIT)
    assert len(forced.written) == 6


def test_failed_inputs_each_get_a_line_with_the_cause_and_the_rest_is_written(
        cli, client, photos, tmp_path):
    folder = tmp_path / "in"
    (folder / "sub").mkdir(parents=True)
    (folder / "bad.jpg").write_text("not a picture")
    (folder / "again").mkdir()
    shutil.copyfile(photos[0], folder / "again" / "photo00.png")  # same stem as photos[0]
    shutil.copyfile(photos[1], folder / "own.jpg")
    out = tmp_path / "out"
    inputs = [photos[0], folder / "bad.jpg", folder / "missing.jpg", folder / "sub",
              folder / "again" / "photo00.png", photos[2], out / "own.jpg"]
    out.mkdir()
    shutil.copyfile(folder / "own.jpg", out / "own.jpg")  # its output would replace it
    rc, err = batch_command("thumb", *inputs, "-o", out, *PEER)
    assert rc == 1

    def failures(err):
        return sorted(l for l in err.splitlines()
                      if l.startswith("tavrine thumb: ") and " files" not in l)

    lines = failures(err)
    assert sorted(l.split(": ")[1] for l in lines) == sorted(
        [str(p) for p in inputs[1:5]] + [str(out / "own.jpg")]), err
    assert sorted(os.listdir(out)) == ["own.jpg", "photo00.jpg", "photo02.jpg"]
    with open(out / "own.jpg", "rb") as a, open(folder / "own.jpg", "rb") as b:
        assert a.read() == b.read()
    # the command words each failure the same
    rc, err = command(cli, "thumb", *inputs, "-o", out)
    assert rc == 1 and failures(err) == lines


def test_directories_walked_with_r_give_the_same_tree(cli, client, photos, tmp_path):
    tree = tmp_path / "tree"
    for i, rel in enumerate(["", "a", "a/b", "c"]):
        (tree / rel).mkdir(parents=True, exist_ok=True)
        shutil.copyfile(photos[i], tree / rel / ("p%d.jpg" % i))
    (tree / "a" / "notes.txt").write_text("not a picture, and not taken")
    rc, err = command(cli, "thumb", "-r", tree, "-o", "%s/" % (tmp_path / "command"))
    assert rc == 0, err
    rc, err = batch_command("thumb", "-r", tree, "-o", tmp_path / "cluster", *PEER)
    assert rc == 0, err
    written = sorted(os.path.relpath(os.path.join(d, n), tmp_path / "cluster")
                     for d, _, names in os.walk(tmp_path / "cluster") for n in names)
    assert written == ["a/b/p2.jpg", "a/p1.jpg", "c/p3.jpg", "p0.jpg"]
    assert_same_files(tmp_path / "command", tmp_path / "cluster", written)


def test_the_local_cluster_listens_on_loopback_only(client):
    me = psutil.Process()
    listening = {(c.laddr.ip, c.laddr.port) for p in [me] + me.children(recursive=True)
                 for c in p.connections(kind="inet") if c.status == psutil.CONN_LISTEN}
    assert len(listening) >= 1 + WORKERS and {ip for ip, _ in listening} == {"127.0.0.1"}


def test_a_peer_without_the_certificate_is_turned_away(client, photos, tmp_path):
    rc, err = batch_command("thumb", photos[0], "-o", tmp_path / "out", *PEER[:2])
    assert rc == 1 and "tavrine thumb: " in err
    assert not os.path.exists(tmp_path / "out")


def test_without_a_scheduler_a_local_cluster_runs_for_the_run(cli, photos, tmp_path):
    inputs = photos[:4]
    rc, err = command(cli, "rotate", *inputs, "-o", "%s/" % (tmp_path / "command"),
                      "--angle", 90)
    assert rc == 0, err
    rc, err = batch_command("rotate", *inputs, "-o", tmp_path / "cluster", "--angle", 90,
                            "-j", 2)
    assert rc == 0, err
    assert_same_files(tmp_path / "command", tmp_path / "cluster", outputs(inputs))


@pytest.mark.parametrize("args,message", [
    (["thumb", "a.jpg"], "no output directory"),
    (["thumb", "-o", "out"], "no input files"),
    (["thumb", "a.jpg", "-o", "out", "--mode", "wide"], "--mode must be"),
    (["thumb", "a.jpg", "-o", "out", "--mode", "height"], "--mode height needs --height"),
    (["thumb", "a.jpg", "-o", "out", "-q", "0"], "--quality wants 1..100"),
    (["crop", "a.jpg", "-o", "out", "-W", "10"], "--width and --height are needed"),
    (["rotate", "a.jpg", "-o", "out", "-a", "x"], "--angle wants a whole number"),
    (["rotate", "a.jpg", "-o", "out", "-a", "5", "-b", "reddish"], "--background wants #rgb"),
    (["thumb", "a.jpg", "-o", "out", "--fit", "100"], "--fit wants WxH"),
    (["thumb", "a.jpg", "-o", "out", "--fit", "100x50", "-W", "9"], "--fit gives the size"),
    (["thumb", "-", "-o", "out"], "not for a cluster"),
    (["text", "a.jpg", "-o", "out", "--text", "t", "--opacity", "101"], "--opacity wants"),
    (["mark", "a.jpg", "-o", "out", "--x", "3"], "give --mark FILE before it"),
    (["mark", "a.jpg", "-o", "out"], "no mark given"),
    (["blur", "a.jpg", "-o", "out"], "unknown job"),
    (["thumb", "a.jpg", "-o", "out", "-j", "2", "--scheduler", "tcp://127.0.0.1:9"],
     "not with --scheduler"),
])
def test_usage_errors_start_no_cluster(tmp_path, args, message):
    p = subprocess.run([sys.executable, "-m", "tavrine.batch", *args], capture_output=True,
                       text=True, timeout=WAIT, cwd=tmp_path)
    assert p.returncode == 2 and message in p.stderr, p.stderr
    assert not os.path.exists(tmp_path / "out")
