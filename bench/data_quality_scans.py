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

--road times the data-quality road a user runs on an ordinary table instead (the frames of
`snapshot_road.py --ordinary`: 88 floats, integer codes, nullable integers with a fifth of the
cells missing, texts with missing and empty cells, a date, a category of 10^4 shops, the label;
100 columns): the two datasets built (`SimpleDatasetBuilder.dataset`), a snapshot stored in a new
SQLite project, then the seven data-quality operations (missing data, sparsity, outliers, unknown
and missing categories, duplicate rows, mixed datatypes, categorical data metrics), each stored;
also each scan's slowest column (the scan run on each feature it looks at, one at a time). Evidently runs
`Report([DataSummaryPreset()])` on the current frame alone and on both frames (reference given).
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


ROAD_SCANS = ["scan_missing_data", "scan_sparsity", "scan_outliers", "unknown_missing_categories_scan",
              "scan_duplicate_rows", "scan_mixed_datatypes", "scan_categorical_data_metrics"]
# The scans that take the features to look at, and which of the dataset's features each
# looks at when it is given none.
BY_FEATURE = {"scan_missing_data": "feature_names", "scan_outliers": "continuous_features",
              "unknown_missing_categories_scan": "categorical_features", "scan_mixed_datatypes": "feature_names",
              "scan_categorical_data_metrics": "categorical_features"}


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def road_pellar(reference, current, per_column):
    import os
    import tempfile

    directory = tempfile.mkdtemp(prefix="pellar-dq-road-")
    os.environ["PELLAR_NAVLET_DSN"] = f"sqlite:///{directory}/road.db"
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project

    # The library's modules (and those it loads on first use) are loaded outside the measurement.
    SimpleDatasetBuilder.dataset(features=reference.head(200), label="label", name="warm-up")
    base = inputs_ready()
    cpu = cpu_seconds()
    started = time.perf_counter()
    seconds, found = {}, {}
    seconds["datasets"], (dataset, comparison) = timed(lambda: (
        SimpleDatasetBuilder.dataset(features=reference, label="label", name="reference"),
        SimpleDatasetBuilder.dataset(features=current, label="label", name="current")))
    project = open_project("dq-road")
    seconds["snapshot"], snapshot = timed(lambda: project.snapshots.create(
        name="dq-road", dataset=dataset, model=None, comparison_dataset=comparison))
    for name in ROAD_SCANS:
        seconds[name], result = timed(getattr(snapshot, name))
        found[name] = len(result[1])
    road = time.perf_counter() - started
    on_cores = cpu_seconds() - cpu
    peak = peak_mb() - base
    slowest = {}
    if per_column:
        for name, examined in BY_FEATURE.items():
            times = {}
            for feature in getattr(dataset, examined):
                times[feature], _ = timed(lambda: getattr(snapshot, name)(features=[feature]))
            column = max(times, key=times.get)
            slowest[name] = [column, times[column]]
    return {"seconds": seconds, "found": found, "road": road, "road on all cores": on_cores, "peak_mb": peak,
            "slowest column": slowest}


def road_evidently(reference, current):
    from evidently import DataDefinition, Dataset, Report
    from evidently.presets import DataSummaryPreset

    numerical = [c for c in reference.columns if c[0] == "f"] + ["tenure_months"]
    categorical = [c for c in reference.columns if c[0] in "it" or c in ("shop", "label")]
    definition = DataDefinition(numerical_columns=numerical, categorical_columns=categorical,
                                datetime_columns=["signup_date"])
    base = inputs_ready()
    seconds = {}

    def current_alone():
        return Report([DataSummaryPreset()]).run(current_data=Dataset.from_pandas(current, data_definition=definition))

    def both():
        return Report([DataSummaryPreset()]).run(current_data=Dataset.from_pandas(current, data_definition=definition),
                                                 reference_data=Dataset.from_pandas(reference,
                                                                                    data_definition=definition))

    cpu = cpu_seconds()
    seconds["current alone"], _ = timed(current_alone)
    seconds["current alone on all cores"] = cpu_seconds() - cpu
    peak_alone = peak_mb() - base
    base = inputs_ready()
    cpu = cpu_seconds()
    seconds["both frames"], _ = timed(both)
    seconds["both frames on all cores"] = cpu_seconds() - cpu
    return {"seconds": seconds, "peak_mb": {"current alone": peak_alone, "both frames": peak_mb() - base}}


def road_side(args):
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    from snapshot_road import ordinary_frames

    reference, current = ordinary_frames(args.rows)
    frames_mb = (reference.memory_usage(deep=True).sum() + current.memory_usage(deep=True).sum()) / 2**20
    if args.side == "pellar":
        result = road_pellar(reference, current, args.per_column)
    else:
        result = road_evidently(reference, current)
    result["frames_mb"] = frames_mb
    print(json.dumps(result))


def road_main(args):
    common = [__file__, "--road", "--rows", str(args.rows), *(["--per-column"] if args.per_column else []), "--side"]

    def run(python, name):
        done = subprocess.run([python, *common, name], check=True, capture_output=True, text=True)
        return json.loads(done.stdout.splitlines()[-1])

    mine = run(sys.executable, "pellar")
    print(f"{args.rows} rows x 100 columns (ordinary table), two frames of {mine['frames_mb']:.0f} MB together")
    print(f"pellar_navlet road: {mine['road']:.2f} s ({mine['road on all cores']:.2f} s on all cores), "
          f"peak {mine['peak_mb']:.0f} MB above the frames ({mine['peak_mb'] / mine['frames_mb']:.2f}x the frames)")
    for step, seconds in mine["seconds"].items():
        print(f"  {step:36} {seconds:8.3f} s   found {mine['found'].get(step, '')}")
    for name, (column, seconds) in mine["slowest column"].items():
        print(f"  slowest column of {name}: {column} {seconds:.3f} s")
    if args.skip_evidently:
        return
    other = run(args.evidently_python, "evidently")
    for case in ("current alone", "both frames"):
        seconds = other["seconds"][case]
        print(f"Evidently DataSummaryPreset, {case}: {seconds:.2f} s "
              f"({other['seconds'][case + ' on all cores']:.2f} s on all cores), peak "
              f"{other['peak_mb'][case]:.0f} MB above the frames; time ratio (Evidently / pellar_navlet) "
              f"{seconds / mine['road']:.1f}x")


def side(args):
    if args.road:
        road_side(args)
        return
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
    parser.add_argument("--road", action="store_true",
                        help="the data-quality road on two ordinary tables (builds, snapshot, seven operations)")
    parser.add_argument("--per-column", action="store_true", help="with --road: each scan's slowest column")
    parser.add_argument("--skip-evidently", action="store_true", help="with --road: leave the peer out")
    args = parser.parse_args()
    if args.side:
        side(args)
        return
    if args.road:
        road_main(args)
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
