"""Every scan runs the script as `python script.py` would, from the same daemon: the modules beside
it are found and read as they are now, nothing it changes in the process outlives it, and Ctrl-C
interrupts it wherever it waits. Each case goes over the real channel to a daemon process."""

import os
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest
import zmq


def scan(daemon, script, workspace=None):
    """Scans `script` and answers the "df_lineage" reply, after which the recommendations come."""
    daemon.send({"action": "scan", "path": {"file": str(script), "workspace": str(workspace or script.parent)}})
    lineage = daemon.reply()
    assert lineage["type"] == "df_lineage", lineage
    assert daemon.reply()["type"] == "recommendations"
    return lineage


def scan_error(daemon, script, workspace=None):
    error = scan(daemon, script, workspace)["scan_error"]
    return None if error is None else (error["type"], error["message"])


def write(path, source):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(source))
    return path


def assert_serving(daemon):
    daemon.send({"action": "ping"})
    assert daemon.reply() == {"type": "pong", "result": None}


def still_runs(pid):
    """Whether the process runs: neither gone nor ended and waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def descendants(pid):
    """The processes below `pid` that still run (not ended and waiting to be reaped), from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    state, parent = stat.read().rpartition(")")[2].split()[:2]
            except OSError:
                continue
            if state != "Z":
                parents[int(entry)] = int(parent)
    found, work = set(), [pid]
    while work:
        parent = work.pop()
        for child, its_parent in parents.items():
            if its_parent == parent and child not in found:
                found.add(child)
                work.append(child)
    return found


SHOWS_HELPER = "import helpers\nraise RuntimeError(f'helpers says {helpers.VALUE}')\n"


class TestModulesOfTheUser:
    def test_a_module_beside_the_script_is_imported_from_any_workspace(self, shared_daemon, tmp_path):
        write(tmp_path / "proj" / "helpers.py", "VALUE = 'beside'\n")
        main = write(tmp_path / "proj" / "main.py", SHOWS_HELPER)
        # The workspace, and so the working directory, is the folder above the project.
        assert scan_error(shared_daemon, main, workspace=tmp_path) == ("RuntimeError", "helpers says beside")

    def test_a_rescan_imports_the_module_as_edited(self, shared_daemon, tmp_path):
        helpers = write(tmp_path / "proj" / "helpers.py", "VALUE = 1\n")
        main = write(tmp_path / "proj" / "main.py", SHOWS_HELPER)
        assert scan_error(shared_daemon, main) == ("RuntimeError", "helpers says 1")
        helpers.write_text("VALUE = 2\n")  # the same size, within the same second
        assert scan_error(shared_daemon, main) == ("RuntimeError", "helpers says 2")

    def test_a_project_gets_its_own_module_of_a_shared_name(self, shared_daemon, tmp_path):
        scripts = {}
        for project in ("projA", "projB"):
            write(tmp_path / project / "helpers.py", f"VALUE = '{project}'\n")
            write(tmp_path / project / "pkg" / "__init__.py", f"NAME = '{project}'\n")
            scripts[project] = write(tmp_path / project / "main.py",
                                     "import helpers, pkg\nraise RuntimeError(f'{helpers.VALUE} {pkg.NAME}')\n")
        assert scan_error(shared_daemon, scripts["projA"]) == ("RuntimeError", "projA projA")
        assert scan_error(shared_daemon, scripts["projB"]) == ("RuntimeError", "projB projB")
        assert_serving(shared_daemon)


def test_a_scan_loads_beforehand_only_the_data_libraries_its_script_names(daemon, tmp_path):
    # The probe asks without naming them; a script that names scikit-learn has it loaded
    # before it runs, and it stays loaded (its changes put back) for the scans after.
    probe = write(tmp_path / "probe.py", "import sys\nraise RuntimeError(repr(sorted(\n"
                  "    name for name in ('sk' + 'learn', 'sci' + 'py', 'pan' + 'das') if name in sys.modules)))\n")
    assert scan_error(daemon, probe) == ("RuntimeError", "['pandas']")
    patches = write(tmp_path / "projA" / "main.py", "import sklearn.base\nsklearn.base.clone = None\n")
    assert scan_error(daemon, patches) is None
    assert scan_error(daemon, probe) == ("RuntimeError", "['pandas', 'scipy', 'sklearn']")
    check = write(tmp_path / "projB" / "main.py", "from sklearn import base\nassert callable(base.clone)\n")
    assert scan_error(daemon, check) is None


@pytest.mark.parametrize("pool", [
    "from concurrent.futures import ProcessPoolExecutor as Pool\nwith Pool(2) as pool:\n    squares = list(pool.map(sq, range(6)))\n",
    "from multiprocessing import Pool\nwith Pool(2) as pool:\n    squares = pool.map(sq, range(6))\n",
], ids=["ProcessPoolExecutor", "multiprocessing.Pool"])
def test_a_process_pool_maps_a_function_of_the_script(shared_daemon, tmp_path, pool):
    script = write(tmp_path / "pool.py", "def sq(x):\n    return x * x\n\nif __name__ == '__main__':\n"
                   + textwrap.indent(pool, "    ") + "    assert squares == [0, 1, 4, 9, 16, 25], squares\n")
    assert scan_error(shared_daemon, script) is None
    assert_serving(shared_daemon)


def command_of(pid):
    """The command line of process `pid`, or "" once it has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


SEARCH_DATA = ("from sklearn.datasets import make_classification\nfrom sklearn.linear_model import LogisticRegression\n"
               "X, y = make_classification(n_samples=120, n_features=4, random_state=0)\n")
# Worker pools whose libraries keep helper processes, and the pipes to them, for the life of
# the process (joblib's reusable pool of workers, the resource trackers of multiprocessing and
# loky), and pools that a script leaves open.
WORKER_POOLS = {
    "joblib": "from joblib import Parallel, delayed\nsquares = Parallel(n_jobs=2)(delayed(pow)(i, 2) for i in range(6))\n",
    "GridSearchCV": SEARCH_DATA + "from sklearn.model_selection import GridSearchCV\n"
    "search = GridSearchCV(LogisticRegression(), {'C': [0.1, 1.0]}, cv=3, n_jobs=2).fit(X, y)\n"
    "squares = [i * i for i in range(6)]\n",
    "cross_val_score": SEARCH_DATA + "from sklearn.model_selection import cross_val_score\n"
    "assert len(cross_val_score(LogisticRegression(), X, y, cv=3, n_jobs=2)) == 3\n"
    "squares = [i * i for i in range(6)]\n",
    "spawned ProcessPoolExecutor": (
        "import multiprocessing\nfrom concurrent.futures import ProcessPoolExecutor\nsquares = [0, 1, 4, 9, 16, 25]\n"
        "if __name__ == '__main__':\n"
        "    with ProcessPoolExecutor(2, mp_context=multiprocessing.get_context('spawn')) as pool:\n"
        "        squares = list(pool.map(pow, range(6), [2] * 6))\n"),
    "ProcessPoolExecutor left open": (
        "from concurrent.futures import ProcessPoolExecutor\npool = ProcessPoolExecutor(2)\n"
        "squares = list(pool.map(pow, range(6), [2] * 6))\n"),
    "multiprocessing.Pool left open": (
        "import multiprocessing\npool = multiprocessing.Pool(2)\nsquares = pool.starmap(pow, [(i, 2) for i in range(6)])\n"),
}


@pytest.mark.parametrize("name", WORKER_POOLS)
def test_a_worker_pool_runs_again_in_the_next_scans_and_leaves_nothing_running(shared_daemon, tmp_path, name):
    script = write(tmp_path / "workers.py", WORKER_POOLS[name] + "assert list(squares) == [0, 1, 4, 9, 16, 25], squares\n")
    pid = shared_daemon.process.pid
    open_after = []
    for _ in range(3):
        assert scan_error(shared_daemon, script) is None
        # Whatever the pool's libraries keep in the daemon (threads that manage a pool) has had
        # its chance to start a helper again after the scan: none runs under the daemon.
        time.sleep(0.5)
        assert {child: command_of(child) for child in descendants(pid)} == {}
        open_after.append(len(os.listdir(f"/proc/{pid}/fd")))
    # Nor is a pipe to a helper of an earlier scan left open.
    assert open_after[1:] == open_after[:1] * 2, open_after
    assert_serving(shared_daemon)


def test_a_pool_left_with_a_task_running_is_stopped_with_the_scan(shared_daemon, tmp_path):
    script = write(tmp_path / "busy.py", """\
        import time
        from concurrent.futures import ProcessPoolExecutor
        pool = ProcessPoolExecutor(1)
        pool.submit(pow, 2, 2).result()
        pool.submit(time.sleep, 3600)
        """)
    assert scan_error(shared_daemon, script) is None
    assert {child: command_of(child) for child in descendants(shared_daemon.process.pid)} == {}
    assert scan_error(shared_daemon, script) is None
    assert_serving(shared_daemon)


def test_a_pipe_of_the_last_scan_closed_late_leaves_its_number_to_the_next_script(daemon, tmp_path):
    # The pool's pipes outlive its scan and are closed by their finalizers in the middle of the
    # next one, whose script is then handed their numbers for pipes of its own, and closes them.
    pool = write(tmp_path / "pool.py", "from multiprocessing import Pool\n\ndef sq(x):\n    return x * x\n\n"
                 "if __name__ == '__main__':\n    with Pool(2) as pool:\n        squares = pool.map(sq, range(6))\n")
    assert scan_error(daemon, pool) is None
    workers = write(tmp_path / "workers.py", WORKER_POOLS["joblib"])
    assert scan_error(daemon, workers) is None
    assert scan_error(daemon, workers) is None
    assert_serving(daemon)


def wait_until(condition, what):
    """Polls `condition` until it holds; a bound only for a daemon that never gets there."""
    deadline = time.monotonic() + 120
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


# The resource trackers of loky and multiprocessing, each with a script whose library has its
# tracker take a name in (and so starts the tracker, or finds it ended and starts it anew).
TRACKER_USERS = {
    "loky": ("joblib.externals.loky.backend.resource_tracker", WORKER_POOLS["joblib"]),
    "multiprocessing": ("multiprocessing.resource_tracker",
                        "from multiprocessing import shared_memory\nblock = shared_memory.SharedMemory(create=True, size=16)\n"
                        "block.close()\nblock.unlink()\nsquares = [i * i for i in range(6)]\n"),
}


def tracker_started_after_a_scan(daemon, tmp_path, module):
    """Scans a script that leaves a thread behind, which starts the tracker of `module` once the scan
    is over; answers the tracker's process."""
    go, started = tmp_path / "go", tmp_path / "started"
    leaves = write(tmp_path / "leaves.py", f"""\
        import os, threading
        from {module} import _resource_tracker as tracker

        def start_later():
            while not os.path.exists({str(go)!r}):
                threading.Event().wait(0.01)
            tracker.ensure_running()
            with open({str(started)!r} + ".part", "w") as out:
                out.write(str(tracker._pid))
            os.rename({str(started)!r} + ".part", {str(started)!r})

        threading.Thread(target=start_later, daemon=True).start()
        """)
    assert scan_error(daemon, leaves) is None
    go.touch()
    wait_until(started.exists, "the thread left by the scan never started the tracker")
    return int(started.read_text())


@pytest.mark.parametrize("name", TRACKER_USERS)
def test_a_resource_tracker_that_ended_outside_a_scan_is_started_anew_by_the_next(shared_daemon, tmp_path, name):
    # A thread that a scan left behind starts the tracker once the scan is over, as a library's
    # late clean-up does; the tracker's process then ends while its pipe stays open in the
    # daemon. The next scans start one anew, and leave none running.
    module, user = TRACKER_USERS[name]
    tracker = tracker_started_after_a_scan(shared_daemon, tmp_path, module)
    os.kill(tracker, signal.SIGKILL)
    wait_until(lambda: not still_runs(tracker), "the tracker did not end")
    script = write(tmp_path / "uses.py", user + "assert list(squares) == [0, 1, 4, 9, 16, 25], squares\n")
    for _ in range(2):
        assert scan_error(shared_daemon, script) is None
    assert {child: command_of(child) for child in descendants(shared_daemon.process.pid)} == {}
    assert_serving(shared_daemon)


@pytest.mark.parametrize("name", TRACKER_USERS)
def test_a_resource_tracker_started_after_a_scan_by_its_thread_is_stopped_by_the_next(shared_daemon, tmp_path, name):
    # The thread that the scan left starts the tracker once the scan is over; the next scan
    # stops it before it runs, reaps it, and its script starts one of its own.
    module, user = TRACKER_USERS[name]
    tracker = tracker_started_after_a_scan(shared_daemon, tmp_path, module)
    pid = shared_daemon.process.pid
    assert tracker in descendants(pid)
    script = write(tmp_path / "uses.py", user + "assert list(squares) == [0, 1, 4, 9, 16, 25], squares\n")
    assert scan_error(shared_daemon, script) is None
    assert tracker not in children_of(pid)
    assert {child: command_of(child) for child in descendants(pid)} == {}
    assert scan_error(shared_daemon, script) is None
    assert_serving(shared_daemon)


def children_of(pid):
    """Every child of `pid`, those ended and waiting to be reaped among them."""
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rpartition(")")[2].split()[1])
            except OSError:
                continue
            if parent == pid:
                found.add(int(entry))
    return found


# Starts the tracker of the library that the environment names in the daemon's own process,
# before any scan (the process that runs the daemon's module on the safe path alone), as a
# site's start-up code may.
SITE_STARTS_TRACKER = """\
import os, sys
if sys.flags.safe_path and "--publish-port" in sys.orig_argv:
    import importlib
    importlib.import_module(os.environ["TRACKER_MODULE"]).ensure_running()
"""


@pytest.mark.parametrize("name", TRACKER_USERS)
def test_a_resource_tracker_of_the_daemon_that_ends_in_a_scan_is_started_anew_by_its_library(start_daemon, tmp_path,
                                                                                               name):
    # The daemon's own tracker runs on through the scans; when it ends in the middle of one,
    # its library closes its pipe and starts one anew, which ends with the scan.
    module, user = TRACKER_USERS[name]
    site = write(tmp_path / "site" / "sitecustomize.py", SITE_STARTS_TRACKER)
    daemon = start_daemon(env={"PYTHONPATH": str(site.parent), "TRACKER_MODULE": module})
    daemon.handshake()
    shows = write(tmp_path / "shows.py", f"""\
        from {module} import _resource_tracker as tracker
        raise RuntimeError(str(tracker._pid))
        """)
    error = scan_error(daemon, shows)
    assert error is not None and error[0] == "RuntimeError" and error[1].isdigit(), error
    own = int(error[1])
    pid = daemon.process.pid
    script = write(tmp_path / "uses.py", user + "assert list(squares) == [0, 1, 4, 9, 16, 25], squares\n")
    assert scan_error(daemon, script) is None
    # The daemon's own tracker outlives the scans, and is the only process below the daemon.
    assert scan_error(daemon, shows) == ("RuntimeError", str(own))
    assert set(descendants(pid)) == {own}
    ends = write(tmp_path / "ends.py", f"import os, signal, time\nfrom {module} import _resource_tracker as tracker\n"
                 "os.kill(tracker._pid, signal.SIGKILL)\n"
                 "while open(f'/proc/{tracker._pid}/stat').read().rpartition(')')[2].split()[0] != 'Z':\n"
                 "    time.sleep(0.01)\n" + user + "assert list(squares) == [0, 1, 4, 9, 16, 25], squares\n")
    assert scan_error(daemon, ends) is None
    assert {child: command_of(child) for child in descendants(pid)} == {}
    assert scan_error(daemon, script) is None
    assert {child: command_of(child) for child in descendants(pid)} == {}
    assert_serving(daemon)


def test_a_daemon_started_in_a_folder_of_modules_named_as_standard_ones_scans_as_usual(start_daemon, tmp_path):
    """An editor starts the daemon in its workspace, whose files must not replace the standard
    library inside the daemon (nor start anything), while a script there still imports the
    modules beside it."""
    workspace = tmp_path / "workspace"
    for name in ("secrets", "json", "asyncio", "uuid", "typing"):
        write(workspace / f"{name}.py", f"open({str(tmp_path)!r} + '/imported_{name}', 'w').close()\nVALUE = '{name}'\n")
    daemon = start_daemon(cwd=workspace)
    daemon.handshake()
    script = write(tmp_path / "elsewhere" / "main.py", f"""\
        import json, secrets, sys
        assert json.__file__ != {str(workspace / 'json.py')!r} and callable(secrets.token_hex)
        assert not {{{str(workspace)!r}, '', '.'}} & set(sys.path), sys.path
        raise RuntimeError(json.dumps([1]))
        """)
    assert scan_error(daemon, script) == ("RuntimeError", "[1]")
    write(workspace / "helpers.py", "VALUE = 'beside'\n")
    beside = write(workspace / "main.py", "import helpers\nraise RuntimeError(helpers.VALUE)\n")
    assert scan_error(daemon, beside) == ("RuntimeError", "beside")
    assert sorted(path.name for path in tmp_path.glob("imported_*")) == []
    assert_serving(daemon)
    assert descendants(daemon.process.pid) == set()


BLOCKING_CALLS = {
    "time.sleep": "import time\ntime.sleep(3600)\n",
    "Event.wait": "import threading\nthreading.Event().wait()\n",
    "subprocess.run": "import subprocess\nsubprocess.run(['sleep', '3600'])\n",
}


def wait_until(condition, what):
    """Waits until `condition()` holds; the bound only covers a machine that is slow to schedule."""
    for _ in range(600):
        if condition():
            return
        time.sleep(0.05)
    pytest.fail(f"{what} never happened")


# The system call each blocking call waits in, by machine: (number, whether its fourth argument,
# a futex's timeout, is null). A main thread that only waits for the interpreter's lock also
# sleeps, in a futex with a timeout, and a Ctrl-C sent then is acted on only after the call returns.
BLOCKING_SYSCALLS = {
    "x86_64": {"time.sleep": (230, False), "Event.wait": (202, True), "subprocess.run": (61, False)},
    "aarch64": {"time.sleep": (115, False), "Event.wait": (98, True), "subprocess.run": (260, False)},
}


def main_thread_waits_in(pid, name):
    """Whether the main thread of `pid` is blocked in the system call of `name`; where the machine's
    numbers are not known here, whether it sleeps at all."""
    with open(f"/proc/{pid}/stat") as stat:
        if stat.read().rpartition(")")[2].split()[0] != "S":
            return False
    expected = BLOCKING_SYSCALLS.get(os.uname().machine, {}).get(name)
    if expected is None:
        return True
    with open(f"/proc/{pid}/syscall") as syscall:
        fields = syscall.read().split()
    number, untimed = expected
    return fields[0] == str(number) and (not untimed or int(fields[4], 16) == 0)


# What the script does before it waits: nothing, or import a library that puts a SIGINT action of
# its own in front of the daemon's, one that restarts the blocking call it interrupts (Polars').
PRELUDES = {"plain": "", "after a library's own SIGINT action": "import polars\n"}


@pytest.mark.parametrize("prelude", PRELUDES)
@pytest.mark.parametrize("name", BLOCKING_CALLS)
def test_one_ctrl_c_interrupts_a_blocked_script_and_the_daemon_serves_on(daemon, tmp_path, name, prelude):
    # The signal is sent once the script waits in its call, however slowly the scan was
    # prepared: the script says it runs just before the call, and then the daemon's main
    # thread (which runs it) waits in the call's own system call, with the child started
    # for subprocess.run.
    running = tmp_path / "running"
    script = write(tmp_path / "blocked.py",
                   PRELUDES[prelude] + f"open({str(running)!r}, 'w').close()\n" + BLOCKING_CALLS[name])
    daemon.send({"action": "scan", "path": {"file": str(script)}})
    daemon.lines_until(f"Scanning Python File: {script}")
    wait_until(running.exists, "the script's start")
    pid = daemon.process.pid
    wait_until(lambda: main_thread_waits_in(pid, name) and (name != "subprocess.run" or descendants(pid)),
               f"the wait in {name}")
    daemon.process.send_signal(signal.SIGINT)
    lineage = daemon.reply()
    assert lineage["type"] == "df_lineage" and lineage["scan_error"]["type"] == "KeyboardInterrupt"
    assert daemon.reply()["type"] == "recommendations"
    assert_serving(daemon)
    assert descendants(daemon.process.pid) == set()


def test_a_daemon_killed_in_the_middle_of_a_scan_leaves_no_process_behind(daemon, tmp_path):
    # Killed, the daemon cannot stop its scan's children; one left behind would hold the
    # daemon's output pipes open, and the test's tear-down would wait on them for ever.
    script = write(tmp_path / "blocked.py", BLOCKING_CALLS["subprocess.run"])
    daemon.send({"action": "scan", "path": {"file": str(script)}})
    daemon.lines_until(f"Scanning Python File: {script}")
    for _ in range(600):
        below = descendants(daemon.process.pid)
        if below:
            break
        time.sleep(0.05)
    assert below
    daemon.close()
    # SIGKILL is delivered at once; the bound only covers a machine that is slow to schedule.
    for _ in range(200):
        if not any(still_runs(pid) for pid in below):
            break
        time.sleep(0.05)
    assert not any(still_runs(pid) for pid in below)


def test_a_child_process_left_running_is_stopped_with_the_scan(shared_daemon, tmp_path):
    script = write(tmp_path / "child.py", """\
        import subprocess
        child = subprocess.Popen(['sleep', '3600'])
        shell = subprocess.Popen('sleep 3600; true', shell=True)
        """)
    assert scan_error(shared_daemon, script) is None
    for _ in range(100):
        if not descendants(shared_daemon.process.pid):
            break
        time.sleep(0.05)
    else:
        pytest.fail("a child process of the scan still runs")
    assert_serving(shared_daemon)


def test_a_child_process_that_ignores_the_request_to_stop_is_ended_before_the_reply(shared_daemon, tmp_path):
    script = write(tmp_path / "stubborn.py", """\
        import signal, subprocess
        subprocess.Popen(['sleep', '3600'], preexec_fn=lambda: signal.signal(signal.SIGTERM, signal.SIG_IGN))
        """)
    assert scan_error(shared_daemon, script) is None
    assert descendants(shared_daemon.process.pid) == set()
    assert_serving(shared_daemon)


def test_a_script_that_closes_the_standard_streams_leaves_the_daemons_own(daemon, tmp_path):
    script = write(tmp_path / "closes.py", """\
        import sys
        print('from the script')
        sys.stdout.close()
        sys.stderr.close()
        sys.__stdout__.close()
        """)
    daemon.send({"action": "scan", "path": {"file": str(script)}})
    assert daemon.reply()["scan_error"] is None
    assert daemon.reply()["type"] == "recommendations"
    assert "from the script" in daemon.lines_until("Completed scan.")
    assert_serving(daemon)
    assert daemon.lines_until("Received Ping: {'action': 'ping'}")


# A change a script makes, and a check (run by the next scan) that fails while it lasts.
PERSISTING_CHANGES = {
    "linecache.getlines": ("import linecache\nlinecache.getlines = lambda *a, **k: ['raise SystemExit(\"injected\")\\n']\n",
                           "import linecache\nassert linecache.getlines.__module__ == 'linecache'\n"),
    "os.path.isfile": ("import os\nos.path.isfile = lambda path: True\n",
                       "import os\nassert not os.path.isfile('/')\n"),
    "os.getcwd": ("import os\nos.getcwd = lambda: '/'\n", "import os\nassert os.getcwd.__module__ == 'posix'\n"),
    "json.loads": ("import json\njson.loads = None\n", "import json\nassert json.loads('[1]') == [1]\n"),
    "sys.excepthook": ("import sys\nsys.excepthook = None\n", "import sys\nassert sys.excepthook is sys.__excepthook__\n"),
    "sys.modules entry": ("import sys\nsys.modules['json'] = None\n", "import json\nassert json.dumps(1) == '1'\n"),
    "umask": ("import os\nos.umask(0o777)\n", "import os\nmask = os.umask(0o22)\nos.umask(mask)\nassert mask != 0o777\n"),
    "gc.disable": ("import gc\ngc.disable()\n", "import gc\nassert gc.isenabled()\n"),
    "RLIMIT_NOFILE": ("import resource\nresource.setrlimit(resource.RLIMIT_NOFILE, (17, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))\n",
                      "import resource\nassert resource.getrlimit(resource.RLIMIT_NOFILE)[0] != 17\n"),
    "int digits": ("import sys\nsys.set_int_max_str_digits(640)\n", "import sys\nassert sys.get_int_max_str_digits() != 640\n"),
    "threading.setprofile": ("import threading\nthreading.setprofile(lambda *a: None)\n",
                             "import threading\nassert threading.getprofile() is None\n"),
    "threading.settrace": ("import threading\nthreading.settrace(lambda *a: None)\n",
                           "import sys, threading\nassert threading.gettrace() in (None, sys.gettrace())\n"),
    "sys.setprofile": ("import sys\nsys.setprofile(lambda *a: None)\n", "import sys\nassert sys.getprofile() is None\n"),
    "signal.alarm": ("import signal\nsignal.alarm(2)\nsignal.setitimer(signal.ITIMER_PROF, 5)\n",
                     "import signal\nassert signal.alarm(0) == 0 and signal.getitimer(signal.ITIMER_PROF) == (0.0, 0.0)\n"),
    "warnings filter": ("import warnings\nwarnings.simplefilter('error')\n", "import warnings\nwarnings.warn('only a warning')\n"),
    "import hook": ("import sys\nsys.meta_path.insert(0, 'planted')\n", "import sys\nassert 'planted' not in sys.meta_path\n"),
    # The script's command line is its own path alone, and the daemon's list comes back.
    "sys.argv": ("import sys\nassert sys.argv == [__file__], sys.argv\nsys.argv.append('planted')\nsys.argv = ['other']\n",
                 "import sys\nassert sys.argv == [__file__], sys.argv\n"),
    "decimal context": ("import decimal\ndecimal.getcontext().prec = 3\n",
                        "import decimal\nassert decimal.getcontext().prec == 28\n"),
}


@pytest.mark.parametrize("name", PERSISTING_CHANGES)
def test_a_change_to_the_process_ends_with_the_scan(shared_daemon, tmp_path, name):
    change, check = PERSISTING_CHANGES[name]
    assert scan_error(shared_daemon, write(tmp_path / "change.py", change)) is None
    assert scan_error(shared_daemon, write(tmp_path / "check.py", check)) is None
    assert_serving(shared_daemon)


def peak_resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def test_unbounded_recursion_under_a_raised_limit_stays_near_the_plain_run(daemon, tmp_path):
    script = write(tmp_path / "deep.py", "import sys\nsys.setrecursionlimit(10**6)\n\ndef f(n):\n    return f(n + 1)\n\nf(0)\n")
    plain = subprocess.run(
        [sys.executable, "-c", f"import resource, runpy\ntry:\n    runpy.run_path({str(script)!r})\nexcept RecursionError:\n"
         "    pass\nprint(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)"],
        capture_output=True, text=True, check=True)
    plain_peak = int(plain.stdout.split()[-1])
    # An ordinary scan first: the daemon then holds the libraries that every scan loads, which
    # it would otherwise load in its first idle moment or in this scan.
    assert scan_error(daemon, write(tmp_path / "ordinary.py", "value = 1\n")) is None
    before = peak_resident_bytes(daemon.process.pid)
    # The daemon may take 1 GiB more than it holds now, no more.
    with open(f"/proc/{daemon.process.pid}/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.prlimit(daemon.process.pid, resource.RLIMIT_AS, (size + (1 << 30), resource.RLIM_INFINITY))
    daemon.send({"action": "scan", "path": {"file": str(script)}})
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 120_000)
    lineage = daemon.reply()
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 30_000)
    assert lineage["type"] == "df_lineage" and lineage["scan_error"]["type"] == "RecursionError", lineage
    assert daemon.reply()["type"] == "recommendations"
    grown = peak_resident_bytes(daemon.process.pid) - before
    assert grown < 2 * plain_peak, (grown, plain_peak)
    assert_serving(daemon)
