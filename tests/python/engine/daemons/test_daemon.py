import json
import os
import socket
import stat
import subprocess
import sys

import pytest
import zmq

from daemon_module import DAEMON_MODULE


class TestStartUp:
    def test_first_start_announces_env_file_then_waits_and_pongs(self, start_daemon):
        daemon = start_daemon()
        env_file = daemon.home / "data" / "pellar_navlet" / ".env"
        assert daemon.line() == f".env file created at {env_file}"
        assert daemon.line() == f"Waiting for subscribers to join on port {daemon.publish_port}"
        daemon.connect()
        assert daemon.line() == f"Listening on port {daemon.subscribe_port}"
        assert daemon.line() == "PELLAR Quillscope Waiting"
        raw = daemon.receiver.recv()
        assert raw == b'{"type": "pong", "result": null}'

    def test_env_file_and_data_directory_are_private_and_created_once(self, start_daemon, tmp_path):
        home = tmp_path / "home"
        first = start_daemon(home=home)
        first.handshake()
        first.send({"action": "exit"})
        assert first.wait() == 0
        env_file = home / "data" / "pellar_navlet" / ".env"
        assert stat.S_IMODE(env_file.stat().st_mode) == 0o600
        assert stat.S_IMODE(env_file.parent.stat().st_mode) == 0o700

        second = start_daemon(home=home)
        assert second.line() == f"Waiting for subscribers to join on port {second.publish_port}"

    def test_unknown_arguments_are_ignored(self, start_daemon):
        daemon = start_daemon(extra_args=["--verbose", "stray"])
        assert daemon.handshake() == {"type": "pong", "result": None}

    def test_port_that_is_not_an_integer_exits_with_status_2_after_env_file(self, tmp_path):
        home = tmp_path / "home"
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"))
        result = subprocess.run(
            [sys.executable, "-m", DAEMON_MODULE, "--publish-port", "five"],
            capture_output=True, text=True, env=env, timeout=30,
        )
        assert result.returncode == 2
        assert "invalid int value" in result.stderr
        assert (home / "data" / "pellar_navlet" / ".env").exists()

    def test_publish_port_in_use_is_reported_and_ends_with_status_1(self, start_daemon):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        port = blocker.getsockname()[1]
        try:
            daemon = start_daemon(extra_args=["--publish-port", str(port)])
            # argparse takes the last value given, so the blocked port wins.
            status = daemon.wait()
            lines = daemon.drain_lines()
        finally:
            blocker.close()
        assert status == 1
        assert f"ZMQ Error Address already in use raised while trying to bind to port {port}" in lines
        assert not any(line.startswith("Listening on port") for line in lines)
        assert "ZMQError: Address already in use" in daemon.stderr()

    def test_subscribe_port_out_of_range_names_that_port(self, start_daemon):
        daemon = start_daemon(extra_args=["--subscribe-port", "-1"])
        daemon.connect()
        assert daemon.wait() == 1
        lines = daemon.drain_lines()
        assert "Listening on port -1" in lines
        assert "ZMQ Error Invalid argument raised while trying to bind to port -1" in lines

    def test_env_file_values_reach_the_environment(self, start_daemon, tmp_path):
        # A variable that only the .env file sets switches the request token guard on.
        home = tmp_path / "home"
        env_dir = home / "data" / "pellar_navlet"
        env_dir.mkdir(parents=True)
        (env_dir / ".env").write_text("PELLAR_DAEMON_TOKEN='s3cret'\n")
        daemon = start_daemon(home=home)
        daemon.connect()
        assert daemon.reply() == {"type": "pong", "result": None}
        daemon.lines_until("PELLAR Quillscope Waiting")
        daemon.receiver.setsockopt(zmq.RCVTIMEO, 200)
        for _ in range(50):
            daemon.send({"action": "ping", "token": "s3cret"})
            try:
                assert daemon.reply()["type"] == "pong"
                break
            except zmq.Again:
                continue
        daemon.drain_lines()
        daemon.send({"action": "ping"})
        assert daemon.lines_until("Dropped a request without the daemon token.")
        with pytest.raises(zmq.Again):
            daemon.reply()


def test_importing_the_daemon_module_starts_nothing(tmp_path):
    code = f"import {DAEMON_MODULE}; print('imported')"
    result = subprocess.run(
        [sys.executable, "-c", code, "--publish-port", "not-a-number"],
        capture_output=True, text=True, timeout=30,
        env=dict(os.environ, HOME=str(tmp_path), XDG_DATA_HOME=str(tmp_path / "data")),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "imported\n"
    assert not (tmp_path / "data").exists()


class TestRequests:
    def test_ping_is_echoed_and_answered_with_pong(self, daemon):
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}
        assert daemon.lines_until("Received Ping: {'action': 'ping'}") == [
            "Received Message 'ping'", "Received Ping: {'action': 'ping'}"]

    @pytest.mark.parametrize("request_, line", [
        ([1], '{"error": "JSON message expected to be a dictionary"}'),
        ("scan", '{"error": "JSON message expected to be a dictionary"}'),
        ({}, '{"error": "Expecting string action name in the message"}'),
        ({"action": 7}, '{"error": "Expecting string action name in the message"}'),
        ({"action": None}, '{"error": "Expecting string action name in the message"}'),
    ])
    def test_malformed_requests_are_written_and_answered_with_a_failure(self, daemon, request_, line):
        daemon.send(request_)
        assert daemon.line() == line
        assert daemon.reply() == {"type": "request_failure", "result": json.loads(line)["error"]}
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}
        assert daemon.line() == "Received Message 'ping'"

    @pytest.mark.parametrize("action", ["Scan", "ping ", "", "teleport"])
    def test_unknown_actions_are_written_and_refused_naming_the_actions(self, daemon, action):
        daemon.send({"action": action})
        assert daemon.lines_until(f"Unknown action: {action}") == [
            f"Received Message '{action}'", f"Unknown action: {action}"]
        reply = daemon.reply()
        assert reply["type"] == "request_failure"
        assert reply["result"].startswith(f"Unknown action: {action}. The actions are: ping, get_logs, scan, ")
        assert reply["result"].endswith(", get_llm_status, exit.")
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}

    def test_undecodable_bytes_are_answered_with_a_failure_and_the_daemon_serves_on(self, daemon):
        daemon.send(b"\xff{not json")
        reply = daemon.reply()
        assert reply["type"] == "request_failure"
        assert list(reply) == ["type", "result"]
        assert daemon.line().startswith("Exception in action 'request': UnicodeDecodeError: ")
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}

    def test_exit_says_bye_and_ends_with_status_0(self, daemon):
        daemon.send({"action": "exit"})
        assert daemon.lines_until("BYE!") == ["Received Message 'exit'", "BYE!"]
        assert daemon.wait() == 0
        with pytest.raises(zmq.Again):
            daemon.receiver.recv(zmq.NOBLOCK)

    def test_requests_sent_back_to_back_are_served_in_order(self, daemon):
        for action in ["ping", "nope", "ping"]:
            daemon.send({"action": action})
        assert daemon.reply() == {"type": "pong", "result": None}
        assert daemon.reply()["type"] == "request_failure"
        assert daemon.reply() == {"type": "pong", "result": None}
        lines = daemon.lines_until("Received Ping: {'action': 'ping'}")
        lines += daemon.lines_until("Received Ping: {'action': 'ping'}")
        assert [l for l in lines if l.startswith(("Received Message", "Unknown"))] == [
            "Received Message 'ping'", "Received Message 'nope'", "Unknown action: nope", "Received Message 'ping'"]

    def test_a_request_that_writes_more_than_a_pipe_holds_to_standard_error_is_answered(self, daemon, tmp_path):
        # Far beyond the 64 KiB of a pipe: the daemon goes on only while its standard error is read.
        script = tmp_path / "chatty.py"
        script.write_text("import sys\nfor _ in range(4000):\n    print('x' * 99, file=sys.stderr)\n")
        daemon.send({"action": "scan", "path": {"file": str(script), "workspace": str(tmp_path)}})
        while (reply := daemon.reply())["type"] not in ("recommendations", "scan_failure"):
            pass
        assert reply["type"] == "recommendations", reply
        daemon.send({"action": "ping"})
        while (reply := daemon.reply())["type"] != "pong":
            pass
        daemon.send({"action": "exit"})
        assert daemon.wait() == 0
        assert daemon.stderr().count("x" * 99 + "\n") == 4000

    def test_interrupt_ends_the_daemon(self, daemon):
        import signal
        daemon.process.send_signal(signal.SIGINT)
        assert daemon.wait() != 0
        assert "KeyboardInterrupt" in daemon.stderr()
