"""The missing-data, sparsity, outlier and duplicate-row scans against Evidently's data
summary preset and against the straightforward pandas computation, on the same frame.

One frame of --rows rows and --columns columns: continuous columns a tenth of them with 20% empty cells,
0/1 columns that are mostly 0, a few text columns, and 1% of its rows repeated. Each side
runs in its own fresh process (this interpreter for pellar_navlet and pandas, --evidently-python
for Evidently, installed from bench/requirements-drift.txt into its own environment), so that
the peak resident memory of each is its own (the peak is reset once the inputs are built).
Reports seconds and the peak memory above the side's own inputs (for pellar_navlet the
dataset built from the frame), as ratios against pellar_navlet.

    python3 -m venv build/bench-evidently
    build/bench-evidently/bin/python -m pip install -r bench/requirements-drift.txt
    .venv/bin/python bench/data_quality_scans.py --rows 1000000 --columns 100 \\
        --evidently-python build/bench-evidently/bin/python
"""

import argparse
import gc
import json
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd


def frame_of(rows, columns, seed=3):
    rng = np.random.default_rng(seed)
    texts = max(1, columns // 20)
    flags = max(1, columns // 20)
    numbers = columns - texts - flags
    data = {}
    for i in range(numbers):
        values = rng.normal(0.0, 1.0, rows)
        if i < max(1, numbers // 10):
            values[rng.random(rows) < 0.2] = np.nan
        data[f"n{i:03d}"] = values
    for i in range(flags):
        data[f"b{i:03d}"] = (rng.random(rows) < 0.1).astype("int64")
    for i in range(texts):
        data[f"t{i:03d}"] = rng.choice(np.array(["red", "green", "blue", "amber"], dtype=object), rows)
    frame = pd.DataFrame(data)
    # The repeated rows are complete ones: a row with an empty cell repeats nothing.
    complete = np.flatnonzero(frame.notna().all(axis=1).to_numpy())
    picked = rng.choice(complete, 2 * (rows // 100), replace=False)
    frame.iloc[picked[rows // 100:]] = frame.iloc[picked[: rows // 100]].to_numpy()
    frame = frame.astype({f"b{i:03d}": "int64" for i in range(flags)} | {f"n{i:03d}": "float64" for i in range(numbers)})
    frame = frame.copy()
    return frame, [f"n{i:03d}" for i in range(numbers)], [f"b{i:03d}" for i in range(flags)] + [
        f"t{i:03d}" for i in range(texts)]


def status_mb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def inputs_ready():
    """The resident memory now, with the peak reset to it (Linux keeps a resettable peak)."""
    gc.collect()
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return status_mb("VmRSS")


def peak_mb():
    return status_mb("VmHWM")


def timed(call):
    started = time.perf_counter()
    result = call()
    return time.perf_counter() - started, result


def run_pellar(frame, continuous, categorical):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.snapshots.snapshot_scans import (
        DatasetDuplicateRowScan,
        MissingDataScan,
        OutlierScan,
        SparsityScan,
    )

    features = frame.iloc[:, :-1]
    target = frame.iloc[:, -1].rename("target")

    class Snapshot:
        name = "bench"
        comparison_dataset = None
        significant_features = []

    Snapshot.dataset = SimplePandasDataset(x_train=features, y_train=target, feature_names=list(features.columns),
                                           categorical_features=[c for c in categorical if c in features],
                                           continuous_features=[c for c in continuous if c in features],
                                           target_name="target", target_categorical=True, name="bench")
    inputs_mb = inputs_ready()
    seconds, found = {}, {}
    for scan in (MissingDataScan, SparsityScan, OutlierScan, DatasetDuplicateRowScan):
        seconds[scan.__name__], result = timed(lambda: scan.execute(snapshot=Snapshot))
        found[scan.__name__] = len(result.issues)
    return seconds, found, inputs_mb


def run_pandas(frame, continuous, categorical):
    inputs_mb = inputs_ready()
    seconds, found = {}, {}
    seconds["missing"], fractions = timed(lambda: frame.isna().mean())
    found["missing"] = int((fractions > 0.6).sum())
    seconds["sparsity"], density = timed(lambda: float((frame.isna() | frame.eq(0)).to_numpy().mean()))
    found["sparsity"] = int(density > 0.9)

    def outliers():
        counts = {}
        for name in continuous:
            values = frame[name]
            z = (values - values.mean()) / values.std(ddof=0)
            counts[name] = int((z.abs() > 3.0).sum())
        return counts

    seconds["outliers"], counts = timed(outliers)
    found["outliers"] = sum(1 for c in counts.values() if c > 0)

    def duplicates():
        names = list(frame.columns)
        rows = frame[frame.duplicated(subset=names, keep=False) & frame.notna().all(axis=1)]
        groups = rows.groupby(names).size()
        table = pd.concat([groups.index.to_frame(index=False), groups.rename("duplicate_count").reset_index(drop=True)],
                          axis=1)
        return [str(row) for row in table.itertuples(index=False)]

    seconds["duplicates"], groups = timed(duplicates)
    found["duplicates"] = len(groups)
    return seconds, found, inputs_mb


def run_evidently(frame, continuous, categorical):
    from evidently import DataDefinition, Dataset, Report
    from evidently.presets import DataSummaryPreset

    inputs_mb = inputs_ready()

    def summary():
        definition = DataDefinition(numerical_columns=continuous, categorical_columns=categorical)
        data = Dataset.from_pandas(frame, data_definition=definition)
        return Report([DataSummaryPreset()]).run(current_data=data)

    seconds, snapshot = timed(summary)
    duplicated = None
    for metric in snapshot.dict()["metrics"]:
        if str(metric.get("metric_name", "")).startswith("DuplicatedRowCount"):
            duplicated = metric["value"]
    return {"DataSummaryPreset": seconds}, {"duplicated rows": duplicated}, inputs_mb


def side(args):
    frame, continuous, categorical = frame_of(args.rows, args.columns)
    frames_mb = inputs_ready()
    run = {"pellar": run_pellar, "pandas": run_pandas, "evidently": run_evidently}[args.side]
    seconds, found, inputs_mb = run(frame, continuous, categorical)
    print(json.dumps({"seconds": seconds, "found": found, "peak_mb_above_inputs": peak_mb() - inputs_mb,
                      "inputs_mb_above_frame": inputs_mb - frames_mb}, default=str))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--evidently-python", default="build/bench-evidently/bin/python")
    parser.add_argument("--side", choices=["pellar", "pandas", "evidently"])
    args = parser.parse_args()
    if args.side:
        side(args)
        return
    common = [__file__, "--rows", str(args.rows), "--columns", str(args.columns), "--side"]

    def run(python, name):
        done = subprocess.run([python, *common, name], check=True, capture_output=True, text=True)
        return json.loads(done.stdout.splitlines()[-1])

    runs = {"pellar_navlet": run(sys.executable, "pellar"), "pandas": run(sys.executable, "pandas"),
            "Evidently": run(args.evidently_python, "evidently")}
    print(f"{args.rows} rows x {args.columns} columns, 1% of the rows repeated")
    for name, result in runs.items():
        total = sum(result["seconds"].values())
        steps = ", ".join(f"{step} {value:.2f} s" for step, value in result["seconds"].items())
        print(f"{name}: {total:.2f} s ({steps}); peak {result['peak_mb_above_inputs']:.0f} MB above its inputs, "
              f"inputs {result['inputs_mb_above_frame']:.0f} MB above the frame; found {result['found']}")
    mine = runs["pellar_navlet"]
    for name in ("pandas", "Evidently"):
        other = runs[name]
        print(f"time ratio ({name} / pellar_navlet): "
              f"{sum(other['seconds'].values()) / sum(mine['seconds'].values()):.2f}")
        print(f"peak memory ratio of the computation alone ({name} / pellar_navlet): "
              f"{other['peak_mb_above_inputs'] / max(mine['peak_mb_above_inputs'], 1.0):.2f}")


if __name__ == "__main__":
    main()
