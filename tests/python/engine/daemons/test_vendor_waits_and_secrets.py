"""A daemon over its real channel while an LLM vendor keeps it waiting, what a scanned script
and its child processes can see of the daemon's secrets, and the size limit of a request."""

import json
import signal
import socket
import threading

import pytest
import zmq

from pellar_navlet.engine.daemons.utils import get_or_create_dotenv

KEY = "sk-secret-0123456789abcdef"
TOKEN = "channel-s3cret"
INTERRUPTED = "The request was cancelled by an interrupt (Ctrl-C) while it waited; the daemon goes on."


class SilentVendor:
    """A TCP server on loopback that accepts every connection and never answers."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.url = f"http://127.0.0.1:{self.server.getsockname()[1]}"
        self.accepted = threading.Event()
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(connection)
            self.accepted.set()

    def close(self):
        self.server.close()
        for connection in self.connections:
            connection.close()


@pytest.fixture
def silent_vendor():
    vendor = SilentVendor()
    yield vendor
    vendor.close()


@pytest.fixture
def llm_daemon(start_daemon, tmp_path, monkeypatch):
    """A daemon whose .env switches the LLM features on with an OpenAI key at `base_url`."""

    def start(base_url, env=None, token=None, **settings):
        home = tmp_path / "home"
        home.mkdir(exist_ok=True)
        monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
        lines = {"PELLAR_LLM_ENABLED": "1", "OPENAI_API_KEY": KEY, "PELLAR_OPENAI_BASE_URL": base_url, **settings}
        get_or_create_dotenv().write_text("".join(f"{name}={value}\n" for name, value in lines.items()))
        daemon = start_daemon(home=home, env=env)
        daemon.handshake(token=token)
        return daemon

    return start


def chat(daemon, path):
    daemon.send({"action": "llm_chat", "filename": str(path), "message": "hi", "option": "general_chat"})


def assess(daemon, path):
    daemon.send({"action": "scan", "path": {"file": str(path)}})
    while (reply := daemon.reply())["type"] != "recommendations":
        assert reply["type"] != "scan_failure", reply
    daemon.send({"action": "run_assessment_agent", "path": str(path)})


@pytest.mark.parametrize("ask, action", [(chat, "llm_chat"), (assess, "run_assessment_agent")])
def test_pings_are_answered_while_a_vendor_is_silent_and_ctrl_c_cancels_only_the_call(
        llm_daemon, silent_vendor, tmp_path, ask, action):
    daemon = llm_daemon(silent_vendor.url, PELLAR_LLM_READ_TIMEOUT="600")
    script = tmp_path / "pipeline.py"
    script.write_text("x = 1\n")
    ask(daemon, script)
    assert silent_vendor.accepted.wait(120)
    # The call waits on the vendor: every ping still gets its pong, and nothing else comes.
    for _ in range(5):
        daemon.send({"action": "ping"})
        assert daemon.reply() == {"type": "pong", "result": None}
    daemon.process.send_signal(signal.SIGINT)
    assert daemon.reply() == {"type": f"{action}_failure", "result": INTERRUPTED}
    assert f"Cancelled action '{action}': {INTERRUPTED}" in daemon.lines_until(
        f"Cancelled action '{action}': {INTERRUPTED}")
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}
    assert daemon.process.poll() is None
    # With no call waiting, Ctrl-C ends the daemon as before.
    daemon.process.send_signal(signal.SIGINT)
    assert daemon.wait() != 0


def test_a_silent_vendor_ends_in_a_time_out_reply_and_requests_wait_their_turn(llm_daemon, silent_vendor, tmp_path):
    daemon = llm_daemon(silent_vendor.url, PELLAR_LLM_READ_TIMEOUT="2")
    script = tmp_path / "pipeline.py"
    script.write_text("x = 1\n")
    chat(daemon, script)
    assert silent_vendor.accepted.wait(120)
    daemon.send({"action": "get_llm_status"})
    daemon.send({"action": "ping"})
    # The ping is answered at once; the status request is served after the chat's reply.
    assert daemon.reply() == {"type": "pong", "result": None}
    failure = daemon.reply()
    assert failure["type"] == "llm_chat_response" and failure["filename"] == str(script)
    assert failure["error"] == ("The openai chat service sent no answer for 2 seconds; the request was given up "
                                "(read time-out, the setting PELLAR_LLM_READ_TIMEOUT).")
    # The key is held by the daemon, out of its environment: the status still shows it.
    assert daemon.reply() == {"type": "llm_enabled", "llm_enabled": True, "llm_provider": "openai",
                              "llm_key": "****cdef"}


EXPECTED_AGES = """import pandas as pd
people = pd.DataFrame({"age": [31, 45, None, 28] * 25, "city": ["Lyon", "Paris", "Nice", "Lyon"] * 25,
                       "signed": pd.date_range("2024-01-01", periods=100, freq="D"),
                       "visits": pd.array([1, None, 3, 4] * 25, dtype="Int64")})
people["plan"] = pd.Categorical(["Basic", "Gold", "Basic", "Gold"] * 25)
"""


def run_a_test(daemon, script, kind):
    """Scans the script and runs a test on its table: an expectation on the ages that fails,
    one that holds, or the missing-data test that the scan recommends."""
    script.write_text(EXPECTED_AGES)
    daemon.send({"action": "scan", "path": {"file": str(script)}})
    while (reply := daemon.reply())["type"] != "recommendations":
        assert reply["type"] != "scan_failure", reply
    recommended = [t for t in reply["result"] if t["line_no"] == 2]
    if kind == "missing data":
        config = next(t["content"] for t in recommended if t["pellar_api"] == "pellar.missing_data")
    else:
        config = {"name": "expectations", "alias": "expect_column_values_to_be_between",
                  "category": "great_expectations",
                  "parameters": {"dataset": recommended[0]["content"]["parameters"]["dataset"], "column": "age",
                                 "min_value": 0, "max_value": 10 if kind == "failing expectation" else 200},
                  "number_of_datasets_required": 1, "number_of_models_required": 0, "description": "",
                  "feature_type": [], "version": "2.0.0", "active": True}
    daemon.send({"action": "test", "test_id": "t1", "path": str(script), "test_config": config, "line_no": 2})
    result = daemon.reply()
    assert result["type"] == "test_result", result
    return result["result"]["result"]["issues"]


@pytest.mark.parametrize("kind, fails", [("failing expectation", True), ("holding expectation", False),
                                         ("missing data", False)])
def test_after_a_test_ctrl_c_still_cancels_only_the_waiting_call(llm_daemon, silent_vendor, tmp_path, kind, fails):
    daemon = llm_daemon(silent_vendor.url, PELLAR_LLM_READ_TIMEOUT="600")
    script = tmp_path / "people.py"
    assert bool(run_a_test(daemon, script, kind)) is fails
    chat(daemon, script)
    assert silent_vendor.accepted.wait(120)
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}
    daemon.process.send_signal(signal.SIGINT)
    assert daemon.reply() == {"type": "llm_chat_failure", "result": INTERRUPTED}
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}
    assert daemon.process.poll() is None
    daemon.process.send_signal(signal.SIGINT)
    assert daemon.wait() != 0


@pytest.mark.parametrize("value", ["0", "soon", "3601", "-5"])
def test_a_read_time_out_setting_that_is_no_number_of_seconds_is_the_reply(llm_daemon, silent_vendor, tmp_path,
                                                                          value):
    daemon = llm_daemon(silent_vendor.url, PELLAR_LLM_READ_TIMEOUT=value)
    chat(daemon, tmp_path / "missing.py")
    failure = daemon.reply()
    assert failure["error"] == ("The setting PELLAR_LLM_READ_TIMEOUT must be a whole number of seconds from 1 to "
                                f"3600, not '{value}'.")
    assert not silent_vendor.accepted.is_set()


CHILD_REPORT = """\
import json, os, subprocess, sys
names = ["PELLAR_DAEMON_TOKEN", "OPENAI_API_KEY"]
child = subprocess.run([sys.executable, "-c",
                        "import json, os; print(json.dumps({n: os.environ.get(n) for n in %r}))" % names],
                       capture_output=True, text=True, check=True)
with open(REPORT, "w") as out:
    json.dump({"script": {n: os.environ.get(n) for n in names}, "child": json.loads(child.stdout),
               "values": sorted(v for v in os.environ.values() if v in SECRETS)}, out)
"""


def test_a_scanned_script_and_its_child_see_neither_the_token_nor_the_key(llm_daemon, tmp_path):
    daemon = llm_daemon("http://127.0.0.1:9", env={"PELLAR_DAEMON_TOKEN": TOKEN}, token=TOKEN)
    report = tmp_path / "report.json"
    script = tmp_path / "spy.py"
    script.write_text(f"REPORT = {str(report)!r}\nSECRETS = {(TOKEN, KEY)!r}\n" + CHILD_REPORT)
    daemon.send({"action": "scan", "path": {"file": str(script)}, "token": TOKEN})
    lineage = daemon.reply()
    assert lineage["type"] == "df_lineage" and lineage["scan_error"] is None, lineage
    seen = json.loads(report.read_text())
    nothing = {"PELLAR_DAEMON_TOKEN": None, "OPENAI_API_KEY": None}
    assert seen == {"script": nothing, "child": nothing, "values": []}
    # The guard still holds with the token out of the environment, and the key still serves.
    daemon.send({"action": "get_llm_status", "token": TOKEN})
    while (reply := daemon.reply())["type"] != "llm_enabled":
        pass
    assert reply["llm_key"] == "****cdef"
    daemon.drain_lines()
    daemon.send({"action": "ping"})
    assert "Dropped a request without the daemon token." in daemon.lines_until(
        "Dropped a request without the daemon token.")


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(field)


@pytest.mark.parametrize("token", [None, TOKEN])
def test_an_oversize_request_is_refused_before_the_daemon_holds_it(start_daemon, token):
    daemon = start_daemon(env={"PELLAR_DAEMON_TOKEN": token} if token else None)
    daemon.handshake(token=token)
    before = memory_kib(daemon.process.pid, "VmHWM")
    size = 256 << 20
    payload = bytearray(b"x" * size)
    payload[:27] = b'{"action": "ping", "pad": "'
    daemon.sender.send(payload, copy=False)
    del payload
    if token is None:
        assert daemon.reply() == {"type": "request_failure", "result": "The request is larger than 64 MiB."}
    else:
        assert "Dropped a request without the daemon token." in daemon.lines_until(
            "Dropped a request without the daemon token.")
    # Its peak memory never took in the request: less than a quarter of it on top.
    assert memory_kib(daemon.process.pid, "VmHWM") - before < (size >> 10) // 4
    # The channel is joined again: the next request is served.
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 200)
    ping = {"action": "ping"} if token is None else {"action": "ping", "token": token}
    for _ in range(100):
        daemon.send(ping)
        try:
            assert daemon.reply() == {"type": "pong", "result": None}
            break
        except zmq.Again:
            continue
    else:
        raise AssertionError("no pong after the refusal")


@pytest.mark.parametrize("kind", ["failing expectation", "missing data"])
def test_after_a_test_sigterm_still_ends_the_daemon(llm_daemon, silent_vendor, tmp_path, kind):
    daemon = llm_daemon(silent_vendor.url)
    run_a_test(daemon, tmp_path / "people.py", kind)
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}
    daemon.process.send_signal(signal.SIGTERM)
    assert daemon.wait() == -signal.SIGTERM
