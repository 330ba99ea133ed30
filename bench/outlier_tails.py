"""How often the outlier count flags a clean column of one kind, and whether it finds values planted
ten times beyond the column's largest, alone and beside a point mass of zeros.

Kinds: normal, gamma of shape 2 and 1/2, Weibull of shape 0.7, exponential, Poisson counts of mean
4, log-normal of sigma 0.5, 0.8, 1 (also in cents) and 1.5. Each column is drawn with 0%, 70%, 90%
or 97% of its rows set to 0; a planted column sets one row (or five, to one value) to ten times its
largest value. One column a run (`calculate_outliers_per_feature` at the threshold 3.0). A clean
column counts as flagged when any value is counted; a plant counts as found when every planted row
is counted.

Output: one JSON line per (kind, zeros, rows, seed) in --out, then tables of flagged clean columns
/ one plant found / five plants found, per kind and share of zeros, one column per size.

--together K ... runs K columns of one kind in one scan (`--kinds`, no zeros; seeds as above): a clean
run counts as flagged when any of its columns is, and in a planted run every column holds one value
ten times its largest; its table gives, per kind and K, clean runs flagged / plants found of the
columns planted. With --spark the runs' columns are compared between the backends instead.

--deviations D plants, in the runs together, one value D standard deviations above or below each
column's mean instead (`--deviations 9 --kinds normal`: a value far out of a normal body); the
clean controls of such runs (Student's t of 8 and 12 degrees, uniform, whole numbers) are kinds of
their own for `--kinds`.

--spark compares the Spark count with the pandas count on tables of every kind, share of zeros and
variant side by side (one table per size and seed): the lines that differ are listed.

    taskset -c 2-4 .venv/bin/python bench/outlier_tails.py --sizes 500 3000 50000 --seeds 30 --workers 3
    taskset -c 2-4 .venv/bin/python bench/outlier_tails.py --sizes 3000 50000 --seeds 3 --spark
"""

import argparse
import collections
import json
import multiprocessing
import warnings

import numpy as np
import pandas as pd

KINDS = {
    "normal": lambda rng, n: rng.normal(50.0, 10.0, n),
    "gamma, shape 2": lambda rng, n: rng.gamma(2.0, 5.0, n),
    "gamma, shape 1/2": lambda rng, n: rng.gamma(0.5, 5.0, n),
    "Weibull, shape 0.7": lambda rng, n: 10.0 * rng.weibull(0.7, n),
    "exponential": lambda rng, n: rng.exponential(50.0, n),
    "Poisson counts, mean 4": lambda rng, n: rng.poisson(4.0, n).astype("float64"),
    "log-normal, sigma 0.5": lambda rng, n: rng.lognormal(3.0, 0.5, n),
    "log-normal, sigma 0.8": lambda rng, n: rng.lognormal(3.0, 0.8, n),
    "log-normal, sigma 1": lambda rng, n: rng.lognormal(3.0, 1.0, n),
    "log-normal, sigma 1, in cents": lambda rng, n: np.round(rng.lognormal(3.0, 1.0, n), 2),
    "log-normal, sigma 1.5": lambda rng, n: rng.lognormal(3.0, 1.5, n),
}
# Heavy tails whose logarithms do not read as a normal body, run alone (`--heavy`, no zeros
# beside them): power laws of index 1 and 3 (Pareto, log-logistic, Student's t across 0) and
# Weibull tails of shape below 1.
HEAVY = {
    "Pareto, index 1": lambda rng, n: 10.0 * (1.0 + rng.pareto(1.0, n)),
    "Pareto, index 3": lambda rng, n: 10.0 * (1.0 + rng.pareto(3.0, n)),
    "log-logistic, shape 2": lambda rng, n: 10.0 * np.exp(rng.logistic(0.0, 0.5, n)),
    "log-logistic, shape 4": lambda rng, n: 10.0 * np.exp(rng.logistic(0.0, 0.25, n)),
    "Student's t, 3 degrees": lambda rng, n: 10.0 * rng.standard_t(3.0, n),
    "Student's t, 5 degrees": lambda rng, n: 10.0 * rng.standard_t(5.0, n),
    "Weibull, shape 0.5": lambda rng, n: 10.0 * rng.weibull(0.5, n),
    "Weibull, shape 0.3": lambda rng, n: 10.0 * rng.weibull(0.3, n),
}
# Clean controls of runs of many columns (`--together --kinds`): Student's t tails that a normal
# body's percentiles do not tell apart at a few hundred values, a uniform body and whole numbers.
CONTROLS = {
    "Student's t, 8 degrees": lambda rng, n: rng.standard_t(8.0, n),
    "Student's t, 12 degrees": lambda rng, n: rng.standard_t(12.0, n),
    "uniform": lambda rng, n: rng.uniform(0.0, 100.0, n),
    "whole numbers": lambda rng, n: rng.integers(0, 100, n).astype("float64"),
}
DRAWS = {**KINDS, **HEAVY, **CONTROLS}
ZEROS = [0.0, 0.7, 0.9, 0.97]
PLANTS = (1, 5)


def column(kind, zeros, rows, seed):
    rng = np.random.default_rng([seed, rows, int(zeros * 100), list(DRAWS).index(kind)])
    values = DRAWS[kind](rng, rows)
    if zeros:
        values = np.where(rng.random(rows) < zeros, 0.0, values)
    return values, rng


def variants(kind, zeros, rows, seed):
    values, rng = column(kind, zeros, rows, seed)
    out = {"clean": values}
    for planted in PLANTS:
        changed = values.copy()
        changed[rng.choice(rows, planted, replace=False)] = 10.0 * values.max()
        out[planted] = changed
    return out


def dataset(frame):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    names = list(frame)
    frame = frame.assign(y=np.arange(len(frame)) % 2)
    return SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, target_name="y",
                               continuous_features=names, categorical_features=[])


def one_job(job):
    from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature

    kind, zeros, rows, seed = job
    counts = {}
    for name, values in variants(kind, zeros, rows, seed).items():
        counts[str(name)] = int(calculate_outliers_per_feature(dataset(pd.DataFrame({"x": values})), 3.0)["x"])
    return {"kind": kind, "zeros": zeros, "rows": rows, "seed": seed, **counts}


def together_column(kind, rows, seed, index):
    """Column `index` of a run of columns of one kind: the first is the column of a run alone."""
    if index == 0:
        return column(kind, 0.0, rows, seed)
    rng = np.random.default_rng([seed, rows, 0, list(DRAWS).index(kind), index])
    return DRAWS[kind](rng, rows), rng


def together_job(job):
    from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature

    kind, rows, seed, count, deviations = job
    clean, planted = together_frames(kind, rows, seed, count, deviations)
    flagged = calculate_outliers_per_feature(dataset(clean), 3.0)
    found = calculate_outliers_per_feature(dataset(planted), 3.0)
    return {"kind": kind, "rows": rows, "seed": seed, "columns": count,
            "clean": [int(flagged[name]) for name in clean], "planted": [int(found[name]) for name in planted]}


def together_rates(lines, sizes, kinds, counts):
    table = collections.defaultdict(lambda: collections.Counter())
    for line in lines:
        c = table[(line["kind"], line["columns"], line["rows"])]
        c["runs"] += 1
        c["flagged"] += any(flagged > 0 for flagged in line["clean"])
        c["found"] += sum(found >= 1 for found in line["planted"])
        c["planted"] += len(line["planted"])
    def cell(c):
        return f"{c['flagged']} of {c['runs']} / {c['found']} of {c['planted']}" if c["runs"] else "-"

    print_table("columns", [(kind, count, str(count)) for kind in kinds for count in counts], sizes, table, cell)


def print_table(second, lines, sizes, table, cell):
    """A table of one line per (kind, key, label) of `lines` and one cell per size: `cell` of the
    counts `table` holds at (kind, key, size)."""
    print(f"| kind | {second} | " + " | ".join(f"{size:,} rows" for size in sizes) + " |")
    print("|---|---|" + "---|" * len(sizes))
    for kind, key, label in lines:
        print(f"| {kind} | {label} | " + " | ".join(cell(table[(kind, key, size)]) for size in sizes) + " |")


def rates(lines, sizes, kinds, zeros_read):
    table = collections.defaultdict(lambda: collections.Counter())
    for line in lines:
        key = (line["kind"], line["zeros"], line["rows"])
        table[key]["clean"] += line["clean"] > 0
        for planted in PLANTS:
            table[key][planted] += line[str(planted)] >= planted
        table[key]["seeds"] += 1
    def cell(c):
        return f"{c['clean']} / {c[1]} / {c[5]} of {c['seeds']}" if c["seeds"] else "-"

    print_table("zeros", [(kind, zeros, f"{int(zeros * 100)}%") for kind in kinds for zeros in zeros_read], sizes, table,
                cell)


def together_frames(kind, rows, seed, count, deviations=None):
    """The clean and the planted frame of `count` columns of one kind run together (`together_job`):
    one value ten times the largest, or `deviations` standard deviations above or below the mean
    (a side drawn per column)."""
    clean, planted = {}, {}
    for index in range(count):
        values, rng = together_column(kind, rows, seed, index)
        clean[f"x{index}"] = values
        changed = values.copy()
        if deviations is None:
            far = 10.0 * values.max()
        else:
            far = values.mean() + (1.0 if rng.random() < 0.5 else -1.0) * deviations * values.std()
        changed[rng.choice(rows, 1, replace=False)] = far
        planted[f"x{index}"] = changed
    return pd.DataFrame(clean), pd.DataFrame(planted)


def both_counts(spark, frame):
    """The pandas and the Spark counts of the columns of `frame`."""
    from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature
    from pellar_navlet.spark.datasets import SimpleSparkDataset

    names = list(frame)
    on_pandas = calculate_outliers_per_feature(dataset(frame), 3.0)
    with_y = frame.assign(y=np.arange(len(frame)) % 2)
    on_spark = calculate_outliers_per_feature(
        SimpleSparkDataset(training_data=spark.createDataFrame(with_y), feature_names=names, target_name="y",
                           continuous_features=names, categorical_features=[]), 3.0)
    return {name: (int(on_pandas[name]), int(on_spark[name])) for name in names}


def one_kind(spark, kind, rows, seed, zeros_read):
    """The columns of one kind (every share of zeros, clean and planted) on both backends: the
    number of columns whose counts differ."""
    columns = {}
    for zeros in zeros_read:
        for name, values in variants(kind, zeros, rows, seed).items():
            columns[f"z{int(zeros * 100)}_{name}"] = values
    counts = both_counts(spark, pd.DataFrame(columns))
    differ = {name: list(pair) for name, pair in counts.items() if pair[0] != pair[1]}
    print(json.dumps({"rows": rows, "seed": seed, "kind": kind, "columns": len(counts), "differ": differ}), flush=True)
    return len(differ)


def one_run_together(spark, kind, rows, seed, count, deviations=None):
    """The clean and the planted run of `count` columns of one kind on both backends: the number of
    columns whose counts differ."""
    differ = {}
    for variant, frame in zip(("clean", "planted"), together_frames(kind, rows, seed, count, deviations)):
        for name, pair in both_counts(spark, frame).items():
            if pair[0] != pair[1]:
                differ[f"{variant}_{name}"] = list(pair)
    print(json.dumps({"rows": rows, "seed": seed, "kind": kind, "columns": count, "differ": differ}), flush=True)
    return len(differ)


def spark_parity(sizes, seeds, kinds, zeros_read, together=(), deviations=None):
    # One table per kind: a table of every kind side by side (132 columns) fails in Spark's
    # planning of the binned pass (`otherwise()` on a column that is not a `when`).
    from pyspark.sql import SparkSession

    spark = (SparkSession.builder.master("local[2]").config("spark.driver.memory", "2g")
             .config("spark.sql.shuffle.partitions", "4").getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    differ = 0
    for rows in sizes:
        for seed in range(seeds):
            for kind in kinds:
                if together:
                    differ += sum(one_run_together(spark, kind, rows, seed, count, deviations) for count in together)
                else:
                    differ += one_kind(spark, kind, rows, seed, zeros_read)
    print(f"columns that differ: {differ}")
    spark.stop()


def native_build():
    """The native module the workers load, named by the start of its SHA-256: runs of different builds
    in the same place are told apart by it, not by the time they ran."""
    import hashlib
    import importlib.util

    path = importlib.util.find_spec("pellar_navlet._native").origin
    with open(path, "rb") as module:
        return f"native module {hashlib.sha256(module.read()).hexdigest()[:12]} ({path})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[500, 3000, 50000])
    parser.add_argument("--seeds", type=int, default=30)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--kinds", nargs="*", default=[])
    parser.add_argument("--zeros", type=float, nargs="*", default=[])
    parser.add_argument("--heavy", action="store_true", help="the heavy tails alone, without zeros")
    parser.add_argument("--spark", action="store_true")
    parser.add_argument("--together", type=int, nargs="*", default=[],
                        help="columns of one kind tested in one scan, one run per count")
    parser.add_argument("--deviations", type=float, default=None,
                        help="with --together, plant one value this many deviations out instead")
    parser.add_argument("--out", default="/tmp/outlier_tails.jsonl")
    args = parser.parse_args()
    warnings.filterwarnings("ignore")
    print(native_build(), flush=True)
    kinds = args.kinds or list(HEAVY if args.heavy else KINDS)
    zeros = args.zeros or ([0.0] if args.heavy else ZEROS)
    if args.spark:
        spark_parity(args.sizes, args.seeds, kinds, zeros, args.together, args.deviations)
        return
    if args.together:
        jobs = [(kind, rows, seed, count, args.deviations) for rows in args.sizes for kind in kinds
                for count in args.together for seed in range(args.seeds)]
        with multiprocessing.Pool(args.workers) as pool, open(args.out, "w") as out:
            lines = []
            for line in pool.imap_unordered(together_job, jobs, chunksize=1):
                out.write(json.dumps(line) + "\n")
                lines.append(line)
        together_rates(lines, args.sizes, kinds, args.together)
        return
    jobs = [(kind, z, rows, seed) for rows in args.sizes for kind in kinds for z in zeros for seed in range(args.seeds)]
    with multiprocessing.Pool(args.workers) as pool, open(args.out, "w") as out:
        lines = []
        for line in pool.imap_unordered(one_job, jobs, chunksize=4):
            out.write(json.dumps(line) + "\n")
            lines.append(line)
    rates(lines, args.sizes, kinds, zeros)


if __name__ == "__main__":
    main()
