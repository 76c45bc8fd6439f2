"""The command's inputs and outputs: standard input and output, directories with -r, output
names, --fit and --no-enlarge, -v, colours as text, orientation and the cause of a failure."""
import io
import subprocess

import pytest
from PIL import Image

from picture_fixtures import decode, write_jpeg


def run(cli, *args, stdin=None):
    p = subprocess.run([cli, *map(str, args)], input=stdin, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode()


@pytest.fixture
def photo(tmp_path):
    write_jpeg(tmp_path / "photo.jpg", 320, 240)
    return tmp_path / "photo.jpg"


def test_standard_input_to_standard_output(cli, photo):
    rc, out, err = run(cli, "thumb", "-", "-o", "-", "--width", 80, stdin=photo.read_bytes())
    assert rc == 0, err
    assert decode(out).shape[1::-1] == (80, 60)
    rc, out, err = run(cli, "crop", "-", "-o", "-", "-W", 10, "-H", 20, stdin=b"not a picture")
    assert rc == 1 and out == b"" and "standard input" in err
    rc, _, err = run(cli, "thumb", "-", "-o", str(photo.parent / "dir") + "/",
                     stdin=photo.read_bytes())
    assert rc == 2 and "standard input" in err and not (photo.parent / "dir").exists()


def test_standard_input_is_bounded_by_the_input_limit(cli, tmp_path, photo):
    small = photo.stat().st_size - 1
    for args in (["thumb", "-", "-o", "-"], ["info", "-"]):
        rc, out, err = run(cli, *args, "--limit-input-bytes", small, stdin=photo.read_bytes())
        assert rc == 1 and out == b"" and "input limit of %d bytes" % small in err, err
    # Past the default of 256 MiB once the limit is lifted: the bytes are read and judged.
    zeros = tmp_path / "zeros"
    with open(zeros, "wb") as f:
        f.truncate((256 << 20) + 1)  # sparse: no disk is written
    for args in (["thumb", "-", "-o", "-"], ["info", "-"]):
        with open(zeros, "rb") as stdin:
            p = subprocess.run([cli, *args, "--limit-input-bytes", "0"], stdin=stdin,
                               capture_output=True, timeout=120)
        err = p.stderr.decode()
        assert p.returncode == 1 and "standard input" in err and "unknown format" in err, err


def test_output_names_and_directories(cli, tmp_path, photo):
    rc, _, err = run(cli, "thumb", photo, "-o", tmp_path / "t.png")
    assert rc == 2 and "JPEG" in err and ".jpg" in err
    assert not (tmp_path / "t.png").exists()
    for name in ("t.JPG", "t.jpeg"):
        assert run(cli, "thumb", photo, "-o", tmp_path / name)[0] == 0

    rc, _, err = run(cli, "thumb", photo, photo, "-o", tmp_path / "new")
    assert rc == 2 and "does not exist" in err and not (tmp_path / "new").exists()
    rc, _, err = run(cli, "thumb", photo, "-o", str(tmp_path / "made") + "/")
    assert rc == 0 and (tmp_path / "made" / "photo.jpg").exists()

    rc, _, err = run(cli, "thumb", photo, "-", "-o", str(tmp_path / "made") + "/")
    assert rc == 2 and "only input" in err
    rc, _, err = run(cli, "thumb", photo, photo, "-o", "-")
    assert rc == 2 and "standard output" in err


def test_directories_are_walked_with_r(cli, tmp_path):
    tree = tmp_path / "tree"
    (tree / "a" / "b").mkdir(parents=True)
    write_jpeg(tree / "top.jpg", 64, 48)
    write_jpeg(tree / "a" / "one.jpg", 64, 48)
    Image.new("RGB", (40, 30), (9, 99, 199)).save(tree / "a" / "b" / "two.PNG")
    (tree / "notes.txt").write_text("not a picture, not taken")

    rc, _, err = run(cli, "thumb", tree, "-o", str(tmp_path / "x") + "/", "--width", 16)
    assert rc == 1 and "-r" in err
    rc, _, err = run(cli, "thumb", "-r", tree, "-o", tmp_path / "out", "--width", 16, "-v")
    assert rc == 0, err
    written = sorted(p.relative_to(tmp_path / "out").as_posix()
                     for p in (tmp_path / "out").rglob("*.jpg"))
    assert written == ["a/b/two.jpg", "a/one.jpg", "top.jpg"]
    assert len([l for l in err.splitlines() if " -> " in l]) == 3  # -v: one line a file


def test_fit_inside_and_never_enlarge(cli, tmp_path, photo):
    for args, size in [(["--fit", "100x100"], (100, 75)),
                       (["--fit", "1000x90"], (120, 90)),
                       (["--fit", "1000x1000", "--no-enlarge"], (320, 240)),
                       (["--width", 640, "--no-enlarge"], (320, 240)),
                       (["--width", 160, "--no-enlarge"], (160, 120))]:
        out = tmp_path / "f.jpg"
        rc, _, err = run(cli, "thumb", photo, "-o", out, *args)
        assert rc == 0, (args, err)
        assert decode(out).shape[1::-1] == size, args
    for bad in (["--fit", "100"], ["--fit", "0x5"], ["--fit", "10x10", "--width", 5]):
        assert run(cli, "thumb", photo, "-o", tmp_path / "f.jpg", *bad)[0] == 2, bad


@pytest.mark.parametrize("colour,rgb", [("#f00", (255, 0, 0)), ("navy", (0, 0, 128)),
                                        ("#00ff00", (0, 255, 0)), ("LightGray", (211, 211, 211))])
def test_colours_as_short_hex_and_names(cli, tmp_path, photo, colour, rgb):
    out = tmp_path / "r.jpg"
    rc, _, err = run(cli, "rotate", photo, "-o", out, "--angle", 45, "--background", colour)
    assert rc == 0, err
    corner = decode(out)[2, 2]
    assert max(abs(int(a) - b) for a, b in zip(corner, rgb)) <= 6


def test_orientation_is_applied_unless_switched_off(cli, tmp_path):
    exif = Image.Exif()
    exif[0x0112] = 6  # stored on its side
    Image.new("RGB", (64, 40), (90, 90, 90)).save(tmp_path / "phone.jpg", exif=exif.tobytes())
    out = tmp_path / "t.jpg"
    assert run(cli, "thumb", tmp_path / "phone.jpg", "-o", out, "--width", 20)[0] == 0
    assert decode(out).shape[1::-1] == (20, 32)
    assert run(cli, "thumb", tmp_path / "phone.jpg", "-o", out, "--width", 20,
               "--no-auto-orient")[0] == 0
    assert decode(out).shape[1::-1] == (20, 12)


def test_the_cause_follows_the_file_name(cli, tmp_path):
    (tmp_path / "text.jpg").write_text("hello")
    rc, _, err = run(cli, "thumb", tmp_path / "text.jpg", tmp_path / "gone.jpg", "-o",
                     str(tmp_path / "o") + "/")
    assert rc == 1
    lines = sorted(err.splitlines())
    assert lines[0].startswith("tavrine thumb: %s: " % (tmp_path / "gone.jpg"))
    assert "No such file" in lines[0]
    assert lines[1].startswith("tavrine thumb: %s: unknown format" % (tmp_path / "text.jpg"))
    assert "装载文件失败" in lines[1]  # the component's own text after the cause


def test_info_reads_the_header_and_names_the_orientation(cli, tmp_path):
    exif = Image.Exif()
    exif[0x0112] = 8
    Image.new("RGB", (64, 40), (90, 90, 90)).save(tmp_path / "p.png", exif=exif.tobytes())
    rc, out, err = run(cli, "info", tmp_path / "p.png")
    assert rc == 0, err
    assert out.decode() == "%s: PNG 64x40, 24 bits per pixel, 8 bits per sample, orientation 8\n" % (
        tmp_path / "p.png")
    rc, out, err = run(cli, "info", "-", stdin=(tmp_path / "p.png").read_bytes())
    assert (rc, out.decode()) == (0, "standard input: PNG 64x40, 24 bits per pixel, 8 bits per "
                                     "sample, orientation 8\n"), err
    with open("/dev/full", "wb") as full:  # lines that cannot be written are a failure
        p = subprocess.run([cli, "info", tmp_path / "p.png"], stdout=full, stderr=subprocess.PIPE,
                           timeout=60)
    assert p.returncode == 1 and b"cannot write standard output" in p.stderr


def test_a_refused_size_claim_says_why(cli, tmp_path):
    import struct
    import zlib

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    huge = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 65500, 65500, 8, 2, 0,
                                                              0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(100))) + chunk(b"IEND", b""))
    (tmp_path / "huge.png").write_bytes(huge)
    rc, _, err = run(cli, "thumb", tmp_path / "huge.png", "-o", tmp_path / "t.jpg")
    assert rc == 1 and "65500 x 65500" in err and "limit" in err
    assert not (tmp_path / "t.jpg").exists()
