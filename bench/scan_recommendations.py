"""Scan-to-recommendations latency of the "scan" action on a pandas + scikit-learn training
script and on one ten times longer, against running the same script plainly.

Each run goes through `handle_scan` as the daemon calls it (scan folder, tracer, result store,
lineage JSON, the six recommenders over the packaged pool, ranking), with a publisher that keeps
the replies; the recommendation step alone is timed again on the stored result.

    .venv/bin/python bench/scan_recommendations.py [--repeat 3] [--rows 2000]
"""

import argparse
import contextlib
import io
import os
import runpy
import tempfile
import time

import numpy as np
import pandas as pd

from pellar_navlet.engine.daemons.request_handlers.handlers import handle_scan
from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory, generate_recommendations
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

HEADER = """\
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split


def clean(frame):
    return frame.dropna()


def add_features(frame):
    out = frame.copy()
    out["ratio"] = out["income"] / out["age"]
    return out

"""

BLOCK = """\
raw{i} = pd.read_csv("customers.csv")
df{i} = add_features(clean(raw{i}))
X{i} = df{i}[["age", "income", "ratio"]]
y{i} = df{i}["label"]
X_train{i}, X_test{i}, y_train{i}, y_test{i} = train_test_split(X{i}, y{i}, test_size=0.25, random_state={i})
clf{i} = LogisticRegression().fit(X_train{i}, y_train{i})
pred{i} = clf{i}.predict(X_test{i})
"""


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(obj)


def best_of(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rows", type=int, default=2000)
    args = parser.parse_args()
    folder = tempfile.mkdtemp()
    rng = np.random.default_rng(0)
    pd.DataFrame({"age": rng.integers(18, 80, args.rows), "city": rng.choice(["Oslo", "Lima", "Pune"], args.rows),
                  "income": rng.normal(50, 10, args.rows), "label": rng.integers(0, 2, args.rows)}).to_csv(
        os.path.join(folder, "customers.csv"), index=False)
    repository = default_test_recommender_repo_factory()
    scanner = DebuggerCodeScanner(telemetry=None)
    print(f"{'script':>10} {'lines':>6} {'plain s':>9} {'scan+recs s':>12} {'recs only s':>12} {'records':>8} {'ratio':>7}")
    for blocks in (1, 10):
        path = os.path.join(folder, f"train_{blocks}.py")
        with open(path, "w") as f:
            f.write(HEADER + "".join(BLOCK.format(i=i) for i in range(blocks)))
        lines = sum(1 for _ in open(path))
        cwd = os.getcwd()
        os.chdir(folder)
        try:
            plain = best_of(args.repeat, lambda: runpy.run_path(path, run_name="__main__"))
        finally:
            os.chdir(cwd)
        results = {}
        publisher = Publisher()

        def scan():
            publisher.sent.clear()
            with contextlib.redirect_stdout(io.StringIO()):
                handle_scan(action_json={"action": "scan", "path": {"file": path, "workspace": folder}},
                            code_scanner=scanner, recommender_repository=repository, scan_results_dict=results,
                            publisher_socket=publisher)
            assert [m["type"] for m in publisher.sent] == ["df_lineage", "recommendations"], publisher.sent

        scanned = best_of(args.repeat, scan)
        records = len(publisher.sent[1]["result"])
        recommend = best_of(args.repeat, lambda: generate_recommendations(repository, results[path]))
        print(f"{blocks:>9}x {lines:>6} {plain:>9.3f} {scanned:>12.3f} {recommend:>12.3f} {records:>8} "
              f"{scanned / plain:>6.1f}x")


if __name__ == "__main__":
    main()
