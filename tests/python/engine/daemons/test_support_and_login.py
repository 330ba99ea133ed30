import importlib.metadata
import json
import os
import stat
import sys
import time
import urllib.error
import urllib.request
import uuid

import pytest

from pellar_navlet.engine.daemons.request_handlers import handle_support_info

from loopback import unused_port


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj):
        self.sent.append(obj)


@pytest.fixture
def browser_log(tmp_path):
    """A stand-in browser for the daemon: a script that writes each address it is given."""
    log = tmp_path / "browser.log"
    script = tmp_path / "browser.sh"
    script.write_text(f'#!/bin/sh\necho "$1" >> {log}\n')
    script.chmod(0o755)
    return script, log


def opened(log, count, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if log.exists() and len(lines := log.read_text().split()) >= count:
            return lines
        time.sleep(0.05)
    raise AssertionError("the browser was not opened")


def http(url, body=None, headers=None):
    request = urllib.request.Request(url, data=body, headers=headers or {}, method="POST" if body else "GET")
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.reason


class TestSupportInfo:
    def test_support_text_lines(self, daemon):
        daemon.send({"action": "getSupportInfo"})
        reply = daemon.reply()
        assert list(reply) == ["type", "supportText"] and reply["type"] == "getSupportInfo"
        text = reply["supportText"]
        assert text.startswith("Platform: uname_result(system=")
        assert f"\nPython Executable: {sys.executable}\n" in text
        assert f"\nCurrent Env: {sys.prefix}\n" in text
        assert f"\nIn VEnv?: {sys.prefix != sys.base_prefix}\n" in text
        assert "\nPellar Version: 0.1.0\n" in text
        user_line = text.split("\nUser ID: ")[1].split("\n")[0]
        assert str(uuid.UUID(user_line)) == user_line
        daemon.send({"action": "getSupportInfo"})
        assert daemon.reply()["supportText"] == text

    def test_missing_package_and_a_notebook_front_end(self, private_home, monkeypatch):
        versions = {"jupyterlab": "4.2.0"}

        def version(name):
            if name not in versions:
                raise importlib.metadata.PackageNotFoundError(name)
            return versions[name]

        monkeypatch.setattr(importlib.metadata, "version", version)
        publisher = Publisher()
        handle_support_info(publisher_socket=publisher)
        text = publisher.sent[0]["supportText"]
        assert "\nPellar Version: pellar_navlet not found\n" in text
        assert text.endswith("\nJupyter Version: 4.2.0")

        versions.clear()
        handle_support_info(publisher_socket=publisher)
        assert publisher.sent[1]["supportText"].split("\n")[-2].startswith("User ID: ")
        assert publisher.sent[1]["supportText"].endswith("\n")


class TestLoginRequests:
    @pytest.fixture
    def login_daemon(self, start_daemon, browser_log):
        script, _ = browser_log
        port = unused_port()
        daemon = start_daemon(env={"PELLAR_AUTH_PORT": str(port), "BROWSER": str(script)})
        daemon.handshake()
        daemon.auth_port = port
        return daemon

    def test_login_through_the_page_is_stored_and_announced(self, login_daemon, browser_log):
        daemon, (_, log) = login_daemon, browser_log
        port = daemon.auth_port
        daemon.send({"action": "getAuthenticationState"})
        assert daemon.reply() == {"type": "authenticated", "user": None}

        daemon.send({"action": "authenticate"})
        daemon.send({"action": "authenticate"})
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}  # nothing announced yet
        first, second = opened(log, 2)
        assert first == second and first.startswith(f"http://127.0.0.1:{port}/#")
        nonce = first.split("#", 1)[1]

        status, page = http(f"http://127.0.0.1:{port}/")
        assert status == 200 and b"pellarCompleteLogin" in page
        record = {"accessToken": "access-1", "uid": "user-1", "email": "user@example.org", "displayName": "One"}
        assert http(f"http://127.0.0.1:{port}/auth", json.dumps(record).encode(),
                    {"Content-Type": "application/json"})[0] == 403
        assert http(f"http://127.0.0.1:{port}/auth", json.dumps({**record, "nonce": nonce}).encode(),
                    {"Content-Type": "application/json"}) == (200, b"Authenticated.")

        announced = {"type": "authenticated", "user": {
            "access_token": None, "uid": "user-1", "email": "user@example.org", "refresh_token": None,
            "display_name": "One", "provider_id": None}}
        first_reply, second_reply = daemon.reply(), daemon.reply()
        assert first_reply == second_reply == announced
        assert list(first_reply["user"]) == ["access_token", "uid", "email", "refresh_token", "display_name",
                                             "provider_id"]
        session = daemon.home / "data" / "pellar_navlet" / "session"
        assert stat.S_IMODE(session.stat().st_mode) == 0o600
        assert b"access-1" not in session.read_bytes()

        daemon.send({"action": "getAuthenticationState"})
        assert daemon.reply() == announced
        daemon.send({"action": "authenticate"})
        assert daemon.reply() == announced
        assert len(opened(log, 2)) == 2  # a stored login opens no page

        daemon.send({"action": "logout"})
        assert daemon.reply() == {"type": "authenticated", "user": None}
        assert not session.exists()
        daemon.send({"action": "getAuthenticationState"})
        assert daemon.reply() == {"type": "authenticated", "user": None}

    def test_logout_when_nobody_is_logged_in(self, daemon):
        daemon.send({"action": "logout"})
        assert daemon.reply() == {"type": "authenticated", "user": None}

    def test_a_damaged_session_file_answers_nobody_and_the_daemon_serves(self, login_daemon, browser_log):
        daemon = login_daemon
        session = daemon.home / "data" / "pellar_navlet" / "session"
        session.write_text("damaged")
        daemon.drain_lines()
        for action in ("getAuthenticationState", "authenticate"):
            daemon.send({"action": action})
            assert daemon.reply() == {"type": "authenticated", "user": None}
        assert any(line.startswith("Login Exception: InvalidToken") for line in daemon.drain_lines())
        assert not browser_log[1].exists()
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}
