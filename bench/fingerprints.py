"""Dataset fingerprints against the straightforward pandas path and ydata-profiling.

Each side runs in its own fresh process, so that its peak resident memory is its own (the peak is reset
once the input frames are built):

- "compare": two frames of --rows rows and --columns columns (three quarters floats with missing values,
  some integers, a tenth text categories, a tenth dates written as text; a group key among the integers)
  and the second a copy with some columns scaled. pellar_navlet runs `compare_datasets`; the pandas side
  is the comparison written as the rules state it, in pandas: typing by `to_datetime` on 50 values, each
  statistic by its own Series method, `is_similar` in Python.
- "grouped": the same with `grouping="g"`; the pandas side groups both frames again for every feature.
- "profile": ydata-profiling's minimal profile of both frames (run with --ydata-python, an interpreter
  that has ydata-profiling, see bench/requirements-fingerprints.txt), against "compare" at the same size.
- "relations": `guess_table_relations` on a frame of --relation-columns columns at depth 4 against
  `itertools.combinations` in Python over the same distinct counts.

Reports seconds and peak memory above the inputs, and the ratios (other / pellar_navlet).

    .venv/bin/python bench/fingerprints.py --rows 1000000 --columns 200 --ydata-python /tmp/ydata-venv/bin/python

ydata-profiling runs on frames of --ydata-rows rows (default 100000): at a million rows by 200 columns it
needs more memory than this machine has.
"""

import argparse
import gc
import itertools
import json
import math
import subprocess
import sys
import time
import warnings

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


def frames(rows, columns, seed=11):
    rng = np.random.default_rng(seed)
    texts = max(1, columns // 10)
    dates = max(1, columns // 10)
    ints = max(1, columns // 20)
    floats = columns - texts - dates - ints
    data = {"g": rng.integers(0, 10, rows)}
    for i in range(ints - 1):
        data[f"i{i:03d}"] = rng.integers(-1000, 1000, rows)
    for i in range(floats):
        values = rng.normal(100.0, 20.0, rows)
        values[rng.random(rows) < 0.05] = np.nan
        data[f"f{i:03d}"] = values
    words = np.array(["red", "green", "blue", "amber", None], dtype=object)
    for i in range(texts):
        data[f"t{i:03d}"] = rng.choice(words, rows)
    calendar = pd.date_range("2020-01-01", periods=1000, freq="D").strftime("%Y-%m-%d").to_numpy(dtype=object)
    for i in range(dates):
        data[f"d{i:03d}"] = rng.choice(calendar, rows)
    first = pd.DataFrame(data)
    second = first.copy()
    for i in range(0, floats, 3):
        second[f"f{i:03d}"] = second[f"f{i:03d}"] * 1.2
    for i in range(1, floats, 3):
        second[f"f{i:03d}"] = second[f"f{i:03d}"] * 1.001
    return first, second


# ---------------------------------------------------------------- the pandas path

CONTINUOUS, CATEGORICAL, DATE, ID = 1, 2, 3, 4
ALL = {CONTINUOUS, CATEGORICAL, DATE, ID}
NOT_CATEGORICAL = ALL - {CATEGORICAL}


def size(s):
    return s.size if isinstance(s, pd.Series) else s.size()


METRICS = [
    ("count", ALL, size),
    ("min", NOT_CATEGORICAL, lambda s: s.min()),
    ("max", NOT_CATEGORICAL, lambda s: s.max()),
    ("mean", NOT_CATEGORICAL, lambda s: s.mean()),
    ("median", NOT_CATEGORICAL, lambda s: s.median()),
    ("missing", ALL, lambda s: size(s) - s.count()),
    ("sum", {CONTINUOUS}, lambda s: s.sum()),
    ("unique", ALL, lambda s: s.nunique()),
    ("std", {CONTINUOUS, DATE}, lambda s: s.std()),
]


def identify(series):
    if str(series.dtype) in ("object", "string"):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                pd.to_datetime(series.iloc[:50])
        except ValueError:
            return CATEGORICAL
        return DATE
    return CONTINUOUS


def feature_metrics(kind, column, only):
    if kind == DATE and isinstance(column, pd.Series) and column.dtype == object:
        column = pd.to_datetime(column)
    out = {}
    for name, types, method in METRICS:
        if only and name not in only:
            continue
        if kind not in types:
            continue
        value = method(column)
        out[name] = value.value if isinstance(value, pd.Timestamp) else value
    return out


def missing(x):
    return x is None or x is pd.NaT or (isinstance(x, float) and math.isnan(x))


def is_similar(x, y, margin):
    if missing(x) and missing(y):
        return True
    delta = abs(x) - margin * abs(x)
    return bool(x - delta <= y <= x + delta)


def compare_values(m1, m2, margin, feature, group=None):
    return [("measure", is_similar(v, m2[k], margin), feature, group, k) for k, v in m1.items()]


def pandas_compare(d1, d2, margin=0.9, grouping=None, metrics=None):
    rows_similar = is_similar(d1.shape[0], d2.shape[0], margin)
    cols_similar = is_similar(d1.shape[1], d2.shape[1], margin)
    shared = [c for c in d1.columns if c in set(d2.columns)]
    if rows_similar and cols_similar:
        relation = "replica"
    elif rows_similar:
        relation, metrics = "part", metrics or ["mean", "sum"]
    else:
        sums = avgs = 0
        for c in shared:
            if pd.api.types.is_numeric_dtype(d1[c]) and pd.api.types.is_numeric_dtype(d2[c]):
                sums += is_similar(d1[c].sum(), d2[c].sum(), margin)
                avgs += is_similar(d1[c].mean(), d2[c].mean(), margin)
        relation = "sample" if avgs > sums else "pivot"
        if relation == "sample":
            metrics = metrics or ["mean"]
    results = []
    for feature in shared:
        k1, k2 = identify(d1[feature]), identify(d2[feature])
        if grouping:
            per = []
            for kind, frame in [(k1, d1), (k2, d2)]:
                if kind == DATE and frame[feature].dtype == object:  # dates are converted before grouping
                    frame = frame.assign(**{feature: pd.to_datetime(frame[feature])})
                grouped = frame.groupby(grouping)[feature]
                fingerprints = {}
                for name, series in feature_metrics(kind, grouped, metrics).items():
                    for key, value in series.items():
                        value = value.value if isinstance(value, pd.Timestamp) else value
                        fingerprints.setdefault(str(key), {})[name] = value
                per.append(fingerprints)
            for key, second in per[1].items():
                if key in per[0]:
                    if k1 != k2:
                        results.append(("Column types are different", False, feature, None, None))
                    else:
                        results += compare_values(per[0][key], second, margin, feature, key)
        elif k1 != k2:
            results.append(("Column types are different", False, feature, None, None))
        else:
            results += compare_values(feature_metrics(k1, d1[feature], metrics),
                                      feature_metrics(k2, d2[feature], metrics), margin, feature)
    return relation, results


# ---------------------------------------------------------------- sides

def run_side(args):
    if args.side.startswith("relations"):
        rng = np.random.default_rng(5)
        counts = rng.integers(2, 40, args.relation_columns)
        frame = pd.DataFrame({f"c{i:03d}": rng.integers(0, n, args.relation_rows) for i, n in enumerate(counts)})
        distinct = frame.nunique(dropna=False)
        other_rows = int(distinct.iloc[0] * distinct.iloc[1] * distinct.iloc[2])
        other = pd.DataFrame({"x": np.zeros(other_rows)})
        from pellar_navlet.core.pipelines.fingerprint import guess_table_relations

        base = inputs_ready()
        start = time.perf_counter()
        if args.side == "relations-pellar":
            found = [(m.grouping, m.similarity) for m in guess_table_relations(frame, other, max_depth=4)]
        else:
            counted = frame.nunique(dropna=False)
            names = list(frame.columns)
            found = []
            for k in range(1, 5):
                for combo in itertools.combinations(names, k):
                    product = math.prod(counted[c] for c in combo) if k > 1 else counted[combo[0]]
                    if is_similar(float(product), other_rows, 0.99):
                        found.append((", ".join(sorted(combo)), 1 - abs(product - other_rows) / product))
        seconds = time.perf_counter() - start
        return {"seconds": seconds, "peak_mb": status_mb("VmHWM") - base, "answer": len(found)}

    first, second = frames(args.rows, args.columns)
    if args.side.endswith("pellar"):
        from pellar_navlet.core.pipelines.fingerprint import compare_datasets
    elif args.side == "profile":
        from ydata_profiling import ProfileReport
    base = inputs_ready()
    grouping = "g" if args.side.startswith("grouped") else None
    start = time.perf_counter()
    if args.side.endswith("pellar"):
        result = compare_datasets(first, second, grouping=grouping)
        answer = [result.type.value, result.passed, result.failed]
    elif args.side.endswith("pandas"):
        relation, results = pandas_compare(first, second, grouping=grouping)
        answer = [relation, sum(r[1] for r in results), sum(not r[1] for r in results)]
    else:
        for frame in (first, second):
            ProfileReport(frame, minimal=True, progress_bar=False).get_description()
        answer = None
    seconds = time.perf_counter() - start
    return {"seconds": seconds, "peak_mb": status_mb("VmHWM") - base, "answer": answer}


def spawn(args, side, python=None):
    command = [python or sys.executable, __file__, "--side", side, "--rows", str(args.rows), "--columns",
               str(args.columns), "--relation-columns", str(args.relation_columns), "--relation-rows",
               str(args.relation_rows)]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--columns", type=int, default=200)
    parser.add_argument("--relation-columns", type=int, default=200)
    parser.add_argument("--relation-rows", type=int, default=100_000)
    parser.add_argument("--ydata-python", default=None, help="an interpreter with ydata-profiling installed")
    parser.add_argument("--ydata-rows", type=int, default=100_000)
    parser.add_argument("--cases", default="compare,grouped,relations,profile")
    parser.add_argument("--side", default=None)
    args = parser.parse_args()
    if args.side:
        print(json.dumps(run_side(args)))
        return
    print(f"frames: {args.rows} rows x {args.columns} columns; relations: {args.relation_columns} columns, depth 4",
          flush=True)
    for case in args.cases.split(","):
        if case == "profile":
            if not args.ydata_python:
                continue
            # ydata-profiling holds far more than the frames: it gets frames of --ydata-rows rows, and so
            # does pellar_navlet for this ratio.
            small = argparse.Namespace(**{**vars(args), "rows": args.ydata_rows})
            ours = spawn(small, "compare-pellar")
            others = [(f"ydata-profiling minimal ({args.ydata_rows} rows)", spawn(small, "profile", args.ydata_python))]
        else:
            ours = spawn(args, f"{case}-pellar")
            others = [("pandas" if case != "relations" else "itertools", spawn(args, f"{case}-pandas"))]
        print(f"{case}: pellar_navlet {ours['seconds']:.2f} s, {ours['peak_mb']:.0f} MB  answer {ours['answer']}")
        for name, other in others:
            print(f"  {name}: {other['seconds']:.2f} s, {other['peak_mb']:.0f} MB  answer {other['answer']}  "
                  f"time x{other['seconds'] / ours['seconds']:.1f}, "
                  f"memory x{other['peak_mb'] / max(ours['peak_mb'], 1.0):.1f}", flush=True)

if __name__ == "__main__":
    main()
