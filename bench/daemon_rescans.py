"""The editor daemon's resident memory over many re-scans of one scikit-learn script.

A daemon process is started as the editor extension starts it (`python -m
pellar_navlet.engine.daemons.full.daemon`) and driven over its ZeroMQ channel from this process.
The script reads a churn table of --rows rows (CSV in a temporary folder), cleans it in a
function, splits it and fits a `LogisticRegression` and a `Ridge`. Each round sends `"scan"`
for the same script and then `"test"` for every recommendation of that scan, as a user who
saves the script again and re-runs its tests does; the daemon's resident size (VmRSS of its
/proc status) is read after each round. Both databases are files in the temporary folder (as
the daemon's default files are), so what they store is not counted as memory. A re-scan replaces the previous scan's states and
frames, so the size levels off: the report gives the size after the first round, the 30th and
the last, and the spread of the last 30 rounds (their largest over their smallest, which
should stay within 1.10), against the peak of running the script plainly (`python
script.py`, the alternative's whole footprint).

    .venv/bin/python bench/daemon_rescans.py [--rows 100000] [--rounds 60]
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import zmq

SCRIPT = """\
import pandas as pd
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import train_test_split

raw = pd.read_csv("customers.csv")


def clean(frame):
    frame = frame.assign(age=frame["age"].fillna(frame["age"].median()))
    frame = frame.assign(income=frame["income"].round(2))
    return frame


data = clean(raw)
features = data[["age", "income", "tenure"]]
X_train, X_test, y_train, y_test = train_test_split(features, data["churned"], test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
S_train, S_test, s_train, s_test = train_test_split(features, data["spend"], test_size=0.25, random_state=0)
regressor = Ridge().fit(S_train, s_train)
spend = regressor.predict(S_test)
"""


def churn_table(rows, seed=0):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 80, rows).astype(float)
    age[rng.random(rows) < 0.03] = np.nan
    tenure = rng.integers(0, 20, rows)
    income = rng.normal(52.0, 12.0, rows)
    logit = 0.5 - 0.1 * tenure + 0.02 * (np.nan_to_num(age, nan=45) - 45)
    return pd.DataFrame({"age": age, "income": income, "tenure": tenure,
                         "spend": (20.0 + 0.5 * income + rng.normal(0.0, 5.0, rows)).round(2),
                         "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Daemon:
    """A daemon process over its real channel; `profile` names the file that cProfile writes
    when the daemon ends on "exit", and `extra_environment` adds to the daemon's variables."""

    def __init__(self, home, profile=None, extra_environment=None):
        self.publish, self.subscribe = free_port(), free_port()
        self.context = zmq.Context()
        self.sender = self.context.socket(zmq.PUB)
        self.sender.bind(f"tcp://127.0.0.1:{self.subscribe}")
        self.receiver = self.context.socket(zmq.SUB)
        self.receiver.setsockopt(zmq.SUBSCRIBE, b"")
        environment = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                           XDG_CONFIG_HOME=os.path.join(home, "config"),
                           PELLAR_DSN=f"sqlite:///{os.path.join(home, 'engine.db')}",
                           PELLAR_NAVLET_DSN=f"sqlite:///{os.path.join(home, 'core.db')}", **(extra_environment or {}))
        command = [sys.executable, *(["-m", "cProfile", "-o", profile] if profile else [])]
        self.process = subprocess.Popen(
            [*command, "-m", "pellar_navlet.engine.daemons.full.daemon", "--publish-port", str(self.publish),
             "--subscribe-port", str(self.subscribe)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
        self.receiver.connect(f"tcp://127.0.0.1:{self.publish}")
        self.receiver.setsockopt(zmq.RCVTIMEO, 200)
        for _ in range(600):
            self.send({"action": "ping"})
            try:
                if self.reply()["type"] == "pong":
                    break
            except zmq.Again:
                continue
        else:
            raise SystemExit("the daemon did not answer")
        self.receiver.setsockopt(zmq.RCVTIMEO, 600000)

    def send(self, request):
        self.sender.send(json.dumps(request).encode())

    def reply(self):
        return json.loads(self.receiver.recv())

    def reply_of(self, *kinds):
        while (reply := self.reply())["type"] not in kinds:
            pass
        return reply

    def close(self, ended=False):
        """Ends the daemon: with "exit" once it has served (so that a profile is written),
        else by killing it."""
        if ended:
            self.send({"action": "exit"})
            self.process.wait(timeout=120)
        else:
            self.process.kill()
            self.process.wait()
        self.sender.close(linger=0)
        self.receiver.close(linger=0)
        self.context.term()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=60)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="pellar-daemon-rescans-")
    try:
        run(args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def write_project(folder, table, source):
    """The script's folder and path: the table as customers.csv beside the script train.py."""
    work = os.path.join(folder, "project")
    os.makedirs(work)
    table.to_csv(os.path.join(work, "customers.csv"), index=False)
    path = os.path.join(work, "train.py")
    with open(path, "w") as script:
        script.write(source)
    return work, path


def run(args, folder):
    work, path = write_project(folder, churn_table(args.rows), SCRIPT)
    started = time.perf_counter()
    process = subprocess.Popen([sys.executable, "train.py"], cwd=work)
    _, status, usage = os.wait4(process.pid, 0)
    plain_seconds, plain_mb = time.perf_counter() - started, usage.ru_maxrss / 1024.0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("the script fails when run plainly")

    daemon = Daemon(folder)
    try:
        idle = rss_mb(daemon.process.pid)
        sizes, seconds, counts = [], [], []
        for _ in range(args.rounds):
            begun = time.perf_counter()
            daemon.send({"action": "scan", "path": {"file": path, "workspace": work}})
            recommendations = daemon.reply_of("recommendations", "scan_failure", "recommendation_failure")
            if recommendations["type"] != "recommendations":
                raise SystemExit(f"scan failed: {recommendations}")
            failed = 0
            for record in recommendations["result"]:
                daemon.send({"action": "test", "test_id": record["test_id"], "path": path,
                             "line_no": record["line_no"], "test_config": record["content"]})
                failed += daemon.reply_of("test_result", "test_failure")["type"] == "test_failure"
            seconds.append(time.perf_counter() - begun)
            counts.append((len(recommendations["result"]), failed))
            sizes.append(rss_mb(daemon.process.pid))
    finally:
        daemon.close()

    last = sizes[-30:]
    print(f"{args.rows} rows, {args.rounds} rounds of one scan and {counts[0][0]} tests "
          f"({sum(c[1] for c in counts)} test failures in all); a round takes {np.median(seconds):.1f} s (median)")
    print(f"  plain python train.py: {plain_seconds:.1f} s, peak {plain_mb:.0f} MB")
    print(f"  daemon idle {idle:.0f} MB; after round 1 {sizes[0]:.0f} MB, round {min(30, len(sizes))} "
          f"{sizes[min(30, len(sizes)) - 1]:.0f} MB, round {len(sizes)} {sizes[-1]:.0f} MB "
          f"({sizes[-1] / plain_mb:.2f}x the plain run's peak)")
    print(f"  last {len(last)} rounds: {min(last):.0f} to {max(last):.0f} MB, spread {max(last) / min(last):.3f} "
          f"({'within' if max(last) / min(last) <= 1.10 else 'beyond'} 1.10)")
    print("  sizes: " + " ".join(f"{size:.0f}" for size in sizes))


if __name__ == "__main__":
    main()
