"""DriftMetricScan against Evidently's data-drift preset on the same frames.

A reference and a current frame of --rows rows and --columns continuous columns, with a
shift of 0.5 standard deviations planted in the first tenth of the columns. Each side runs
in its own fresh process (this interpreter for pellar_navlet, --evidently-python for
Evidently, installed from bench/requirements-drift.txt into its own environment), so that
the peak resident memory of each is its own. Reports seconds and the peak memory above the
frames (and above each side's own inputs: for pellar_navlet the two datasets built from the
frames), each as a ratio (Evidently / pellar_navlet), and which columns each flags.

    build/bench-evidently/bin/python -m pip install -r bench/requirements-drift.txt psutil
    .venv/bin/python bench/drift_scan.py --rows 1000000 --columns 100 \\
        --evidently-python build/bench-evidently/bin/python
"""

import argparse
import json
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd


def frames(rows, columns, seed=5):
    rng = np.random.default_rng(seed)
    planted = max(1, columns // 10)
    names = [f"f{i:03d}" for i in range(columns)]
    reference = pd.DataFrame({name: rng.normal(0.0, 1.0, rows) for name in names})
    current = pd.DataFrame({name: rng.normal(0.5 if i < planted else 0.0, 1.0, rows) for i, name in enumerate(names)})
    return reference, current, names[:planted]


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_pellar(reference, current):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.snapshots.snapshot_scans import DriftMetricScan

    columns = list(reference.columns)

    def dataset(frame, name):
        target = pd.Series(np.zeros(len(frame), dtype=int), name="target")
        return SimplePandasDataset(x_train=frame, y_train=target, feature_names=columns, categorical_features=[],
                                   continuous_features=columns, target_name="target", name=name)

    class Snapshot:
        significant_features = []

    snapshot = Snapshot()
    snapshot.dataset = dataset(reference, "reference")
    snapshot.comparison_dataset = dataset(current, "current")
    inputs_mb = peak_mb()
    started = time.perf_counter()
    result = DriftMetricScan.execute(snapshot=snapshot)
    seconds = time.perf_counter() - started
    flagged = {}
    for issue in result.issues:
        flagged.setdefault(issue.measure.__name__, set()).add(issue.feature)
    return seconds, {name: sorted(features) for name, features in flagged.items()}, inputs_mb


def run_evidently(reference, current):
    from evidently import Report
    from evidently.presets import DataDriftPreset

    inputs_mb = peak_mb()
    started = time.perf_counter()
    snapshot = Report([DataDriftPreset()]).run(current_data=current, reference_data=reference)
    seconds = time.perf_counter() - started
    drifted = []
    for metric in snapshot.dict()["metrics"]:
        config = metric.get("config", {})
        if not str(config.get("type", "")).endswith("ValueDrift"):
            continue
        method, value, threshold = str(config.get("method", "")), float(metric["value"]), float(config["threshold"])
        # p-value tests find drift below their threshold, distances (the default for large
        # numeric columns is the normed Wasserstein distance) at or above it
        is_drift = value < threshold if "p_value" in method else value >= threshold
        if is_drift:
            drifted.append(config["column"])
    return seconds, {"data_drift_preset": sorted(drifted)}, inputs_mb


def side(args):
    reference, current, _ = frames(args.rows, args.columns)
    frames_mb = peak_mb()
    seconds, flagged, inputs_mb = (run_pellar if args.side == "pellar" else run_evidently)(reference, current)
    print(json.dumps({"seconds": seconds, "peak_mb_above_frames": peak_mb() - frames_mb,
                      "peak_mb_above_inputs": peak_mb() - inputs_mb, "flagged": flagged}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--evidently-python", default="build/bench-evidently/bin/python")
    parser.add_argument("--side", choices=["pellar", "evidently"])
    args = parser.parse_args()
    if args.side:
        side(args)
        return
    common = [__file__, "--rows", str(args.rows), "--columns", str(args.columns), "--side"]
    pellar = json.loads(subprocess.run([sys.executable, *common, "pellar"], check=True, capture_output=True,
                                       text=True).stdout.splitlines()[-1])
    evidently = json.loads(subprocess.run([args.evidently_python, *common, "evidently"], check=True,
                                          capture_output=True, text=True).stdout.splitlines()[-1])
    planted = frames(10, args.columns)[2]
    print(f"{args.rows} rows x {args.columns} columns, drift planted in {len(planted)} columns")
    for name, run in [("pellar_navlet DriftMetricScan", pellar), ("Evidently DataDriftPreset", evidently)]:
        print(f"{name}: {run['seconds']:.2f} s, peak {run['peak_mb_above_frames']:.0f} MB above the frames, "
              f"{run['peak_mb_above_inputs']:.0f} MB above its own inputs (pellar_navlet: the two datasets)")
        for measure, features in run["flagged"].items():
            controls = sorted(set(features) - set(planted))
            print(f"  {measure}: finds {len(set(features) & set(planted))}/{len(planted)} planted, "
                  f"flags {len(controls)} controls {controls[:5]}")
    print(f"time ratio (Evidently / pellar_navlet): {evidently['seconds'] / pellar['seconds']:.2f}")
    print(f"peak memory ratio above the frames (Evidently / pellar_navlet): "
          f"{evidently['peak_mb_above_frames'] / max(pellar['peak_mb_above_frames'], 1.0):.2f}")
    print(f"peak memory ratio of the scan alone (Evidently / pellar_navlet): "
          f"{evidently['peak_mb_above_inputs'] / max(pellar['peak_mb_above_inputs'], 1.0):.2f}")


if __name__ == "__main__":
    main()
