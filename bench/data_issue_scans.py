"""The data-issues pipelines against the same findings written in plain pandas.

Two cases, each side in its own fresh process so that its peak resident memory is its own (the peak
is reset once the inputs are built; for pellar_navlet the inputs are the datasets made from the frames):

- "compare": a base frame of --rows rows and --columns columns (a tenth of them text categories, the
  rest numbers) and a comparison copy with planted differences (a dropped and a new column, a missing
  and a new category, values beyond the range, copied columns). pellar_navlet runs
  IdentifyDataIssuesPipeline; pandas takes the column set differences, the category set differences,
  `min`/`max` and `equals` per column.
- "alone": a frame of --single-rows rows with --violations records missing their id, as many breaking
  an order between two columns and as many repeated. pellar_navlet runs
  IdentifySoloDatasetIssuesPipeline; pandas finds the rows with `isna`, a comparison and
  `duplicated(keep=False)`, and walks them with `iterrows` to read each record's id and values.

Reports seconds and peak memory above the inputs, and the ratios pandas / pellar_navlet.

    .venv/bin/python bench/data_issue_scans.py --rows 1000000 --columns 100 --violations 100000
"""

import argparse
import gc
import json
import subprocess
import sys
import time

import numpy as np
import pandas as pd


def status_mb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def inputs_ready():
    gc.collect()
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    return status_mb("VmRSS")


def compare_frames(rows, columns, seed=3):
    rng = np.random.default_rng(seed)
    texts = max(1, columns // 10)
    data = {f"n{i:03d}": rng.normal(0.0, 1.0, rows) for i in range(columns - texts)}
    for i in range(texts):
        data[f"t{i:03d}"] = rng.choice(np.array(["red", "green", "blue", "amber"], dtype=object), rows)
    base = pd.DataFrame(data)
    target = pd.Series(rng.integers(0, 2, rows), name="y")
    other = base.copy()
    other = other.drop(columns="n000").assign(extra=1.0)
    other["t000"] = other["t000"].replace({"red": "violet"})
    other["n001"] = other["n001"] * 3.0
    for i in range(2, columns - texts, 2):  # half the numbers change, half stay copies
        other[f"n{i:03d}"] = other[f"n{i:03d}"] + 0.5
    return base, other, target


def alone_frame(rows, violations, seed=5):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"key": np.arange(rows, dtype=float), "start": rng.uniform(0, 1, rows),
                          "v": rng.normal(size=rows), "w": rng.normal(size=rows)})
    frame["end"] = frame["start"] + 1.0
    picked = rng.choice(rows, 3 * violations, replace=False)
    frame.loc[picked[:violations], "key"] = np.nan
    frame.loc[picked[violations:2 * violations], "end"] = -1.0
    half = violations // 2
    copies, sources = picked[2 * violations:2 * violations + half], picked[2 * violations + half:]
    frame.loc[copies, ["v", "w"]] = frame.loc[sources, ["v", "w"]].to_numpy()
    return frame


def pellar_compare(base, other, target):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.pipelines import IdentifyDataIssuesPipeline

    def dataset(frame):
        texts = [c for c in frame.columns if c.startswith("t")]
        return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns), target_name="y",
                                   categorical_features=texts,
                                   continuous_features=[c for c in frame.columns if c not in texts])

    datasets = [dataset(base), dataset(other)]
    inputs = inputs_ready()
    started = time.perf_counter()
    pipeline = IdentifyDataIssuesPipeline(datasets=datasets)
    pipeline.run()
    seconds = time.perf_counter() - started
    return seconds, len(pipeline.get_dataissues_output()), status_mb("VmHWM") - inputs


def pandas_compare(base, other, target):
    base = base.assign(y=target)
    other = other.assign(y=target)
    inputs = inputs_ready()
    started = time.perf_counter()
    findings = []
    findings += [("Missing feature", n) for n in sorted(set(base.columns) - set(other.columns))]
    findings += [("Unrecognized feature", n) for n in sorted(set(other.columns) - set(base.columns))]
    for name in base.columns:
        if name not in other.columns:
            continue
        if base[name].dtype == object or name == "y":
            left, right = set(base[name].unique()), set(other[name].unique())
            findings += [("Missing Value", name, v) for v in sorted(left - right)]
            findings += [("Unrecognized Value", name, v) for v in sorted(right - left)]
        if base[name].dtype != object and name != "y":
            if other[name].min() < base[name].min():
                findings.append(("Min value below base", name))
            if other[name].max() > base[name].max():
                findings.append(("Max value above base", name))
        if base[name].equals(other[name]):
            findings.append(("Identical values", name))
    seconds = time.perf_counter() - started
    return seconds, len(findings), status_mb("VmHWM") - inputs


def pellar_alone(frame):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.pipelines import IdentifySoloDatasetIssuesPipeline

    dataset = SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame), dtype=int), name="y"),
                                  feature_names=list(frame.columns), target_name="y", id_features=["key"],
                                  continuous_features=[c for c in frame.columns if c != "key"])
    inputs = inputs_ready()
    started = time.perf_counter()
    pipeline = IdentifySoloDatasetIssuesPipeline(dataset, orderings=[("start", "end")], filter_ids=["key"],
                                                 duplicate_features_subset=["v", "w"])
    pipeline.run()
    seconds = time.perf_counter() - started
    found = sum(a.issues_found for a in pipeline.get_aggregate_issues())
    return seconds, found, status_mb("VmHWM") - inputs


def pandas_alone(frame, limit=10000):
    inputs = inputs_ready()
    started = time.perf_counter()
    issues, found = [], 0
    for rows, feature, value in [(frame[frame["start"] > frame["end"]], "start", "start"),
                                 (frame[frame["key"].isna()], "key", None),
                                 (frame[frame.duplicated(subset=["v", "w"], keep=False)], None, ("v", "w"))]:
        for label, row in rows.iterrows():
            found += 1
            if len(issues) < limit:
                shown = row[value] if isinstance(value, str) else tuple(row[list(value)]) if value else None
                issues.append((feature, shown, f"key={row['key']}" if feature != "key" else label))
    seconds = time.perf_counter() - started
    return seconds, found, status_mb("VmHWM") - inputs


def side(args):
    if args.case == "compare":
        base, other, target = compare_frames(args.rows, args.columns)
        run = pellar_compare if args.side == "pellar_navlet" else pandas_compare
        seconds, found, peak = run(base, other, target)
    else:
        frame = alone_frame(args.single_rows, args.violations)
        run = pellar_alone if args.side == "pellar_navlet" else pandas_alone
        seconds, found, peak = run(frame)
    print(json.dumps({"seconds": seconds, "found": found, "peak_mb": peak}))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--columns", type=int, default=100)
    parser.add_argument("--single-rows", type=int, default=1_000_000)
    parser.add_argument("--violations", type=int, default=100_000)
    parser.add_argument("--side")
    parser.add_argument("--case")
    args = parser.parse_args()
    if args.side:
        side(args)
        return
    for case in ("compare", "alone"):
        results = {}
        for name in ("pellar_navlet", "pandas"):
            command = [sys.executable, __file__, "--side", name, "--case", case, "--rows", str(args.rows),
                       "--columns", str(args.columns), "--single-rows", str(args.single_rows),
                       "--violations", str(args.violations)]
            done = subprocess.run(command, capture_output=True, text=True, check=True)
            results[name] = json.loads(done.stdout.strip().splitlines()[-1])
        mine, other = results["pellar_navlet"], results["pandas"]
        size = (f"{args.rows} rows x {args.columns} columns" if case == "compare"
                else f"{args.single_rows} rows, {args.violations} violations per check")
        print(f"{case} ({size}):")
        for name, result in results.items():
            print(f"  {name}: {result['seconds']:.3f} s, {result['found']} found, "
                  f"peak {result['peak_mb']:.0f} MB above its inputs")
        print(f"  time ratio pandas / pellar_navlet: {other['seconds'] / max(mine['seconds'], 1e-9):.2f}; "
              f"peak memory ratio: {other['peak_mb'] / max(mine['peak_mb'], 1.0):.2f}")


if __name__ == "__main__":
    main()
