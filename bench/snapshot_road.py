"""The whole road a user runs, against Evidently's drift and data-summary presets on the same frames.

Two frames of --rows rows and 100 columns (90 float, 5 int with the 0/1 label last, 5 text; the
current frame has a shift planted in its first nine float columns). The pellar_navlet side
builds the two datasets (`SimpleDatasetBuilder.dataset`), creates a snapshot in a project
stored in a new SQLite file, runs the drift scan with its defaults and the five data-quality
scans (missing data, sparsity, outliers, unknown and missing categories, duplicate rows; the
mixed-datatype scan is timed apart), every scan stored. The Evidently side runs
`Report([DataDriftPreset(), DataSummaryPreset()])` on the same two frames. Each side runs in a
fresh process, so that its peak resident memory is its own; the peak is reported above the
process size once the two frames exist (the kernel's peak counter is reset then).

    python3 -m venv build/bench-evidently
    build/bench-evidently/bin/python -m pip install -r bench/requirements-drift.txt
    .venv/bin/python bench/snapshot_road.py --rows 200000 --evidently-python build/bench-evidently/bin/python

--skip-evidently leaves the peer out (it takes about 1,100 s and 10.4 GB at 10^6 rows).

--ordinary makes the frames a user's ordinary table instead: 88 floats (a shift planted in the
first nine), five integer code columns of 2 to 240 values, integer months with a fifth of the
cells missing (pandas' nullable Int64), three texts with missing and empty cells, one date (a
day a row over three years, shifted by a month in the current frame), one pandas category of
10^4 shops and the 0/1 label. It also reports the drift scan's time per column (its measures
computed for one feature at a time with `calculate_drift_measures`, slowest first) and the
first and second build of the process. --date-objects holds the date as Python
`datetime.date` objects (an object column, as a database driver hands dates over);
--code-category holds the code column of 60 values as a pandas category of its integers.
"""

import argparse
import datetime
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

FLOATS, INTS, TEXTS = 90, 5, 5
PLANTED = 9


def frames(rows, seed=11):
    rng = np.random.default_rng(seed)
    words = np.array([f"grade {k}" for k in range(12)], dtype=object)

    def one(shift):
        data = {}
        for i in range(FLOATS):
            data[f"f{i:03d}"] = rng.normal(shift if i < PLANTED else 0.0, 1.0, rows)
        for i in range(INTS - 1):
            data[f"i{i:03d}"] = rng.integers(0, 50, rows)
        for i in range(TEXTS):
            data[f"t{i:03d}"] = words[rng.integers(0, len(words), rows)]
        data["label"] = rng.integers(0, 2, rows)
        return pd.DataFrame(data)

    return one(0.0), one(0.5)


ORDINARY_CODES = [2, 5, 12, 60, 240]


def ordinary_frames(rows, seed=11, date_objects=False, code_category=False):
    rng = np.random.default_rng(seed)
    words = np.array([f"plan {k}" for k in range(9)] + [None, ""], dtype=object)
    shops = pd.Index([f"shop {k:05d}" for k in range(10_000)])
    start = np.datetime64("2021-01-01", "ns")

    def one(shift, days_later):
        data = {}
        for i in range(FLOATS - 2):
            data[f"f{i:03d}"] = rng.normal(shift if i < PLANTED else 0.0, 1.0, rows)
        for i, values in enumerate(ORDINARY_CODES):
            data[f"i{i:03d}"] = rng.integers(0, values, rows)
        if code_category:
            data["i003"] = pd.Categorical(data["i003"])
        months = pd.array(rng.integers(0, 120, rows), dtype="Int64")
        months[rng.random(rows) < 0.2] = pd.NA
        data["tenure_months"] = months
        for i in range(3):
            data[f"t{i:03d}"] = words[rng.integers(0, len(words), rows)]
        days = rng.integers(0, 1095, rows) + days_later
        data["signup_date"] = start + days.astype("timedelta64[D]").astype("timedelta64[ns]")
        if date_objects:
            data["signup_date"] = pd.Series(data["signup_date"].astype("datetime64[D]").astype(object), dtype=object)
        data["shop"] = pd.Categorical.from_codes(rng.integers(0, len(shops), rows), categories=shops)
        data["label"] = rng.integers(0, 2, rows)
        return pd.DataFrame(data)

    return one(0.0, 0), one(0.5, 30)


def status_mb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def reset_peak():
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return status_mb("VmRSS")


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(call):
    started = time.perf_counter()
    result = call()
    return time.perf_counter() - started, result


DQ_SCANS = ["scan_missing_data", "scan_sparsity", "scan_outliers", "unknown_missing_categories_scan",
            "scan_duplicate_rows"]


def run_pellar(reference, current, args):
    directory = tempfile.mkdtemp(prefix="pellar-road-")
    os.environ["PELLAR_NAVLET_DSN"] = f"sqlite:///{directory}/road.db"
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project

    seconds = {}
    if args.ordinary:
        # The first and second build of the process, each on a tenth of the rows (before the peak is reset).
        head = reference.head(max(len(reference) // 10, 200))
        seconds["first build (a tenth of the rows)"], _ = timed(
            lambda: SimpleDatasetBuilder.dataset(features=head, label="label", name="first"))
        seconds["second build (a tenth of the rows)"], _ = timed(
            lambda: SimpleDatasetBuilder.dataset(features=head, label="label", name="second"))
    else:
        # The library's modules (and those it loads on first use) are loaded outside the measurement.
        SimpleDatasetBuilder.dataset(features=reference.head(200), label="label", name="warm-up")
    base = reset_peak()
    cpu = cpu_seconds()
    started = time.perf_counter()
    if args.given:
        # Datasets given their training frames as they stand, no split.
        from pellar_navlet.core.datasets.pandas import SimplePandasDataset

        def given(frame, name):
            features = frame.drop(columns="label")
            return SimplePandasDataset(x_train=features, y_train=frame["label"], target_name="label", name=name,
                                       feature_names=list(features.columns),
                                       categorical_features=[c for c in features.columns if c[0] == "t"],
                                       continuous_features=[c for c in features.columns if c[0] != "t"])

        seconds["datasets"], (dataset, comparison) = timed(lambda: (given(reference, "reference"),
                                                                    given(current, "current")))
    else:
        seconds["datasets"], (dataset, comparison) = timed(lambda: (
            SimpleDatasetBuilder.dataset(features=reference, label="label", name="reference"),
            SimpleDatasetBuilder.dataset(features=current, label="label", name="current")))
    project = open_project("road")
    seconds["snapshot"], snapshot = timed(lambda: project.snapshots.create(
        name="road", dataset=dataset, model=None, comparison_dataset=comparison))
    found = {}
    seconds["scan_drift_metrics"], result = timed(snapshot.scan_drift_metrics)
    found["scan_drift_metrics"] = len(result[1])
    for name in DQ_SCANS:
        seconds[name], result = timed(getattr(snapshot, name))
        found[name] = len(result[1])
    seconds["road"] = time.perf_counter() - started
    seconds["road on all cores"] = cpu_seconds() - cpu
    road_peak = status_mb("VmHWM") - base
    if args.mixed:
        seconds["scan_mixed_datatypes (apart)"], result = timed(snapshot.scan_mixed_datatypes)
        found["scan_mixed_datatypes"] = len(result[1])
    if args.ordinary:
        import logging

        from pellar_navlet.core.measures import DRIFT_MEASURES
        from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan

        # The scan's own measures on one feature at a time, as the scan chooses them (the
        # Kolmogorov-Smirnov test for features of numbers or dates only).
        defaults = [m for m in DRIFT_MEASURES if m.__name__ in ("psi", "jensen_shannon", "kolmogorov_smirnov")]
        log = logging.getLogger("road")
        per_column = {}
        for name in dataset.feature_names:
            column = reference[name]
            numbers = (dataset.is_numerical(name) or pd.api.types.is_datetime64_any_dtype(column)
                       or (column.dtype == object and isinstance(column.iloc[0], datetime.date)))
            chosen = [m for m in defaults if numbers or m.__name__ != "kolmogorov_smirnov"]
            try:
                per_column[name], _ = timed(lambda: drift_metrics_scan.calculate_drift_measures(
                    snapshot=snapshot, features=[name], drift_functions=chosen, log=log))
            except TypeError:
                # A build that holds Python dates as categories cannot test them as numbers.
                chosen = [m for m in defaults if m.__name__ != "kolmogorov_smirnov"]
                per_column[name], _ = timed(lambda: drift_metrics_scan.calculate_drift_measures(
                    snapshot=snapshot, features=[name], drift_functions=chosen, log=log))
        seconds["per column"] = per_column
    return seconds, found, road_peak


def run_evidently(reference, current, args):
    from evidently import DataDefinition, Dataset, Report
    from evidently.presets import DataDriftPreset, DataSummaryPreset

    base = reset_peak()
    if args.ordinary:
        numerical = [c for c in reference.columns if c[0] == "f"] + ["tenure_months"]
        categorical = [c for c in reference.columns if c[0] in "it" or c in ("shop", "label")]
        dates = ["signup_date"]
    else:
        numerical = [c for c in reference.columns if c[0] in "fi"]
        categorical = [c for c in reference.columns if c[0] == "t"] + ["label"]
        dates = []

    def road():
        definition = DataDefinition(numerical_columns=numerical, categorical_columns=categorical,
                                    datetime_columns=dates)
        ref = Dataset.from_pandas(reference, data_definition=definition)
        cur = Dataset.from_pandas(current, data_definition=definition)
        return Report([DataDriftPreset(), DataSummaryPreset()]).run(current_data=cur, reference_data=ref)

    cpu = cpu_seconds()
    seconds, _ = timed(road)
    return {"road": seconds, "road on all cores": cpu_seconds() - cpu}, {}, status_mb("VmHWM") - base


def side(args):
    if args.ordinary:
        reference, current = ordinary_frames(args.rows, date_objects=args.date_objects,
                                             code_category=args.code_category)
    else:
        reference, current = frames(args.rows)
    frames_mb = (reference.memory_usage(deep=True).sum() + current.memory_usage(deep=True).sum()) / 2**20
    run = run_pellar if args.side == "pellar" else run_evidently
    seconds, found, peak = run(reference, current, args)
    print(json.dumps({"seconds": seconds, "found": found, "peak_mb": peak, "frames_mb": frames_mb}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--evidently-python", default="build/bench-evidently/bin/python")
    parser.add_argument("--skip-evidently", action="store_true")
    parser.add_argument("--mixed", action="store_true", help="also time scan_mixed_datatypes (apart from the road)")
    parser.add_argument("--given", action="store_true",
                        help="make the datasets from the frames as training frames (SimplePandasDataset) "
                             "instead of SimpleDatasetBuilder.dataset")
    parser.add_argument("--ordinary", action="store_true",
                        help="a user's ordinary table: nullable integers with gaps, texts with empty cells, a date, "
                             "a category of 10^4 values; also the drift scan's time per column and the first build")
    parser.add_argument("--date-objects", action="store_true",
                        help="with --ordinary: the date as Python datetime.date objects instead of datetime64")
    parser.add_argument("--code-category", action="store_true",
                        help="with --ordinary: the code column of 60 values as a pandas category of its integers")
    parser.add_argument("--side", choices=["pellar", "evidently"])
    args = parser.parse_args()
    if args.side:
        side(args)
        return
    common = [__file__, "--rows", str(args.rows), *(["--mixed"] if args.mixed else []),
              *(["--given"] if args.given else []), *(["--ordinary"] if args.ordinary else []),
              *(["--date-objects"] if args.date_objects else []),
              *(["--code-category"] if args.code_category else []), "--side"]

    def run(python, name):
        done = subprocess.run([python, *common, name], check=True, capture_output=True, text=True)
        return json.loads(done.stdout.splitlines()[-1])

    pellar = run(sys.executable, "pellar")
    print(f"{args.rows} rows x 100 columns, two frames of {pellar['frames_mb']:.0f} MB together")
    print(f"pellar_navlet road: {pellar['seconds']['road']:.2f} s "
          f"({pellar['seconds']['road on all cores']:.2f} s on all cores), peak {pellar['peak_mb']:.0f} MB above the frames "
          f"({pellar['peak_mb'] / pellar['frames_mb']:.2f}x the frames)")
    per_column = pellar["seconds"].pop("per column", None)
    for step, seconds in pellar["seconds"].items():
        if step not in ("road", "road on all cores"):
            print(f"  {step:36} {seconds:8.2f} s   found {pellar['found'].get(step, '')}")
    if per_column:
        slowest = sorted(per_column.items(), key=lambda item: -item[1])
        over = [name for name, seconds in slowest if seconds > 0.2]
        print(f"drift scan per column (its measures on one feature at a time): {len(over)} of {len(slowest)} "
              f"above 0.2 s; slowest:")
        for name, seconds in slowest[:8]:
            print(f"  {name:36} {seconds:8.3f} s")
    if args.skip_evidently:
        return
    evidently = run(args.evidently_python, "evidently")
    print(f"Evidently DataDriftPreset + DataSummaryPreset: {evidently['seconds']['road']:.2f} s "
          f"({evidently['seconds']['road on all cores']:.2f} s on all cores), "
          f"peak {evidently['peak_mb']:.0f} MB above the frames")
    print(f"time ratio (Evidently / pellar_navlet): {evidently['seconds']['road'] / pellar['seconds']['road']:.1f}x")


if __name__ == "__main__":
    main()
