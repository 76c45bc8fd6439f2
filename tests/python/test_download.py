import http.server
import os
import signal
import subprocess
import socket
import threading
import time

import pytest

import tavrine

BODY = bytes(range(250))


class Handler(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Handler.seen.append((self.path, dict(self.headers)))
        if self.path == "/r250":
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            # In pieces, so the body arrives over several reads.
            for i in range(0, len(BODY), 64):
                self.wfile.write(BODY[i:i + 64])
                self.wfile.flush()
        elif self.path == "/moved":
            self.redirect("/r250")
        elif self.path.startswith("/hops/"):  # /hops/N: N more redirects, then the body
            n = int(self.path[6:])
            if n:
                self.redirect("/hops/%d" % (n - 1))
            else:
                self.send_body(BODY, length=True)
        elif self.path.startswith("/to/"):  # /to/URL: a redirect anywhere
            self.redirect(self.path[4:])
        elif self.path in ("/big", "/big-unsized"):
            self.send_body(bytes(5000), length=self.path == "/big")
        elif self.path == "/drip":
            self.send_response(200)
            self.end_headers()
            for _ in range(40):  # a byte every 0.5 s, for 20 s at most
                try:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(0.5)
        else:
            self.send_error(404)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_body(self, body, length):
        self.send_response(200)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(address):
    httpd = http.server.ThreadingHTTPServer((address, 0), Handler)
    httpd.daemon_threads = True
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield "http://%s:%d" % (address, httpd.server_address[1])
    httpd.shutdown()
    httpd.server_close()
    thread.join()


@pytest.fixture(scope="module")
def origin():
    yield from serve("127.0.0.1")


@pytest.fixture(scope="module")
def internal():
    """Another loopback address, standing in for a host inside the network."""
    yield from serve("127.0.0.2")


@pytest.fixture
def server(origin):
    Handler.seen.clear()
    return origin


def loopback_resize(**settings):
    r = tavrine.Resize()
    r.AllowPrivateHosts = True  # the test servers are on loopback addresses
    for name, value in settings.items():
        setattr(r, name, value)
    return r


def refused_url():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nothing listens there now
    return "http://127.0.0.1:%d/r250" % port


@pytest.mark.parametrize("path", ["/r250", "/moved"])
def test_resource_arrives_whole_from_the_origin(server, tmp_path, monkeypatch, path):
    monkeypatch.chdir(tmp_path)
    url = server + path
    assert loopback_resize().FileDownload(url) is True
    assert (tmp_path / "test.jpg").read_bytes() == BODY
    assert os.listdir(tmp_path) == ["test.jpg"]
    _, headers = Handler.seen[0]
    assert headers["User-Agent"] == "Tavrine"
    assert "no-cache" in headers["Cache-Control"]


@pytest.mark.parametrize("kind", ["404", "refused", "file", "ftp", "empty", "bytes"])
def test_failures_raise_and_leave_no_file(server, tmp_path, monkeypatch, kind):
    monkeypatch.chdir(tmp_path)
    url = {
        "404": server + "/missing",
        "refused": refused_url(),
        "file": "file:///etc/hostname",
        "ftp": "ftp://127.0.0.1/x",
        "empty": "",
        "bytes": b"http://127.0.0.1/",
    }[kind]
    r = loopback_resize()
    with pytest.raises(tavrine.Error) as caught:
        r.FileDownload(url)
    e = caught.value
    assert e.description
    if kind == "404":
        assert e.number == 404 and "404" in e.description
    if kind in ("file", "ftp"):
        assert Handler.seen == []
    assert os.listdir(tmp_path) == []
    assert r.ErrorInfo() == ""


def test_a_failed_download_keeps_an_earlier_file(server, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "test.jpg").write_bytes(b"earlier")
    with pytest.raises(tavrine.Error):
        loopback_resize().FileDownload(server + "/missing")
    assert os.listdir(tmp_path) == ["test.jpg"]
    assert (tmp_path / "test.jpg").read_bytes() == b"earlier"


def test_a_target_file_instead_of_test_jpg(server, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert loopback_resize().FileDownload(server + "/r250", str(tmp_path / "a.bin")) is True
    assert os.listdir(tmp_path) == ["a.bin"]
    assert (tmp_path / "a.bin").read_bytes() == BODY


def test_loopback_is_refused_by_default(server, internal, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for url in (server + "/r250", internal + "/r250",
                "http://localhost:%s/r250" % server.rsplit(":", 1)[1]):
        with pytest.raises(tavrine.Error) as caught:
            tavrine.Resize().FileDownload(url)
        assert caught.value.number == 70
        assert "loopback address" in caught.value.description
        assert "AllowPrivateHosts" in caught.value.description
    assert Handler.seen == [] and os.listdir(tmp_path) == []


def test_a_redirect_to_an_internal_host_is_followed_only_when_allowed(
        server, internal, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    url = server + "/to/" + internal + "/r250"
    assert loopback_resize().FileDownload(url) is True
    assert (tmp_path / "test.jpg").read_bytes() == BODY
    assert [p for p, _ in Handler.seen] == ["/to/" + internal + "/r250", "/r250"]


@pytest.mark.parametrize("hops,ok", [(5, True), (6, False)])
def test_at_most_five_redirects(server, tmp_path, monkeypatch, hops, ok):
    monkeypatch.chdir(tmp_path)
    r = loopback_resize()
    if ok:
        assert r.FileDownload(server + "/hops/%d" % hops) is True
        assert (tmp_path / "test.jpg").read_bytes() == BODY
    else:
        with pytest.raises(tavrine.Error) as caught:
            r.FileDownload(server + "/hops/%d" % hops)
        assert "more than 5" in caught.value.description
        assert os.listdir(tmp_path) == []
    assert len(Handler.seen) == min(hops, 5) + 1


@pytest.mark.parametrize("path", ["/big", "/big-unsized"])
@pytest.mark.parametrize("cap,ok", [(4999, False), (5000, True)])
def test_the_size_cap_with_and_without_a_length(server, tmp_path, monkeypatch, path, cap, ok):
    monkeypatch.chdir(tmp_path)
    r = loopback_resize(DownloadMaxBytes=cap)
    if ok:
        assert r.FileDownload(server + path) is True
        assert (tmp_path / "test.jpg").stat().st_size == 5000
        return
    with pytest.raises(tavrine.Error) as caught:
        r.FileDownload(server + path)
    assert caught.value.number == 57
    assert "larger than the 4999 bytes allowed" in caught.value.description
    assert os.listdir(tmp_path) == []


def test_the_overall_time_limit_ends_a_dripping_body(server, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    r = loopback_resize(DownloadTimeout=2)
    started = time.monotonic()
    with pytest.raises(tavrine.Error) as caught:
        r.FileDownload(server + "/drip")
    assert time.monotonic() - started < 10  # the drip would last 20 s
    assert caught.value.number == 57
    assert "did not arrive within 2 s" in caught.value.description
    assert os.listdir(tmp_path) == []


def run_cli(cli, *args, cwd):
    p = subprocess.run([os.path.abspath(cli), "download", *args], capture_output=True, text=True, timeout=60,
                       cwd=cwd)
    return p.returncode, p.stdout, p.stderr


def test_the_command_downloads_with_its_settings(cli, server, tmp_path):
    rc, out, err = run_cli(cli, server + "/r250", cwd=tmp_path)
    assert rc == 1 and "loopback address" in err and os.listdir(tmp_path) == []
    rc, out, err = run_cli(cli, server + "/r250", "--allow-private-hosts", "-o", "a.bin",
                           cwd=tmp_path)
    assert rc == 0, err
    assert (tmp_path / "a.bin").read_bytes() == BODY and os.listdir(tmp_path) == ["a.bin"]
    rc, out, err = run_cli(cli, server + "/big", "--allow-private-hosts", "--max-bytes", "100",
                           "-o", "b.bin", cwd=tmp_path)
    assert rc == 1 and "larger than the 100 bytes" in err
    rc, out, err = run_cli(cli, server + "/drip", "--allow-private-hosts", "--timeout", "1",
                           "-o", "b.bin", cwd=tmp_path)
    assert rc == 1 and "within 1 s" in err
    assert os.listdir(tmp_path) == ["a.bin"]
    for bad in (["--max-bytes", "-1"], ["--timeout", "x"], ["-o", "-"], ["--keep-colours"]):
        assert run_cli(cli, server + "/r250", "--allow-private-hosts", *bad, cwd=tmp_path)[0] == 2
    assert os.listdir(tmp_path) == ["a.bin"]  # no file named '-'


def test_a_signal_mid_download_leaves_no_partial_file(cli, server, tmp_path):
    p = subprocess.Popen([cli, "download", server + "/drip", "--allow-private-hosts", "-o",
                          str(tmp_path / "d.bin")], stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not os.listdir(tmp_path):
            time.sleep(0.01)
        assert os.listdir(tmp_path), "no partial file appeared"
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=10)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == -signal.SIGTERM
    assert os.listdir(tmp_path) == []
