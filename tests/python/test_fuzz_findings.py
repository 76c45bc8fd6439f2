"""Inputs that the fuzz harnesses found, each run through the command as an upload would be:
refused with a clear message, without the work the file tries to provoke."""
import os
import shutil
import subprocess

import pytest

DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data",
                    "fuzz")


def run_measured(args):
    """The command's exit status, its standard error and its peak RSS in MB. Measured by
    /usr/bin/time, a small parent: a child of this interpreter would count the interpreter's
    pages it starts with."""
    p = subprocess.run(["/usr/bin/time", "-f", "peak %M"] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, errors="replace")
    err, _, peak = p.stderr.rstrip("\n").rpartition("\n")
    assert peak.startswith("peak "), p.stderr
    status = p.returncode
    if status and err.endswith("Command exited with non-zero status %d" % status):
        err = err.rpartition("\n")[0]
    return status, err, int(peak.split()[1]) / 1024


@pytest.mark.skipif(not shutil.which("time", path="/usr/bin"), reason="/usr/bin/time missing")
@pytest.mark.parametrize("name, cause", [
    # 516 bytes: a grid image whose item says 16 x 16 and whose grid header says 24943 x 27920;
    # libheif made the 2 GB canvas before the size could be compared.
    ("heif_grid_canvas_larger.heic", "the grid claims 24943 x 27920 behind a picture of 16 x 16"),
    # 516 bytes: a grid item of 31232 x 16, whose long side let its header's 28009 x 26161
    # through libheif's bound on each side (a 733 MB canvas).
    ("heif_grid_long_thin.heic", "the grid claims 28009 x 26161 behind a picture of 31232 x 16"),
    # The same behind 31232 x 3, its item table declaring extent indexes that libheif does not
    # read: the table is read as libheif reads it too.
    ("heif_grid_index_ignored.heic", "the grid claims 28009 x 26162 behind a picture of 31232 x 3"),
    # An identity-derived picture made of an item of no picture type: libheif 1.15 aborted the
    # process on an assertion.
    ("heif_iden_of_non_picture.heic", "a derived picture is made of an item that is not a picture"),
])
def test_found_input_is_refused_cheaply(cli, tmp_path, name, cause):
    out = tmp_path / "out.jpg"
    rc, err, peak = run_measured([cli, "thumb", os.path.join(DATA, name), "-o", str(out),
                                  "--width", "10"])
    assert rc == 1 and name in err and cause in err, err
    assert not out.exists()
    assert peak < 300, peak
