import http.server
import os
import socket
import threading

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
            self.send_response(302)
            self.send_header("Location", "/r250")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def origin():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield "http://127.0.0.1:%d" % httpd.server_address[1]
    httpd.shutdown()
    httpd.server_close()
    thread.join()


@pytest.fixture
def server(origin):
    Handler.seen.clear()
    return origin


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
    assert tavrine.Resize().FileDownload(url) is True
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
    r = tavrine.Resize()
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
        tavrine.Resize().FileDownload(server + "/missing")
    assert os.listdir(tmp_path) == ["test.jpg"]
    assert (tmp_path / "test.jpg").read_bytes() == b"earlier"
