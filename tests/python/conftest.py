import http.server
import json
import socket
import threading

import pytest


@pytest.fixture
def private_home(tmp_path, monkeypatch):
    """A per-user home of the test's own: data and configuration folders inside tmp_path."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / "config"))
    return home


class StandInDashboard:
    """A local HTTP server standing in for the dashboard: it records every request and
    answers each path from a script (queued answers first, then the path's default)."""

    DEFAULTS = {
        "/api/login": (200, {"accessToken": "session-key-1"}),
        "/api/activities": (201, {"stored": True}),
        "/api/daemon_errors": (200, {}),
    }

    def __init__(self):
        self.requests = []
        self.queued = {}
        self.lock = threading.Lock()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with stand_in.lock:
                    # The target as sent: the server's own path collapses a leading "//".
                    path = self.requestline.split()[1]
                    stand_in.requests.append((path, dict(self.headers), body))
                    queue = stand_in.queued.get(path, [])
                    status, answer = queue.pop(0) if queue else stand_in.DEFAULTS.get(path, (404, {}))
                data = answer if isinstance(answer, bytes) else json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.env = {"DASHBOARD_BASE_URL": self.url, "DASHBOARD_EMAIL": "daemon@example.org",
                    "DASHBOARD_PASSWORD": "s3cret-pass"}
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def answer(self, path, *answers):
        """Queues (status, body) answers for `path`; a body of bytes goes out as it is."""
        with self.lock:
            self.queued.setdefault(path, []).extend(answers)

    def paths(self):
        with self.lock:
            return [path for path, _, _ in self.requests]

    def bodies(self, path):
        with self.lock:
            return [json.loads(body) for p, _, body in self.requests if p == path]

    def headers(self, path):
        with self.lock:
            return [headers for p, headers, _ in self.requests if p == path]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def stand_in_dashboard():
    """A stand-in dashboard on loopback; `env` holds the settings that point at it."""
    dashboard = StandInDashboard()
    yield dashboard
    dashboard.close()


@pytest.fixture
def dashboard(stand_in_dashboard, monkeypatch):
    """The stand-in dashboard configured for this process."""
    for name, value in stand_in_dashboard.env.items():
        monkeypatch.setenv(name, value)
    return stand_in_dashboard


@pytest.fixture
def dashboard_down(monkeypatch):
    """A dashboard address on loopback where nothing listens."""
    monkeypatch.setenv("DASHBOARD_BASE_URL", f"http://127.0.0.1:{unused_port()}")
    monkeypatch.setenv("DASHBOARD_EMAIL", "daemon@example.org")
    monkeypatch.setenv("DASHBOARD_PASSWORD", "s3cret-pass")


@pytest.fixture(autouse=True)
def no_dashboard_by_default(monkeypatch):
    """Tests see no dashboard unless they ask for one."""
    for name in ("DASHBOARD_BASE_URL", "DASHBOARD_EMAIL", "DASHBOARD_PASSWORD"):
        monkeypatch.delenv(name, raising=False)
