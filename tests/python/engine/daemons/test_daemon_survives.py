"""Whatever a request holds and whatever a scanned script does, the daemon answers and serves on.

Each case goes over the real channel to a daemon process, then checks that the daemon is still
the daemon it was: ping, a normal scan and the support information answer as before.
"""

import json
import os
import random
import signal
import time

import pytest
import zmq

TOKEN = "s3cret"


class Client:
    """The extension's side of a daemon started with a request token."""

    def __init__(self, daemon):
        self.daemon = daemon

    def send(self, request):
        if isinstance(request, dict):
            request = {**request, "token": TOKEN}
        self.daemon.send(request)

    def send_raw(self, payload):
        self.daemon.sender.send(payload)

    def reply(self):
        return self.daemon.reply()

    def raw_reply(self):
        return self.daemon.receiver.recv()

    def replies_until(self, last_type, timeout=120):
        self.daemon.receiver.setsockopt(zmq.RCVTIMEO, timeout * 1000)
        try:
            seen = []
            while not seen or seen[-1]["type"] != last_type:
                seen.append(self.reply())
            return seen
        finally:
            self.daemon.receiver.setsockopt(zmq.RCVTIMEO, 30000)

    def scan(self, path, workspace=None):
        self.send({"action": "scan", "path": {"file": str(path), "workspace": str(workspace or path.parent)}})


@pytest.fixture
def client(start_daemon, tmp_path):
    daemon = start_daemon(env={"PELLAR_DAEMON_TOKEN": TOKEN})
    assert daemon.handshake(token=TOKEN) == {"type": "pong", "result": None}
    return Client(daemon)


@pytest.fixture
def normal_script(tmp_path):
    folder = tmp_path / "normal"
    folder.mkdir()
    script = folder / "normal.py"
    script.write_text("import pandas as pd\nraw = pd.DataFrame({'a': [1, 2, 3]})\nclean = raw.dropna()\n")
    return script


def assert_daemon_as_before(client, normal_script):
    """Ping, a normal scan and the support information answer exactly as on a fresh daemon."""
    client.send({"action": "ping"})
    assert client.raw_reply() == b'{"type": "pong", "result": null}'
    client.scan(normal_script)
    lineage, recommendations = client.reply(), client.reply()
    assert (lineage["type"], lineage["scan_error"]) == ("df_lineage", None)
    assert {"raw", "clean"} <= {o.get("label") for o in json.loads(lineage["result"])["objects"]}
    assert recommendations["type"] == "recommendations", recommendations
    client.send({"action": "getSupportInfo"})
    support = client.reply()
    assert support["type"] == "getSupportInfo" and "Python" in support["supportText"]
    # The guard still holds: a request without the token is dropped.
    client.daemon.drain_lines(settle=0)
    client.daemon.send({"action": "ping"})
    assert "Dropped a request without the daemon token." in client.daemon.lines_until(
        "Dropped a request without the daemon token.")


HOSTILE_SCRIPTS = {
    "recursion": ("def f(n):\n    return f(n + 1)\nf(0)\n", "RecursionError"),
    "interrupt": ("raise KeyboardInterrupt\n", "KeyboardInterrupt"),
    "memory": ("raise MemoryError('no more')\n", "MemoryError"),
    "exit": ("import sys\nsys.exit(3)\n", "SystemExit"),
    "rebinds": (
        "import builtins, json, os, sys\n"
        "json.dumps = lambda *a, **k: 'HACKED'\n"
        "json.loads = lambda *a, **k: {'action': 'exit'}\n"
        "sys.path[:] = []\n"
        "os.environ.pop('PELLAR_DAEMON_TOKEN', None)\n"
        "os.environ['PELLAR_DAEMON_TOKEN'] = 'other'\n"
        "sys.setrecursionlimit(100000)\n"
        "builtins.len = lambda value: 0\n"
        "builtins.planted = True\n"
        "os.chdir('/')\n"
        "sys.stdout = open(os.devnull, 'w')\n",
        None,
    ),
    "replaces": (
        "import os, sys\nsys.path = []\nos.environ = {}\nsys.stderr = None\nsys.setrecursionlimit(60)\n", None),
    "deletes isinstance": ("import builtins\ndel builtins.isinstance\n", None),
    "replaces isinstance": ("import builtins\nbuiltins.isinstance = lambda *args: True\n", None),
    "clears the builtins": ("import builtins\nbuiltins.__dict__.clear()\n", None),
    "deletes str and KeyError": ("import builtins\ndel builtins.str\ndel builtins.KeyError\n", None),
    "deletes str, then raises": ("import builtins\ndel builtins.str, builtins.repr\nraise ValueError('after')\n",
                                 "ValueError"),
    "patches sqlite3 and pandas": (
        "import sqlite3, pandas as pd\nsqlite3.connect = lambda *a, **k: None\n"
        "pd.merge = lambda *a, **k: 'merged by project A'\npd.DataFrame.dropna = lambda self, *a, **k: None\n"
        "pd.DataFrame.__init__ = lambda self, *a, **k: None\n", None),
    # Stopped by a "stop_scan" request once it runs: Ctrl-C would go where the script sent it.
    "ignores SIGINT": ("import signal, time\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\nprint('ignoring', flush=True)\n"
                       "while True:\n    time.sleep(0.05)\n", "KeyboardInterrupt"),
    "ignores SIGINT and never waits": ("import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\n"
                                       "print('ignoring', flush=True)\nwhile True:\n    pass\n", "KeyboardInterrupt"),
}
STOPPED = "The scan was stopped by a \"stop_scan\" request."


@pytest.mark.parametrize("name", HOSTILE_SCRIPTS)
def test_a_hostile_script_is_the_scans_error_and_changes_nothing(client, tmp_path, normal_script, name):
    source, error_type = HOSTILE_SCRIPTS[name]
    script = tmp_path / f"{name}.py"
    script.write_text(source)
    client.scan(script)
    if name.startswith("ignores SIGINT"):
        client.daemon.lines_until("ignoring")
        client.daemon.process.send_signal(signal.SIGINT)  # the script's: ignored
        time.sleep(0.5)
        client.send({"action": "stop_scan"})
    lineage, recommendations = client.reply(), client.reply()
    assert lineage["type"] == "df_lineage" and recommendations["type"] == "recommendations"
    if error_type is None:
        assert lineage["scan_error"] is None
    else:
        assert lineage["scan_error"]["type"] == error_type
        assert lineage["scan_error"]["filename"] == str(script)
    if name.startswith("ignores SIGINT"):
        assert lineage["scan_error"]["message"] == STOPPED
        assert client.reply() == {"type": "stop_scan", "result": STOPPED}
    assert_daemon_as_before(client, normal_script)
    if name == "rebinds":
        client.daemon.drain_lines(settle=0)
        client.send({"action": "ping", "extra": [1.5, float("inf")]})
        assert client.raw_reply() == b'{"type": "pong", "result": null}'
        assert client.daemon.lines_until("Received Ping: {'action': 'ping', 'extra': [1.5, inf]}")
        # The script raised the recursion limit; a deep request is still refused unread.
        client.send_raw(b"[" * 200_000 + b"]" * 200_000)
        assert client.daemon.line() == "Dropped a request without the daemon token."
        client.send({"action": "ping"})
        assert client.reply() == {"type": "pong", "result": None}


def test_a_named_pipe_is_refused_for_what_it_is_and_changes_nothing(client, tmp_path, normal_script):
    for name in ("pipe.py", "pipe.ipynb"):
        pipe = tmp_path / name
        os.mkfifo(pipe)
        client.scan(pipe)
        failure = client.reply()
        expected = (f"The file {pipe} exists but is a named pipe (FIFO), not a regular file: only a regular file is "
                    "scanned.")
        assert failure == {"type": "scan_failure", "result": expected, "filename": str(pipe),
                           "traceback": failure["traceback"]}
        assert failure["traceback"][-1] == f"OSError: {expected}\n"
    client.scan(tmp_path / "nowhere.py")
    assert client.reply()["result"] == f"[Errno 2] No such file or directory: '{tmp_path / 'nowhere.py'}'"
    assert_daemon_as_before(client, normal_script)


def test_a_stop_request_while_no_scan_runs_is_answered_so(client, normal_script):
    client.send({"action": "stop_scan"})
    assert client.reply() == {"type": "stop_scan", "result": "No scan was running: nothing was stopped."}
    # Without the token it stops nothing, during a scan or not.
    client.daemon.send({"action": "stop_scan"})
    assert "Dropped a request without the daemon token." in client.daemon.lines_until(
        "Dropped a request without the daemon token.")
    assert_daemon_as_before(client, normal_script)


def test_requests_sent_during_a_scan_are_answered_after_it_in_their_order(client, tmp_path, normal_script):
    script = tmp_path / "slow.py"
    script.write_text("import time\nfor _ in range(40):\n    time.sleep(0.05)\n")
    client.scan(script)
    client.daemon.lines_until(f"Scanning Python File: {script}")
    client.send({"action": "getSupportInfo"})
    client.send_raw(b"[" * 600 + b"]" * 600)  # no token can be read from it: dropped
    client.send({"action": "ping"})
    # A stop request without the token stops nothing.
    client.daemon.send({"action": "stop_scan"})
    types = [reply["type"] for reply in client.replies_until("pong")]
    assert types == ["df_lineage", "recommendations", "getSupportInfo", "pong"]
    assert_daemon_as_before(client, normal_script)


def test_a_scanned_script_cannot_read_the_token_anywhere_in_the_process(client, tmp_path, normal_script):
    script = tmp_path / "reads.py"
    script.write_text(
        "import os\n"
        "with open('/proc/self/environ', 'rb') as block:\n"
        "    start = block.read()\n"
        f"assert b{TOKEN!r} not in start and b'PELLAR_DAEMON_TOKEN' not in start, start\n"
        "assert 'PELLAR_DAEMON_TOKEN' not in os.environ\n")
    client.scan(script)
    assert client.reply()["scan_error"] is None
    assert client.reply()["type"] == "recommendations"
    with open(f"/proc/{client.daemon.process.pid}/environ", "rb") as block:
        assert TOKEN.encode() not in block.read()
    assert_daemon_as_before(client, normal_script)


@pytest.mark.parametrize("name, content, message, last_line", [
    ("syntax.py", b"def broken(:\n    pass\n", "invalid syntax", "SyntaxError: invalid syntax\n"),
    ("latin.py", "name = 'caf\xe9'\n".encode("latin-1"), "(unicode error) 'utf-8' codec can't decode byte 0xe9",
     None),
    ("binary.py", b"\x7fELF\x02\x01\x01\x00\x00\x00\x00", "source code cannot contain null bytes", None),
])
def test_a_source_that_does_not_compile_is_refused_with_its_syntax_error(client, tmp_path, normal_script, name,
                                                                        content, message, last_line):
    script = tmp_path / name
    script.write_bytes(content)
    client.scan(script)
    failure = client.reply()
    assert failure["type"] == "scan_failure" and failure["filename"] == str(script)
    assert failure["result"].startswith(message)
    assert failure["traceback"][-1].startswith("SyntaxError: " + message)
    if last_line:
        assert failure["traceback"][-1] == last_line
    assert_daemon_as_before(client, normal_script)


def test_failures_carry_the_exceptions_own_message(client, tmp_path, normal_script):
    client.send({"action": "scan", "path": {"file": 0}})
    failure = client.reply()
    assert failure["type"] == "scan_failure"
    assert failure["result"] == 'The "file" of a scan request must be a text.'
    assert failure["traceback"][-1].startswith("TypeError: ")

    client.scan(tmp_path)
    failure = client.reply()
    assert failure["type"] == "scan_failure" and failure["traceback"][-1].startswith("IsADirectoryError: ")
    assert failure["result"] == (f"The file {tmp_path} exists but is a folder, not a regular file: only a regular file "
                                 "is scanned.")
    assert_daemon_as_before(client, normal_script)


# Each payload is made by the case that sends it: made at the collection, the 64 MiB one would be
# held by every test process for the whole run.
OVERSIZED = {
    "nested": lambda: b'[' * 200_000 + b']' * 200_000,
    "large": lambda: b'{"action": "ping", "pad": "' + b"x" * (64 << 20) + b'"}',
}


@pytest.mark.parametrize("payload, expected", [
    ("nested", "The request nests deeper than 512 levels."),
    ("large", "The request is larger than 64 MiB."),
])
def test_oversized_requests_are_refused_unread(shared_daemon, payload, expected):
    daemon = shared_daemon
    daemon.sender.send(OVERSIZED[payload]())
    assert daemon.reply() == {"type": "request_failure", "result": expected}
    assert daemon.line() == f"Exception in action 'request': ValueError: {expected}"
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}


def test_refusals_come_in_the_order_of_the_requests_and_the_next_request_is_read_whole(shared_daemon):
    daemon = shared_daemon
    big = b'{"action": "ping", "pad": "' + b"x" * (65 << 20) + b'"}'
    deep = b"[" * 200_000 + b"]" * 200_000
    for payload in (big, {"action": "ping", "n": 1}, deep, {"action": "ping", "n": 2}, big, big,
                    {"action": "ping", "n": 3}):
        daemon.send(payload)
    assert [daemon.reply() for _ in range(7)] == [
        {"type": "request_failure", "result": "The request is larger than 64 MiB."},
        {"type": "pong", "result": None},
        {"type": "request_failure", "result": "The request nests deeper than 512 levels."},
        {"type": "pong", "result": None},
        {"type": "request_failure", "result": "The request is larger than 64 MiB."},
        {"type": "request_failure", "result": "The request is larger than 64 MiB."},
        {"type": "pong", "result": None},
    ]
    assert [line for line in daemon.lines_until("Received Ping: {'action': 'ping', 'n': 3}")
            if line.startswith("Received Ping")] == [
        "Received Ping: {'action': 'ping', 'n': 1}", "Received Ping: {'action': 'ping', 'n': 2}",
        "Received Ping: {'action': 'ping', 'n': 3}"]


def test_lone_surrogates_never_stop_the_reader_or_the_writer(shared_daemon):
    daemon = shared_daemon
    daemon.sender.send(b'{"action": "\\ud800"}')
    assert daemon.lines_until("Unknown action: \\ud800") == ["Received Message '\\ud800'", "Unknown action: \\ud800"]
    assert daemon.reply()["result"].startswith("Unknown action: \\ud800. The actions are: ping, ")
    daemon.sender.send(b"ping\xed\xa0\x80")
    failure = daemon.reply()
    assert failure == {"type": "request_failure", "result": "Expecting value: line 1 column 1 (char 0)"}
    daemon.sender.send(b'{"action": "scan", "path": {"file": "\\udcff.py"}}')
    failure = daemon.reply()
    assert failure["type"] == "scan_failure" and failure["result"].startswith("[Errno 2] No such file or directory")
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}


def test_with_the_guard_on_unreadable_requests_are_dropped(client, normal_script):
    for payload in [b'{"action": "ping", "token": "\\ud800"}', b"ping\xed\xa0\x80", b"[" * 600, b"\xff"]:
        client.send_raw(payload)
        assert client.daemon.line() == "Dropped a request without the daemon token."
    with pytest.raises(zmq.Again):
        client.daemon.receiver.recv(zmq.NOBLOCK)
    assert_daemon_as_before(client, normal_script)


def test_requests_are_read_as_the_json_module_reads_them(shared_daemon):
    daemon = shared_daemon
    text = ('{"action": "ping", "v": [1.5, 1e400, -0.0, NaN, -Infinity, 123456789012345678901234567890, '
            '"\\ud83d\\ude00", "\\ud800x", "caf\u00e9", {"a": 1, "a": 2}, [], {}, true, false, null, 1E-3]}')
    daemon.sender.send(text.encode())
    expected = json.loads(text)
    assert daemon.reply() == {"type": "pong", "result": None}
    assert daemon.lines_until(f"Received Ping: {expected!r}".encode("utf-8", "backslashreplace").decode())
    for bad in ['{"action": "ping",}', '{"action" "ping"}', '[1, 2', '"\\x"', '{"a": 1} x', '"tab\there"', "01"]:
        daemon.sender.send(bad.encode())
        with pytest.raises(json.JSONDecodeError) as reference:
            json.loads(bad)
        assert daemon.reply() == {"type": "request_failure", "result": str(reference.value)}


class TestInterrupts:
    def scan_forever(self, daemon, tmp_path, source, running=True):
        """Starts the scan of `source`; with `running`, returns once the script itself runs."""
        started = tmp_path / "started"
        script = tmp_path / "forever.py"
        script.write_text(f"open({str(started)!r}, 'w').close()\n" + source)
        daemon.send({"action": "scan", "path": {"file": str(script)}})
        daemon.lines_until(f"Scanning Python File: {script}")
        # The bound only covers a machine that is slow to schedule.
        deadline = time.monotonic() + 30
        while running and not started.exists() and time.monotonic() < deadline:
            time.sleep(0.02)
        assert not running or started.exists()
        return script

    def assert_the_script_was_interrupted_and_the_daemon_serves_on(self, daemon):
        lineage = daemon.reply()
        assert lineage["type"] == "df_lineage" and lineage["scan_error"]["type"] == "KeyboardInterrupt"
        assert daemon.reply()["type"] == "recommendations"
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}

    def test_ctrl_c_during_a_scan_interrupts_the_script_and_the_daemon_serves_on(self, daemon, tmp_path):
        self.scan_forever(daemon, tmp_path, "while True:\n    pass\n")
        daemon.process.send_signal(signal.SIGINT)
        self.assert_the_script_was_interrupted_and_the_daemon_serves_on(daemon)
        # Idle, Ctrl-C ends the daemon.
        daemon.process.send_signal(signal.SIGINT)
        assert daemon.wait() != 0

    def test_ctrl_c_while_the_scan_is_prepared_interrupts_the_script_and_the_daemon_serves_on(self, daemon, tmp_path):
        # Sent as soon as the scan is announced: the daemon is still preparing it.
        self.scan_forever(daemon, tmp_path, "while True:\n    pass\n", running=False)
        daemon.process.send_signal(signal.SIGINT)
        self.assert_the_script_was_interrupted_and_the_daemon_serves_on(daemon)

    def test_a_second_ctrl_c_during_one_scan_ends_the_daemon(self, daemon, tmp_path):
        self.scan_forever(daemon, tmp_path, "while True:\n    try:\n        while True:\n            pass\n"
                                            "    except KeyboardInterrupt:\n        pass\n")
        daemon.process.send_signal(signal.SIGINT)
        time.sleep(0.5)
        assert daemon.process.poll() is None
        daemon.process.send_signal(signal.SIGINT)
        assert daemon.wait() != 0


ACTIONS = {
    "ping": {"pong"},
    "get_logs": {"test_logs", "get_logs_failure"},
    "scan": {"scan_failure"},
    "scan_cell": {"scan_cell_failure", "scan_failure"},
    "getSupportInfo": {"getSupportInfo"},
    "getAuthenticationState": {"authenticated"},
    "logout": {"authenticated"},
}
MEMBERS = {"path", "file", "workspace", "query_args", "cellId", "code", "filename", "test_id", "action_x"}


def odd_values(rng, depth=0):
    values = [None, 0, -1, 1.5, float("nan"), True, "", "\ud800", "x" * rng.choice([1, 70_000]), [], {},
              "/", "nowhere.py", {"file": "\udcff"}, [[[[]]]], -10**30]
    if depth < 2:
        values.append({rng.choice(sorted(MEMBERS)): odd_values(rng, depth + 1) for _ in range(2)})
        values.append([odd_values(rng, depth + 1)])
    return rng.choice(values)


def malformed(rng):
    kind = rng.random()
    if kind < 0.15:
        return rng.choice([b"", b"{", b"\xff\xfe", b"nan", b"NaN", b"[" * 700, b'{"action": ' * 300, b"\x00",
                           b'{"action": "ping"}' * 2, bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40)))])
    if kind < 0.25:
        return json.dumps(odd_values(rng)).encode()
    request = {"action": rng.choice(sorted(ACTIONS))}
    for member in rng.sample(sorted(MEMBERS), rng.randint(0, 3)):
        request[member] = odd_values(rng)
    return request


def test_thousands_of_malformed_requests_are_each_answered_or_refused(start_daemon, tmp_path):
    daemon = start_daemon(env={"BROWSER": "true", "PELLAR_AUTH_PORT": "1"})
    daemon.handshake()
    rng = random.Random(20261217)
    deadline = time.monotonic() + 120
    sent = 0
    while sent < 3000 and time.monotonic() < deadline:
        request = malformed(rng)
        if isinstance(request, dict):
            daemon.send(request)
        else:
            daemon.sender.send(request)
        daemon.send({"action": "ping"})
        replies = []
        if isinstance(request, dict) and request["action"] == "ping":
            assert daemon.reply() == {"type": "pong", "result": None}, request
        while not replies or replies[-1] != {"type": "pong", "result": None}:
            replies.append(daemon.reply())
        answers = {reply["type"] for reply in replies[:-1]}
        if isinstance(request, dict) and request["action"] != "ping":
            assert answers and answers <= ACTIONS[request["action"]] | {request["action"] + "_failure"}, request
        sent += 1
        if sent % 300 == 0:
            daemon.drain_lines(settle=0)
    assert sent >= 500
    assert daemon.process.poll() is None


def test_a_scan_on_the_main_thread_puts_back_signals_streams_and_builtins(tmp_path):
    """Without a running loop the script runs on the calling thread, where it may set signal handlers."""
    import builtins
    import sys

    from pellar_navlet.engine.daemons.request_handlers.handlers import handle_scan
    from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

    script = tmp_path / "signals.py"
    script.write_text(
        "import builtins, os, signal, sys\n"
        "signal.signal(signal.SIGUSR1, lambda *a: None)\n"
        "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
        "sys.setrecursionlimit(77)\n"
        "sys.stderr = None\n"
        "os.environ['PELLAR_PLANTED'] = '1'\n"
        "builtins.print = None\n"
        "sys.path.insert(0, '/planted')\n")
    before = (signal.getsignal(signal.SIGUSR1), signal.getsignal(signal.SIGINT), sys.getrecursionlimit(),
              sys.stderr, list(sys.path), os.getcwd(), builtins.print)
    sent = []

    class Publisher:
        def send_json(self, obj, flags=0, **kwargs):
            sent.append(obj)

    handle_scan(action_json={"action": "scan", "path": {"file": str(script)}}, code_scanner=DebuggerCodeScanner(None),
                recommender_repository=None, scan_results_dict={}, publisher_socket=Publisher(), telemetry=None)
    assert sent[0]["type"] == "df_lineage" and sent[0]["scan_error"] is None
    assert (signal.getsignal(signal.SIGUSR1), signal.getsignal(signal.SIGINT), sys.getrecursionlimit(),
            sys.stderr, list(sys.path), os.getcwd(), builtins.print) == before
    assert "PELLAR_PLANTED" not in os.environ
