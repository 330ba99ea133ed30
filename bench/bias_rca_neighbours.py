"""scan_bias_metrics_rca with its default metric list over an ordinary table (numbers with a
few gaps, a text column, integer counts, a 0/1 protected column), the individual_fairness
tree among its trees. Prints the time, the peak memory above the start (tracemalloc of
Python allocations and the process's peak resident size) and a digest of the segments and
issues answered, so two builds can be compared.

    .venv/bin/python bench/bias_rca_neighbours.py [--rows 20000] [--rows 100000] [--fairness-threshold 0.005]
"""

import argparse
import hashlib
import os
import resource
import tempfile
import time

import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.db.models import session
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

BIAS = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                  negative_outcome_label=0)


def table(rows, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "tenure": rng.normal(10.0, 3.0, rows).round(1),
        "charges": rng.normal(50.0, 10.0, rows).round(2),
        "region": rng.choice(["east", "west", "north"], rows).astype(object),
        "calls": rng.poisson(1.0, rows),
        "age": rng.normal(40.0, 12.0, rows).round(0),
        "gender": rng.choice([0, 1], rows),
    })
    frame["churned"] = ((frame.tenure < 9.0) | (frame.charges > 62.0)).astype(int)
    frame.loc[rng.choice(rows, rows // 100, replace=False), "tenure"] = np.nan
    return frame


def digest(segments, issues):
    hasher = hashlib.sha256()
    for rule, count in sorted(zip(segments["business_rule"].astype(str), segments["number_of_samples"])):
        hasher.update(f"{rule}|{count};".encode())
    for row in sorted(zip(issues["name"].astype(str), issues["segment"].astype(str),
                          issues["metric_value"].astype(str))):
        hasher.update("|".join(row).encode())
    return hasher.hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, action="append")
    parser.add_argument("--fairness-threshold", type=float, default=None,
                        help="also test individual_fairness against (-t, t), so that its issues are reported")
    options = parser.parse_args()
    folder = tempfile.mkdtemp()
    session._use_dsn(f"sqlite:///{os.path.join(folder, 'library.db')}")
    project = open_project("bench")
    for rows in options.rows or [20000]:
        frame = table(rows)
        features = frame.drop(columns=["churned"])
        numbers = features.drop(columns=["region"]).fillna(0.0)
        used = ["tenure", "charges", "calls", "age"]
        model = LogisticRegression(max_iter=200).fit(numbers[used], frame["churned"])

        class Blind:
            def predict(self, x):
                return model.predict(x[used].astype(float).fillna(0.0))

        snapshot = project.snapshots.create(
            name=f"rows{rows}", model=Model(model_architecture=Blind(), model_fitted=Blind()), bias_params=BIAS,
            dataset=BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=BIAS))
        started = time.perf_counter()
        thresholds = {"equal_opportunity": (-0.1, 0.1)}
        if options.fairness_threshold is not None:
            thresholds["individual_fairness"] = (-options.fairness_threshold, options.fairness_threshold)
        segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds=thresholds)
        took = time.perf_counter() - started
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print(f"rows={rows} time={took:.1f}s peak_rss={peak:.0f}MB segments={len(segments)} issues={len(issues)} "
              f"digest={digest(segments, issues)}", flush=True)


if __name__ == "__main__":
    main()
