"""Benchmark: accuracy and true-positive rate per group, against fairlearn's MetricFrame.

Usage: .venv/bin/python bench/metrics_by_group.py [--rows 1000000] [--repeat 3]

Prints the best time of each side and the ratio (fairlearn time / native time). Both sides are checked to agree.
"""

import argparse
import time

import numpy as np
import pandas as pd
from fairlearn.metrics import MetricFrame
from sklearn.metrics import accuracy_score, recall_score

from pellar_navlet.core.metrics.accuracy import accuracy, true_pos_rate
from pellar_navlet.core.metrics.metrics import metric_diff, metric_protected


def best(repeat, function):
    times, result = [], None
    for _ in range(repeat):
        started = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - started)
    return min(times), result


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()

    rng = np.random.default_rng(0)
    label = pd.Series(rng.integers(0, 2, options.rows))
    pred = pd.Series(np.where(rng.random(options.rows) < 0.8, label, 1 - label))
    sex = pd.Series(rng.choice(["f", "m"], options.rows))

    def native():
        arguments = dict(pred=pred, label=label, protected=sex, privileged="m", unprivileged="f",
                         positive_outcome_label=1, negative_outcome_label=0)
        values = {}
        for metric in (accuracy, true_pos_rate):
            values.update(metric_protected(metric, **arguments))
            values.update({f"diff {k}": v for k, v in metric_diff(metric, **arguments).items()})
        return values

    def peer():
        frame = MetricFrame(metrics={"accuracy": accuracy_score, "true_pos_rate": recall_score},
                            y_true=label, y_pred=pred, sensitive_features=sex)
        by_group = frame.by_group
        return {name: (by_group.loc["m", name], by_group.loc["f", name]) for name in ("accuracy", "true_pos_rate")}

    native_time, ours = best(options.repeat, native)
    peer_time, theirs = best(options.repeat, peer)
    for name, (privileged, unprivileged) in theirs.items():
        assert np.isclose(ours[name][1], privileged) and np.isclose(ours[name][3], unprivileged), name
        assert np.isclose(ours[f"diff {name}"], privileged - unprivileged), name
    print(f"rows {options.rows}: native {native_time * 1e3:.1f} ms (group values and differences), "
          f"fairlearn MetricFrame {peer_time * 1e3:.1f} ms (group values)")
    print(f"ratio fairlearn / native: {peer_time / native_time:.1f}")


if __name__ == "__main__":
    main()
