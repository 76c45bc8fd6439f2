"""tavrine thumb and tavrine crop: single files, batches, workers, errors and exit status."""
import subprocess

import pytest

from picture_fixtures import decode, write_jpeg


def run(cli, *args):
    p = subprocess.run([cli, *map(str, args)], capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


@pytest.fixture
def pictures(tmp_path):
    for i, size in enumerate([(640, 480), (300, 400), (1000, 750)]):
        write_jpeg(tmp_path / ("p%d.jpg" % i), *size)
    return [tmp_path / ("p%d.jpg" % i) for i in range(3)]


@pytest.mark.parametrize("sub", ["thumb", "crop", "download"])
def test_help(cli, sub):
    rc, out, _ = run(cli, sub, "--help")
    assert rc == 0 and out.startswith("usage: tavrine %s" % sub) and "--output" in out
    # one URL, one file: no workers and no output directory on offer
    assert ("--jobs" in out) == ("for many" in out) == (sub != "download")
    # and it makes no picture: no orientation or colour switches either
    assert ("--no-auto-orient" in out) == ("--keep-colours" in out) == (sub != "download")


@pytest.mark.parametrize("options,size", [
    ([], (200, 150)),
    (["--width", 100], (100, 75)),
    (["--height", 60], (80, 60)),
    (["-W", 50, "-H", 20], (50, 20)),
    (["--mode", "scale", "--width", 0.25], (160, 120)),
    (["--mode=exact", "--width=33", "--height=44", "-q", 90], (33, 44)),
])
def test_thumb_of_one_file(cli, tmp_path, pictures, options, size):
    out = tmp_path / "t.jpg"
    rc, _, err = run(cli, "thumb", pictures[0], "-o", out, *options)
    assert rc == 0, err
    assert decode(out).shape[1::-1] == size


def test_crop_of_one_file(cli, tmp_path, pictures):
    out = tmp_path / "c.jpg"
    rc, _, err = run(cli, "crop", pictures[0], "-o", out, "-x", 10, "-y", 20, "-W", 100, "-H", 50)
    assert rc == 0, err
    assert decode(out).shape[:2] == (50, 100)


@pytest.mark.threads
@pytest.mark.parametrize("jobs", [1, 3])
def test_a_batch_writes_what_it_can_and_names_what_failed(cli, tmp_path, pictures, jobs):
    (tmp_path / "bad.jpg").write_text("not a picture")
    inputs = pictures + [tmp_path / "bad.jpg", tmp_path / "missing.jpg"]
    outdir = tmp_path / "out" / "thumbs"
    rc, _, err = run(cli, "thumb", *inputs, "-o", str(outdir) + "/", "-j", jobs, "--width", 64)
    assert rc == 1
    lines = err.strip().splitlines()
    assert len(lines) == 2
    assert any(str(tmp_path / "bad.jpg") in l for l in lines)
    assert any(str(tmp_path / "missing.jpg") in l for l in lines)
    assert sorted(p.name for p in outdir.iterdir()) == ["p0.jpg", "p1.jpg", "p2.jpg"]
    assert decode(outdir / "p1.jpg").shape[:2] == (85, 64)


def test_two_inputs_with_one_output_name(cli, tmp_path, pictures):
    (tmp_path / "b").mkdir()
    other = tmp_path / "b" / "p0.jpg"
    write_jpeg(other, 20, 20)
    rc, _, err = run(cli, "crop", pictures[0], other, "-o", str(tmp_path / "o") + "/", "-W", 8, "-H", 8)
    assert rc == 1 and str(other) in err and "p0.jpg" in err
    assert [p.name for p in (tmp_path / "o").iterdir()] == ["p0.jpg"]


@pytest.mark.threads
@pytest.mark.parametrize("jobs", [1, 2])
def test_outputs_in_the_inputs_folder_never_replace_an_input(cli, tmp_path, jobs):
    write_jpeg(tmp_path / "a.png", 40, 30)      # a JPEG by content; its output name is a.jpg
    write_jpeg(tmp_path / "a.jpg", 640, 480)
    write_jpeg(tmp_path / "b.jpg", 300, 400)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    inputs = [tmp_path / "a.png", tmp_path / "a.jpg", tmp_path / "b.jpg"]
    rc, _, err = run(cli, "thumb", *inputs, "-o", tmp_path, "-j", jobs, "--width", 16)
    assert rc == 1 and len(err.strip().splitlines()) == 3
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


@pytest.mark.parametrize("args", [
    ["thumb", "IN"],                                 # no output
    ["thumb", "-o", "x.jpg"],                        # no input
    ["thumb", "IN", "-o", "x.jpg", "--mode", "fit"],
    ["thumb", "IN", "-o", "x.jpg", "--mode", "height"],  # no height to keep
    ["thumb", "IN", "-o", "x.jpg", "--width", "ten"],
    ["thumb", "IN", "-o", "x.jpg", "--bogus"],
    ["thumb", "IN", "-o", "x.jpg", "-j", "0"],
    ["thumb", "IN", "-o", "x.jpg", "-q", "0"],     # outside 1..100 the encoder would
    ["crop", "IN", "-o", "x.jpg", "-W", "5", "-H", "5", "--quality=101"],  # use its default
    ["crop", "IN", "-o", "x.jpg", "--width", "5"],   # no height
])
def test_usage_errors(cli, tmp_path, pictures, args):
    args = [str(pictures[0]) if a == "IN" else a for a in args]
    rc, _, err = run(cli, *args)
    assert rc == 2 and err.startswith("tavrine %s: " % args[0])
    assert not (tmp_path / "x.jpg").exists()


def test_several_inputs_onto_a_file_is_a_usage_error(cli, tmp_path, pictures):
    target = tmp_path / "one.jpg"
    target.write_bytes(b"keep")
    rc, _, err = run(cli, "thumb", pictures[0], pictures[0], "-o", target)
    assert rc == 2 and "output directory" in err
    assert target.read_bytes() == b"keep"
