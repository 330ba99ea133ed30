import socket
import threading

import pytest

from pellar_navlet.engine.client import send_user_telemetry_to_dashboard
from pellar_navlet.engine.client.http_client import (
    HTTP_OK,
    SUCCESSFUL_RESPONSE_CODES,
    TIMEOUT,
    HTTPError,
    login_to_dashboard,
    send_error_to_dashboard,
)


class TestLogin:
    def test_posts_the_account_and_returns_the_key(self, dashboard):
        assert login_to_dashboard() == "session-key-1"
        assert dashboard.bodies("/api/login") == [{"email": "daemon@example.org", "password": "s3cret-pass"}]
        assert "Authorization" not in dashboard.headers("/api/login")[0]

    @pytest.mark.parametrize("status, body", [(201, {"accessToken": "k"}), (401, {}), (200, b"not json")])
    def test_no_key_without_a_200_json_answer(self, dashboard, status, body):
        dashboard.answer("/api/login", (status, body))
        assert login_to_dashboard() is None

    @pytest.mark.parametrize("body", [{}, []])
    def test_a_200_answer_without_the_member_is_a_lookup_error(self, dashboard, body):
        dashboard.answer("/api/login", (200, body))
        with pytest.raises(LookupError):
            login_to_dashboard()

    def test_an_explicit_address_wins(self, stand_in_dashboard, monkeypatch):
        monkeypatch.setenv("DASHBOARD_EMAIL", "a@b")
        monkeypatch.setenv("DASHBOARD_PASSWORD", "p")
        assert login_to_dashboard(stand_in_dashboard.url) == "session-key-1"

    def test_nothing_configured_means_no_request(self, stand_in_dashboard):
        assert login_to_dashboard() is None
        assert stand_in_dashboard.paths() == []


class TestUploads:
    def test_constants(self):
        assert (HTTP_OK, SUCCESSFUL_RESPONSE_CODES, TIMEOUT) == (200, frozenset({200, 201}), 5)

    @pytest.mark.parametrize("metrics, sent", [({"a": 1}, {"a": 1}), ([{"a": 1}, {"b": 2}], [{"a": 1}, {"b": 2}]),
                                               ([], [])])
    def test_activities_go_as_object_or_array_with_the_bearer_key(self, dashboard, metrics, sent):
        response = send_user_telemetry_to_dashboard(metrics, "key-9")
        assert (response.status_code, response.json()) == (201, {"stored": True})
        assert dashboard.bodies("/api/activities") == [sent]
        assert dashboard.headers("/api/activities")[0]["Authorization"] == "Bearer key-9"

    @pytest.mark.parametrize("status", [401, 500, 404])
    def test_refused_activities_raise_with_the_answer(self, dashboard, status):
        dashboard.answer("/api/activities", (status, {"why": "no"}))
        with pytest.raises(HTTPError) as raised:
            send_user_telemetry_to_dashboard({"a": 1}, "key")
        assert raised.value.response.status_code == status
        assert raised.value.response.json() == {"why": "no"}
        assert isinstance(raised.value, OSError)

    def test_error_records_return_any_answer(self, dashboard):
        dashboard.answer("/api/daemon_errors", (500, b"down"))
        response = send_error_to_dashboard({"errorMessage": "x"}, "key")
        assert (response.status_code, response.text, repr(response)) == (500, "down", "<Response [500]>")
        assert dashboard.bodies("/api/daemon_errors") == [{"errorMessage": "x"}]

    def test_base_and_path_are_joined_verbatim(self, dashboard, monkeypatch):
        monkeypatch.setenv("DASHBOARD_BASE_URL", dashboard.url + "/")
        send_error_to_dashboard({}, "key")
        assert dashboard.paths() == ["//api/daemon_errors"]


class TestTransport:
    def test_an_unreachable_dashboard_is_an_os_error(self, dashboard_down):
        with pytest.raises(OSError, match="could not be reached"):
            send_error_to_dashboard({}, "key")

    @pytest.mark.parametrize("url", ["http://example.org", "ftp://127.0.0.1", "file:///etc/passwd"])
    def test_plain_http_only_to_loopback(self, monkeypatch, url):
        monkeypatch.setenv("DASHBOARD_BASE_URL", url)
        with pytest.raises(ValueError, match="must use https"):
            send_error_to_dashboard({}, "key")

    def test_a_dashboard_that_stops_answering_is_given_up(self, monkeypatch):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        accepted = []
        threading.Thread(target=lambda: accepted.append(listener.accept()), daemon=True).start()
        monkeypatch.setenv("DASHBOARD_BASE_URL", f"http://127.0.0.1:{listener.getsockname()[1]}")
        try:
            with pytest.raises(OSError):
                send_error_to_dashboard({}, "key")
        finally:
            for connection, _ in accepted:
                connection.close()
            listener.close()
