"""The editor daemon's start and first scan as the extension sees them, against plain runs.

The daemon is started as the extension starts it (`python -m pellar_navlet.engine.daemons.full.daemon`)
with a ZeroMQ peer in this process; timed, --runs times each, median given:

  first pong   from the launch to the daemon's first "pong" (its ready message);
  ping         from the launch to the answer of a ping sent once the first pong came;
  first scan   a scan of a pandas script, and in another daemon of a scikit-learn script, from the
               request to the "recommendations" reply;

each with the daemon's processor time (user + system, from /proc) and its peak resident memory.
The plain sides are a fresh `python -c "import pandas"` and `python script.py` of the same
scripts. Byte-code caches should be writable (or PYTHONPYCACHEPREFIX set), as scripts/test.sh has it.

    .venv/bin/python bench/daemon_start.py [--runs 5]
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import zmq

DAEMON = "pellar_navlet.engine.daemons.full.daemon"
SCRIPTS = {  # named so that no file shadows the library it imports
    "pandas": "import pandas as pd\nraw = pd.DataFrame({'a': [1, 2, None]})\nclean = raw.dropna()\n",
    "scikit-learn": "import pandas as pd\nfrom sklearn.linear_model import LinearRegression\n"
    "raw = pd.DataFrame({'a': [1.0, 2.0, 3.0], 'b': [2.0, 4.1, 6.2]})\n"
    "model = LinearRegression().fit(raw[['a']], raw['b'])\n",
}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def processor_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) / 1024 for line in status if line.startswith("VmHWM:"))


def one_daemon(folder, script=None):
    """Times one daemon's start, and its first scan of `script` when one is given."""
    publish, subscribe = free_port(), free_port()
    context = zmq.Context()
    sender = context.socket(zmq.PUB)
    sender.bind(f"tcp://127.0.0.1:{subscribe}")
    receiver = context.socket(zmq.SUB)
    receiver.setsockopt(zmq.SUBSCRIBE, b"")
    home = tempfile.mkdtemp(dir=folder)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    started = time.perf_counter()
    daemon = subprocess.Popen([sys.executable, "-m", DAEMON, "--publish-port", str(publish), "--subscribe-port",
                               str(subscribe)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        receiver.connect(f"tcp://127.0.0.1:{publish}")
        receiver.recv()
        row = {"first pong s": time.perf_counter() - started}
        receiver.setsockopt(zmq.RCVTIMEO, 100)
        while True:
            sender.send(b'{"action": "ping"}')
            try:
                receiver.recv()
                break
            except zmq.Again:
                continue
        row["ping s"] = time.perf_counter() - started
        row["start cpu s"] = processor_seconds(daemon.pid)
        row["start peak MB"] = peak_mb(daemon.pid)
        if script is not None:
            receiver.setsockopt(zmq.RCVTIMEO, 120_000)
            before = processor_seconds(daemon.pid)
            asked = time.perf_counter()
            sender.send(json.dumps({"action": "scan", "path": {"file": script}}).encode())
            while json.loads(receiver.recv())["type"] != "recommendations":
                pass
            row["scan s"] = time.perf_counter() - asked
            row["scan cpu s"] = processor_seconds(daemon.pid) - before
            row["scan peak MB"] = peak_mb(daemon.pid)
        sender.send(b'{"action": "exit"}')
        daemon.wait(60)
    finally:
        daemon.kill()
        daemon.wait()
        context.destroy(linger=0)
    return row


def plain(arguments):
    started = time.perf_counter()
    subprocess.run([sys.executable, *arguments], check=True, capture_output=True)
    return time.perf_counter() - started


def median_row(rows):
    return {key: statistics.median(row[key] for row in rows) for key in rows[0]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    runs = parser.parse_args().runs
    with tempfile.TemporaryDirectory() as folder:
        one_daemon(folder)  # byte-code caches written, files in the page cache
        start = median_row([one_daemon(folder) for _ in range(runs)])
        plain_import = statistics.median(plain(["-c", "import pandas"]) for _ in range(runs))
        print(f"daemon start: first pong {start['first pong s']:.2f} s, ping answered {start['ping s']:.2f} s, "
              f"{start['start cpu s']:.2f} s of processor, peak {start['start peak MB']:.0f} MB; "
              f"`python -c 'import pandas'` {plain_import:.2f} s (ratio {start['ping s'] / plain_import:.2f})")
        for name, source in SCRIPTS.items():
            script = os.path.join(folder, f"script_{name.replace('-', '_')}.py")
            with open(script, "w") as file:
                file.write(source)
            scan = median_row([one_daemon(folder, script) for _ in range(runs)])
            plain_run = statistics.median(plain([script]) for _ in range(runs))
            print(f"first scan, {name} script: {scan['scan s']:.2f} s, {scan['scan cpu s']:.2f} s of processor, "
                  f"daemon peak {scan['scan peak MB']:.0f} MB; start and scan {scan['ping s'] + scan['scan s']:.2f} s "
                  f"against `python script.py` {plain_run:.2f} s (ratio {(scan['ping s'] + scan['scan s']) / plain_run:.2f})")


if __name__ == "__main__":
    main()
