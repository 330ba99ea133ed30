"""A daemon process on loopback with a real ZeroMQ peer standing in for the extension."""

import contextlib
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time

import pytest
import zmq

from daemon_module import DAEMON_MODULE
from loopback import unused_port


# How long a test waits for an expected reply or console line: long enough for a loaded
# machine of two cores (the suite runs on parallel workers beside other work, and a reply
# there has come after more than 30 s), since it only bounds a daemon that hangs.
REPLY_TIMEOUT_MS = 120000
LINE_TIMEOUT = 120
# How long a case's shared daemon has to answer the ping after the case: one that does not
# is only replaced by a fresh daemon for the next case.
SHARED_PING_MS = 30000
PING_LINE = "Received Ping: {'action': 'ping'}"


class DaemonProcess:
    """The daemon under test: its process, its stdout lines, its standard error and the
    extension's two sockets."""

    def __init__(self, home, extra_args=(), env=None, cwd=None):
        self.home = home
        self.publish_port = unused_port()
        self.subscribe_port = unused_port()
        self.context = zmq.Context()
        # The extension binds its sender on the subscribe port and connects its receiver
        # to the daemon's publish port.
        self.sender = self.context.socket(zmq.PUB)
        self.sender.bind(f"tcp://127.0.0.1:{self.subscribe_port}")
        self.receiver = self.context.socket(zmq.SUB)
        self.receiver.setsockopt(zmq.SUBSCRIBE, b"")
        self.receiver.setsockopt(zmq.RCVTIMEO, REPLY_TIMEOUT_MS)
        self.lines = queue.Queue()
        environment = dict(os.environ, **(env or {}))
        environment.update(
            HOME=str(home),
            XDG_DATA_HOME=str(home / "data"),
            XDG_CONFIG_HOME=str(home / "config"),
            PYTHONUNBUFFERED="1",
        )
        self.process = subprocess.Popen(
            [sys.executable, "-m", DAEMON_MODULE, "--publish-port", str(self.publish_port),
             "--subscribe-port", str(self.subscribe_port), *extra_args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment, cwd=cwd,
            # A group of its own: closing ends the daemon and every process it started.
            start_new_session=True,
        )
        self._stdout_reader = threading.Thread(target=self._read_stdout, daemon=True)
        self._stdout_reader.start()
        # The daemon logs at INFO to standard error. Left unread, that pipe fills up (64 KiB
        # on Linux) and the daemon's next log record blocks it in the middle of a request.
        self.stderr_lines = []
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()

    def _read_stdout(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def _read_stderr(self):
        for line in self.process.stderr:
            self.stderr_lines.append(line)

    def stderr(self, timeout=LINE_TIMEOUT):
        """Everything the daemon wrote to standard error; call it once the daemon has ended."""
        self._stderr_reader.join(timeout)
        return "".join(self.stderr_lines)

    def connect(self):
        self.receiver.connect(f"tcp://127.0.0.1:{self.publish_port}")

    def line(self, timeout=LINE_TIMEOUT):
        return self.lines.get(timeout=timeout)

    def lines_until(self, last, timeout=LINE_TIMEOUT):
        seen = []
        while True:
            seen.append(self.line(timeout))
            if seen[-1] == last:
                return seen

    def send(self, request):
        self.sender.send(json.dumps(request).encode() if not isinstance(request, bytes) else request)

    def reply(self):
        return json.loads(self.receiver.recv())

    def handshake(self, token=None):
        """Connects, takes the first pong, and waits until requests reach the daemon."""
        self.connect()
        first = self.reply()
        assert self.lines_until("PELLAR Quillscope Waiting")
        # The daemon's request socket may still be joining: ping until a pong comes back.
        self.receiver.setsockopt(zmq.RCVTIMEO, 200)
        answered = False
        for _ in range(50):
            self.send({"action": "ping"} if token is None else {"action": "ping", "token": token})
            try:
                self.reply()
                answered = True
                break
            except zmq.Again:
                continue
        self.receiver.setsockopt(zmq.RCVTIMEO, REPLY_TIMEOUT_MS)
        if answered:
            # The daemon writes the ping's line before it sends the pong: once that line is
            # read, the console holds nothing of the handshake still to come.
            self.lines_until(PING_LINE)
            self.drain_lines(settle=0)
        else:
            self.drain_lines()
        return first

    def sync(self, timeout_ms=REPLY_TIMEOUT_MS):
        """Reads replies until the pong of a fresh ping: whatever an earlier request left
        queued is gone, and the daemon serves. False when no pong came in time."""
        self.send({"action": "ping"})
        self.receiver.setsockopt(zmq.RCVTIMEO, timeout_ms)
        try:
            while self.reply() != {"type": "pong", "result": None}:
                pass
        except zmq.Again:
            return False
        self.lines_until(PING_LINE)
        self.drain_lines(settle=0)
        return True

    def drain_lines(self, settle=0.2):
        time.sleep(settle)
        drained = []
        while not self.lines.empty():
            drained.append(self.lines.get_nowait())
        return drained

    def wait(self, timeout=LINE_TIMEOUT * 2):
        # Ending takes the interpreter's own clean-up of every library the daemon loaded
        # (about 2 s idle once Great Expectations is in): this only bounds a daemon that hangs.
        return self.process.wait(timeout=timeout)

    def close(self):
        # The whole group goes, the daemon and whatever its scripts left running: a process
        # left behind would hold the daemon's output pipes open, and closing a pipe that a
        # reader is blocked on waits for that reader for ever.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        for reader in (self._stdout_reader, self._stderr_reader):
            reader.join(LINE_TIMEOUT)
        if not self._stdout_reader.is_alive():
            self.process.stdout.close()
        if not self._stderr_reader.is_alive():
            self.process.stderr.close()
        self.sender.close(linger=0)
        self.receiver.close(linger=0)
        self.context.term()


@pytest.fixture
def start_daemon(tmp_path):
    started = []

    def start(extra_args=(), env=None, home=None, cwd=None):
        home = home or tmp_path / "home"
        home.mkdir(exist_ok=True)
        daemon = DaemonProcess(home, extra_args, env, cwd)
        started.append(daemon)
        return daemon

    yield start
    for daemon in started:
        daemon.close()


@pytest.fixture
def daemon(start_daemon):
    """A daemon past its handshake, ready for requests."""
    running = start_daemon()
    running.handshake()
    return running


@pytest.fixture(scope="module")
def module_daemons(tmp_path_factory):
    """The daemon that a module's cases share, in a list of one, and the daemons it replaced."""
    current, started = [], []
    yield current, started, tmp_path_factory
    for daemon in started:
        daemon.close()


@contextlib.contextmanager
def sharing(module_daemons, start):
    """The daemon that the module's cases share, past its handshake: `start(tmp_path_factory)`
    starts one (its process, not yet past the handshake) when there is none yet or the last one
    ended. A case that left it unable to answer a ping gets a new one for the next case."""
    current, started, tmp_path_factory = module_daemons
    if not current or current[0].process.poll() is not None:
        daemon = start(tmp_path_factory)
        started.append(daemon)
        daemon.handshake()
        current[:] = [daemon]
    daemon = current[0]
    daemon.receiver.setsockopt(zmq.RCVTIMEO, REPLY_TIMEOUT_MS)
    daemon.drain_lines(settle=0)
    yield daemon
    if daemon.process.poll() is None and not daemon.sync(SHARED_PING_MS):
        started.remove(daemon)
        current.clear()
        daemon.close()


@pytest.fixture
def shared_daemon(module_daemons):
    """A daemon past its handshake that the module's cases share, for cases that need no fresh
    daemon (each checks what a scan leaves behind on the daemon as it finds it)."""
    with sharing(module_daemons, lambda factory: DaemonProcess(factory.mktemp("shared-daemon-home"))) as daemon:
        yield daemon


@pytest.fixture
def share_daemon(module_daemons):
    """`share_daemon(prepare)`: the daemon that the module's cases share, as `shared_daemon`
    gives it; a new one starts in a fresh home that `prepare(home)` readies (a .env, say),
    with the environment that `prepare` answers added to the test's."""
    entered = []

    def share(prepare=lambda home: None):
        def start(tmp_path_factory):
            home = tmp_path_factory.mktemp("shared-daemon-home")
            return DaemonProcess(home, env=prepare(home))

        manager = sharing(module_daemons, start)
        entered.append(manager)
        return manager.__enter__()

    yield share
    for manager in entered:
        manager.__exit__(None, None, None)
