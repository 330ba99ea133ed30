"""The README's quick starts, run as they stand in the README.

A code block of the README preceded by the line `<!-- quickstart NAME -->` is saved as the file NAME
in a fresh working folder and run there with the interpreter of the tests, in a home of its own; the
block preceded by `<!-- quickstart NAME output -->` is what its run must print. The library's blocks
run one after the other in the same home, so the SQL block reads the database the first one wrote.
The daemon's client runs against a daemon started as `scripts/daemon.sh` starts it (the set-up step
aside), on ports of the test's band, which it takes as its two arguments."""

import os
import pathlib
import re
import subprocess
import sys
import time

import pytest
import zmq

from loopback import unused_port

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCK = re.compile(r"^<!-- quickstart (\S+)( output)? -->\n```[a-z]*\n(.*?)^```$", re.M | re.S)
# The environment variables that would point a run at another database than its home's.
MOVED_DATABASES = ("PELLAR_NAVLET_DSN", "PELLAR_DSN")


def quick_start_blocks():
    """({file name: code}, {file name: printed text}) of the README's marked blocks, in order."""
    code, printed = {}, {}
    for name, is_output, body in BLOCK.findall(README.read_text()):
        target = printed if is_output else code
        assert name not in target, f"two README blocks are marked {name!r}"
        target[name] = body
    return code, printed


def home_environment(home):
    environment = {name: value for name, value in os.environ.items() if name not in MOVED_DATABASES}
    environment.update(HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
                       PYTHONUNBUFFERED="1")
    return environment


def run_block(name, code, folder, environment, *arguments):
    (folder / name).write_text(code)
    done = subprocess.run([sys.executable, name, *arguments], cwd=folder, env=environment, capture_output=True,
                          text=True, timeout=900)
    assert done.returncode == 0, f"{name} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


def lines_of(text):
    # Spaces at the ends of lines are not kept by every editor of the README.
    return [line.rstrip() for line in text.splitlines()]


def assert_prints(name, printed, shown):
    # A mismatch shows the whole run, ready to paste into the README.
    assert lines_of(printed) == lines_of(shown), f"{name} printed, where the README shows something else:\n{printed}"


@pytest.fixture(scope="module")
def blocks():
    return quick_start_blocks()


@pytest.fixture
def home_and_folder(tmp_path):
    home, folder = tmp_path / "home", tmp_path / "work"
    home.mkdir()
    folder.mkdir()
    return home, folder


def test_the_quick_starts_open_the_readme_with_an_output_under_every_block(blocks):
    code, printed = blocks
    assert list(code) == ["quickstart.py", "stored.py", "client.py"]
    assert set(printed) == set(code)
    text = README.read_text()
    # Right after the first paragraph: the first section is the library's quick start, and its
    # first library call is on the first screen.
    assert re.findall(r"^## .*$", text, re.M)[:2] == ["## Quick start: the library", "## Quick start: the daemon"]
    assert text[:text.index("open_project(\"churn\")")].count("\n") < 80


def test_the_library_quick_start_and_its_sql_print_what_the_readme_shows(blocks, home_and_folder):
    code, printed = blocks
    home, folder = home_and_folder
    environment = home_environment(home)
    assert_prints("quickstart.py", run_block("quickstart.py", code["quickstart.py"], folder, environment),
                  printed["quickstart.py"])
    assert (home / "data" / "pellar_navlet" / "pellar_navlet_core.db").is_file()
    assert_prints("stored.py", run_block("stored.py", code["stored.py"], folder, environment), printed["stored.py"])


@pytest.fixture
def daemon(home_and_folder):
    """The daemon on two ports of the test's band, stopped with "exit" (or killed) afterwards."""
    home, _ = home_and_folder
    publish_port, subscribe_port = unused_port(), unused_port()
    process = subprocess.Popen(
        [sys.executable, "-m", "pellar_navlet.engine.daemons.full.daemon", "--publish-port", str(publish_port),
         "--subscribe-port", str(subscribe_port)],
        env=home_environment(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    yield publish_port, subscribe_port
    if process.poll() is None:
        stop_daemon(process, subscribe_port)


def stop_daemon(process, subscribe_port):
    context = zmq.Context()
    sender = context.socket(zmq.PUB)
    try:
        sender.bind(f"tcp://127.0.0.1:{subscribe_port}")
        deadline = time.monotonic() + 20
        while process.poll() is None and time.monotonic() < deadline:
            sender.send_json({"action": "exit"})
            time.sleep(0.2)
    finally:
        sender.close(linger=0)
        context.term()
        if process.poll() is None:
            process.kill()
        process.wait(timeout=30)


def test_the_daemon_quick_start_prints_what_the_readme_shows(blocks, home_and_folder, daemon):
    code, printed = blocks
    home, folder = home_and_folder
    publish_port, subscribe_port = daemon
    output = run_block("client.py", code["client.py"], folder, home_environment(home), str(publish_port),
                       str(subscribe_port))
    assert_prints("client.py", output, printed["client.py"])


def test_the_table_of_scan_operations_lists_every_operation_of_a_snapshot():
    from pellar_navlet.core.snapshots.snapshots import Snapshot

    section = README.read_text().split("### The scan operations", 1)[1].split("\n### ", 1)[0]
    listed = re.findall(r"^\| `(\w+)\(", section, re.M)
    operations = sorted(name for name in dir(Snapshot) if name.startswith("scan_") or name.endswith("_scan"))
    assert sorted(listed) == operations
    assert len(listed) == len(set(listed))
