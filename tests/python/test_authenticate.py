import http.client
import json
import logging
import socket
import stat

import pytest
from cryptography.fernet import Fernet

import pellar_navlet.authenticate as auth
from pellar_navlet._native import authenticate as native_auth
from pellar_navlet.authenticate import AuthData, AuthenticationThread, InvalidToken, ValidationError

from loopback import unused_port

RECORD = {"accessToken": "access-1", "uid": "user-1", "email": "user@example.org"}
FULL = {**RECORD, "refreshToken": "refresh-1", "displayName": "User One", "providerId": "example.org"}


@pytest.fixture
def session_file(private_home, monkeypatch):
    """The session file in the test's own home; no login, no cached user."""
    path = private_home / "data" / "pellar_navlet" / "session"
    monkeypatch.setattr(auth, "STORE", path)
    auth.logout()
    yield path
    auth.logout()


def session_key(private_home):
    return (private_home / "config" / "pellar_navlet" / "session.key").read_bytes()


@pytest.fixture
def browser(monkeypatch):
    """The user's browser: the addresses it was asked to open."""
    opened = []
    monkeypatch.setattr("webbrowser.open_new", lambda url: opened.append(url))
    return opened


@pytest.fixture
def login(session_file, browser, monkeypatch):
    """A login started with `authenticate` on a free port; yields (port, nonce)."""
    port = unused_port()
    monkeypatch.setattr(AuthenticationThread, "PORT", port)
    assert auth.authenticate() is None
    [url] = browser
    nonce = url.split("#", 1)[1]
    assert url == f"http://127.0.0.1:{port}/#{nonce}" and len(nonce) >= 32
    yield port, nonce
    thread = native_auth._authentication_thread
    if thread is not None:
        thread.stop()
        thread.join(10)


def request(port, method, path, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.reason, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def raw(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        received = b""
        while chunk := s.recv(65536):
            received += chunk
    head, _, body = received.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body


def post(port, record, nonce, **extra_headers):
    body = json.dumps({**record, "nonce": nonce} if nonce is not None else record).encode()
    return request(port, "POST", "/auth", body, {"Content-Type": "application/json", **extra_headers})


class TestAuthData:
    def test_built_from_aliases_only(self):
        data = AuthData(**RECORD, unknown="ignored")
        assert (data.access_token, data.uid, data.email, data.refresh_token) == ("access-1", "user-1",
                                                                                 "user@example.org", None)
        assert data.model_dump() == {"access_token": "access-1", "uid": "user-1", "email": "user@example.org",
                                     "refresh_token": None, "display_name": None, "provider_id": None}
        with pytest.raises(ValidationError, match="accessToken: Field required"):
            AuthData(access_token="a", uid="u", email="e")
        assert data != None and data != RECORD  # noqa: E711

    @pytest.mark.parametrize("changed", [{"uid": None}, {"email": 5}, {"displayName": 1.5}])
    def test_values_must_be_texts(self, changed):
        with pytest.raises(ValueError):
            AuthData(**{**RECORD, **changed})

    def test_store_and_load(self, session_file, private_home):
        assert AuthData.load() is None and not session_file.parent.exists()
        AuthData(**RECORD).store()
        assert AuthData.load() == AuthData(**RECORD)
        assert stat.S_IMODE(session_file.stat().st_mode) == 0o600
        assert stat.S_IMODE(session_file.parent.stat().st_mode) == 0o700
        plaintext = Fernet(session_key(private_home)).decrypt(session_file.read_bytes())
        assert plaintext == (b'{"accessToken":"access-1","uid":"user-1","email":"user@example.org",'
                             b'"refreshToken":null,"displayName":null,"providerId":null}')
        AuthData(**FULL).store()
        assert AuthData.load() == AuthData(**FULL)

    def test_file_is_private_in_an_existing_folder(self, session_file):
        session_file.parent.mkdir(parents=True, mode=0o755)
        AuthData(**RECORD).store()
        assert stat.S_IMODE(session_file.stat().st_mode) == 0o600

    def test_tokens_of_a_standard_implementation_are_read(self, session_file, private_home):
        AuthData(**RECORD).store()
        token = Fernet(session_key(private_home)).encrypt(json.dumps({**FULL, "extra": 1}).encode())
        session_file.write_bytes(token)
        assert AuthData.load() == AuthData(**FULL)

    def test_a_record_under_field_names_fails_validation(self, session_file, private_home):
        AuthData(**RECORD).store()
        token = Fernet(session_key(private_home)).encrypt(b'{"access_token":"a","uid":"u","email":"e"}')
        session_file.write_bytes(token)
        with pytest.raises(ValidationError):
            AuthData.load()

    @pytest.mark.parametrize("damage", ["other key", "one character", "empty"])
    def test_damaged_or_foreign_files_are_invalid_tokens_and_stay(self, session_file, private_home, damage):
        AuthData(**RECORD).store()
        token = session_file.read_text()
        if damage == "other key":
            token = Fernet(Fernet.generate_key()).encrypt(b"{}").decode()
        elif damage == "one character":
            middle = len(token) // 2
            token = token[:middle] + ("A" if token[middle] != "A" else "B") + token[middle + 1:]
        else:
            token = ""
        session_file.write_text(token)
        with pytest.raises(InvalidToken):
            AuthData.load()
        assert session_file.read_text() == token


class TestLoginServer:
    def test_page_at_root_only(self, login):
        port, _ = login
        status, _, headers, body = request(port, "GET", "/")
        assert status == 200 and b"pellarCompleteLogin" in body
        assert headers["Content-Type"] == "text/html; charset=utf-8"
        assert headers["Content-length"] == str(len(body))
        for path in ("/index.html", "/?x=1"):
            assert request(port, "GET", path)[:2] == (404, "Not Found")
        assert request(port, "PUT", "/")[0] == 501
        assert request(port, "POST", "/other", b"{}")[0] == 404

    @pytest.mark.parametrize("data, line", [
        (b"POST /auth HTTP/1.0\r\nHost: {host}\r\n\r\n", "HTTP/1.0 400 Empty Payload"),
        (b"POST /auth HTTP/1.0\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 400 Empty Payload"),
        (b"POST /auth HTTP/1.0\r\nHost: {host}\r\nContent-Length: 10001\r\n\r\n", "HTTP/1.0 413 Payload Too Large"),
        (b"POST /auth HTTP/1.0\r\nHost: {host}\r\nContent-Length: 3\r\n\r\nnot", "HTTP/1.0 400 Invalid JSON"),
        (b"POST /auth HTTP/1.0\r\nHost: {host}\r\nContent-Length: 2\r\n\r\n[]",
         "HTTP/1.0 400 Invalid data: 1 validation error for AuthData: Input should be a valid dictionary or object"),
        (b"GET / HTTP/1.0\r\nHost: evil.example:80\r\n\r\n", "HTTP/1.0 403 Forbidden host or origin"),
        (b"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden host or origin"),
        (b"GET / HTTP/1.0\r\nHost: {host}\r\nOrigin: http://evil.example\r\n\r\n",
         "HTTP/1.0 403 Forbidden host or origin"),
        (b"GET / HTTP/1.0\r\nHost: localhost.evil.example:{port}\r\n\r\n", "HTTP/1.0 403 Forbidden host or origin"),
        (b"GET / HTTP/1.0\r\nHost: localhost:{port}\r\nOrigin: https://localhost:{port}\r\n\r\n",
         "HTTP/1.0 403 Forbidden host or origin"),
        (b"GET / HTTP/1.0\r\nHost: localhost:1\r\n\r\n", "HTTP/1.0 403 Forbidden host or origin"),
    ])
    def test_refused_requests(self, login, data, line):
        port, _ = login
        status_line, _ = raw(port, data.replace(b"{host}", f"127.0.0.1:{port}".encode())
                             .replace(b"{port}", str(port).encode()))
        assert status_line == line

    @pytest.mark.parametrize("host, origin", [
        ("127.0.0.1", None),
        ("localhost", None),
        ("LocalHost", "http://localhost"),
        ("localhost", "http://127.0.0.1"),
        ("127.0.0.1", "http://localhost"),
    ])
    def test_the_page_answers_on_either_loopback_name(self, login, host, origin):
        # A browser opened on localhost:<port> reaches the same loopback server.
        port, _ = login
        data = f"GET / HTTP/1.0\r\nHost: {host}:{port}\r\n"
        if origin:
            data += f"Origin: {origin}:{port}\r\n"
        status_line, _ = raw(port, (data + "\r\n").encode())
        assert status_line == "HTTP/1.0 200 OK"

    @pytest.mark.parametrize("record, nonce, status, reason", [
        (RECORD, None, 403, "Unknown login"),
        (RECORD, "not-the-nonce", 403, "Unknown login"),
        ({"uid": "u", "email": "e"}, True, 400, "Invalid data: 1 validation error for AuthData: accessToken: Field required"),
        ({"access_token": "a", "uid": "u", "email": "e"}, True, 400, None),
    ])
    def test_posts_without_the_nonce_or_a_record_are_refused(self, login, session_file, record, nonce, status,
                                                            reason):
        port, own_nonce = login
        answer = post(port, record, own_nonce if nonce is True else nonce)
        assert answer[0] == status
        if reason:
            assert answer[1] == reason
        assert answer[1].startswith("Invalid data: ") or status == 403
        assert not session_file.exists()

    def test_a_valid_post_is_stored_and_ends_the_login(self, login, session_file):
        port, nonce = login
        status, reason, _, body = post(port, FULL, nonce, Origin=f"http://127.0.0.1:{port}")
        assert (status, reason, body) == (200, "OK", b"Authenticated.")
        native_auth._authentication_thread.join(10)
        assert not native_auth._authentication_thread.is_alive()
        assert session_file.exists()
        assert auth.get_current_user() == AuthData(**FULL)

    def test_a_body_of_exactly_the_limit_is_accepted(self, login, session_file):
        port, nonce = login
        body = json.dumps({**RECORD, "nonce": nonce, "pad": ""})
        body = json.dumps({**RECORD, "nonce": nonce, "pad": "x" * (10000 - len(body))}).encode()
        assert len(body) == 10000
        assert request(port, "POST", "/auth", body)[0] == 200

    @pytest.mark.parametrize("held", [
        b"",
        b"GET / HTTP/1.1\r\nHost: 127.0.0.1",
        b"POST /auth HTTP/1.0\r\nHost: {host}\r\nContent-Length: 100\r\n\r\n{\"accessToken\"",
    ], ids=["silent", "half a head", "half a body"])
    def test_a_connection_that_waits_holds_none_of_the_others(self, login, session_file, held):
        # A browser's preconnect opens a connection and sends nothing. The requests after it
        # are answered while it is still open: before its own read time-out closes it.
        port, nonce = login
        with socket.create_connection(("127.0.0.1", port), timeout=30) as idle:
            idle.sendall(held.replace(b"{host}", f"127.0.0.1:{port}".encode()))
            assert request(port, "GET", "/")[0] == 200
            idle.setblocking(False)
            with pytest.raises(BlockingIOError):
                idle.recv(1)
            assert post(port, RECORD, nonce)[0] == 200
            native_auth._authentication_thread.join(10)
            assert auth.get_current_user() == AuthData(**RECORD)

    def test_a_silent_connection_is_closed_unanswered_at_its_time_out(self, login, session_file):
        port, nonce = login
        with socket.create_connection(("127.0.0.1", port), timeout=30) as idle:
            assert idle.recv(1) == b""
        assert post(port, RECORD, nonce)[0] == 200

    def test_stop_ends_a_pending_login_without_storing(self, login, session_file):
        thread = native_auth._authentication_thread
        thread.stop()
        thread.join(10)
        assert not thread.is_alive() and not thread.httpd.is_running
        assert not session_file.exists() and thread.httpd.auth_data is None


class TestLoginFlow:
    def test_signed_in_user_is_returned_without_thread_or_browser(self, session_file, browser):
        AuthData(**RECORD).store()
        before = native_auth._authentication_thread
        assert auth.authenticate() == AuthData(**RECORD)
        assert browser == [] and native_auth._authentication_thread is before

    def test_two_calls_start_one_thread_and_open_the_page_twice(self, login, browser):
        first = native_auth._authentication_thread
        assert auth.authenticate() is None
        assert native_auth._authentication_thread is first
        assert browser[0] == browser[1]
        assert isinstance(first, AuthenticationThread) and first.daemon

    def test_port_in_use_is_logged_and_no_page_is_opened(self, session_file, browser, monkeypatch, caplog):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        port = blocker.getsockname()[1]
        monkeypatch.setattr(AuthenticationThread, "PORT", port)
        try:
            with caplog.at_level(logging.ERROR, logger="pellar_navlet.authenticate"):
                assert auth.authenticate() is None
                native_auth._authentication_thread.join(10)
        finally:
            blocker.close()
        assert browser == []
        assert f"Port {port} is already in use. Please close any existing auth servers." in caplog.messages

    def test_logout_and_a_new_login_on_the_same_port(self, login, session_file, browser):
        port, nonce = login
        post(port, RECORD, nonce)
        native_auth._authentication_thread.join(10)
        assert auth.get_current_user() == AuthData(**RECORD)
        auth.logout()
        assert not session_file.exists() and auth.get_current_user() is None
        assert auth.authenticate() is None
        second_nonce = browser[-1].split("#", 1)[1]
        assert second_nonce != nonce
        assert post(port, FULL, second_nonce)[0] == 200
        native_auth._authentication_thread.join(10)
        assert auth.get_current_user() == AuthData(**FULL)

    def test_logout_without_a_file_and_the_cache(self, session_file):
        auth.logout()
        assert auth.get_current_user() is None
        AuthData(**RECORD).store()
        assert auth.get_current_user() is None  # the cached answer stands
        auth.logout()
        assert auth.get_current_user() is None and not session_file.exists()

    def test_failures_are_not_cached(self, session_file):
        session_file.parent.mkdir(parents=True)
        session_file.write_text("damaged")
        with pytest.raises(InvalidToken):
            auth.get_current_user()
        session_file.unlink()
        assert auth.get_current_user() is None

    def test_constants(self):
        assert (AuthenticationThread.ADDRESS, AuthenticationThread.PORT, AuthenticationThread.URL) == (
            "127.0.0.1", 6060, "http://127.0.0.1:6060/")
