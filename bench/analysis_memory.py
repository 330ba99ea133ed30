"""How each analysis's peak memory grows with the rows: the bias metric root-cause search, the
accuracy and drift segment trees, the leakage scan and the default bias repair, on an ordinary
table (numbers with a few gaps, a text column, integer counts, a 0/1 protected column) at each
--rows. Each analysis at each size runs in a fresh process; the process's peak resident size
is reset once its inputs exist (datasets, model, snapshot), so the peak is the analysis's own.
Prints seconds, the frames' size, the peak above the inputs and its ratio to the frames, and
for each analysis the growth of that peak from one size to the next beside the rows' growth.

    .venv/bin/python bench/analysis_memory.py [--rows 100000 400000] [--analyses bias_rca accuracy_rca ...]

With --wide COLUMNS every library scan (--scans, default all of WIDE_SCANS) runs instead on a wider
ordinary table of that many columns (floats with gaps, amounts, integer codes, nullable Int64 with
gaps, texts with None and "", a text of many values, dates with gaps, pandas categoricals, booleans,
a 0/1 protected column and a 0/1 label; two such tables where the scan compares). Besides the
seconds and the peak it prints a digest of the scan's answer (segments, issues and aggregates,
numbers to 12 digits) to compare two builds, and with --per-column, for a scan that takes
`features`, each feature scanned alone: the slowest feature and its seconds (and each one's digest). --timeout stops a
process that runs longer (its line says so).

    .venv/bin/python bench/analysis_memory.py --wide 30 --rows 250000 1000000 [--per-column] [--scans drift ...]
"""

import argparse
import ctypes
import hashlib
import json
import logging
import os
import subprocess
import sys
import tempfile
import time
import warnings

from bias_rca_neighbours import table
from data_quality_scans import inputs_ready, status_mb

# The table of bias_rca_neighbours.py; the peak counted as data_quality_scans.py counts it.
ANALYSES = ["bias_rca", "accuracy_rca", "drift_rca", "leakage", "debias"]


class Blind:
    """A logistic model of the label `churned` on the columns `used` of `frame`, fitted once, that reads
    only those columns of what it is given and is fitted again to nothing."""

    def __init__(self, frame, used):
        from sklearn.linear_model import LogisticRegression

        self.used = used
        self.fitted = LogisticRegression(max_iter=200).fit(frame[used].fillna(0.0), frame["churned"])

    def fit(self, x, y):
        return self

    def predict(self, x):
        return self.fitted.predict(x[self.used].astype(float).fillna(0.0))


def one(analysis, rows):
    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.metrics.accuracy import accuracy
    from pellar_navlet.core.metrics.bias import equal_opportunity
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline
    from pellar_navlet.core.projects import open as open_project

    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    bias = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                      negative_outcome_label=0)
    session._use_dsn(f"sqlite:///{os.path.join(tempfile.mkdtemp(), 'library.db')}")
    project = open_project("bench")
    frame = table(rows)
    frames_mb = frame.memory_usage(deep=True).sum() / 2**20
    blind = Blind(frame, ["tenure", "charges", "calls", "age"])

    dataset = BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=bias, register_creation=False)
    if analysis == "debias":
        baseline = DataPipeline(dataset=dataset, bias_params=bias,
                                model=Model(model_architecture=blind, model_fitted=blind),
                                metrics=[accuracy, equal_opportunity], record_to_db=False)
        baseline.run()
        run = DebiasPipeline(data_pipeline=baseline, identify_pipeline=IdentifyBiasSources(),
                             repair_pipeline=RepairResamplePipeline(), record_to_db=False).run
    else:
        comparison = None
        if analysis == "drift_rca":
            other = table(rows, seed=1)
            frames_mb += other.memory_usage(deep=True).sum() / 2**20
            comparison = BiasDatasetBuilder.dataset(features=other, label="churned", bias_params=bias,
                                                    register_creation=False)
        snapshot = project.snapshots.create(name=f"{analysis} {rows}", dataset=dataset, comparison_dataset=comparison,
                                            model=Model(model_architecture=blind, model_fitted=blind),
                                            bias_params=bias)
        run = {"bias_rca": lambda: snapshot.scan_bias_metrics_rca(thresholds={"equal_opportunity": (-0.1, 0.1)}),
               "accuracy_rca": snapshot.scan_accuracy_metrics_rca,
               "drift_rca": snapshot.scan_drift_metrics_rca,
               "leakage": snapshot.scan_leakage}[analysis]
    base = inputs_ready()
    started = time.perf_counter()
    run()
    seconds = time.perf_counter() - started
    return {"analysis": analysis, "rows": rows, "seconds": seconds, "frames_mb": frames_mb,
            "peak_mb": status_mb("VmHWM") - base}


def wide_table(rows, columns, seed=0, shift=0.0):
    """An ordinary table of `columns` columns, the last two the protected `gender` and the label `churned`."""
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    words = np.array([f"plan {k}" for k in range(9)] + [None, ""], dtype=object)
    codes = np.array([f"c{k:04d}" for k in range(1000)], dtype=object)
    kinds = ["float", "amount", "code", "nullable", "text", "date", "category", "float", "code", "flag",
             "many_texts", "nullable", "text", "many_categories", "float", "date"]
    data = {}
    for i in range(columns - 2):
        kind = kinds[i % len(kinds)]
        name = f"{kind}_{i:02d}"
        if kind == "float":
            values = rng.normal(50.0 + (shift if i == 0 else 0.0), 10.0, rows).round(2)
            values[rng.random(rows) < 0.03] = np.nan
        elif kind == "amount":
            values = np.round(rng.lognormal(3.0, 1.0, rows), 2)
        elif kind == "code":
            values = rng.integers(0, 12, rows)
        elif kind == "nullable":
            values = pd.array(rng.poisson(4.0, rows), dtype="Int64")
            values[rng.random(rows) < 0.05] = pd.NA
        elif kind == "text":
            values = words[rng.integers(0, len(words), rows)]
        elif kind == "many_texts":
            values = codes[rng.integers(0, len(codes), rows)]
        elif kind == "date":
            values = pd.Series(pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 1000, rows), unit="D"))
            values[rng.random(rows) < 0.02] = pd.NaT
        elif kind == "category":
            values = pd.Categorical(rng.choice(["basic", "gold", "plus"], rows, p=[0.6, 0.3, 0.1]))
        elif kind == "many_categories":
            values = pd.Categorical.from_codes(rng.integers(0, 300, rows),
                                               categories=[f"shop {k:03d}" for k in range(300)])
        else:
            values = rng.random(rows) < 0.3
        data[name] = values
    frame = pd.DataFrame(data)
    frame["gender"] = rng.integers(0, 2, rows)
    first = frame.columns[0]
    logit = 0.04 * (frame[first].fillna(50.0) - 50.0) + 0.3 * frame["gender"] - 0.5
    frame["churned"] = (rng.random(rows) < 1.0 / (1.0 + np.exp(-logit))).astype(int)
    return frame


# Each library scan of the wide table: where it runs (the base snapshot alone, the pair of tables, a
# snapshot against another snapshot) and the argument that names the features it scans, if any.
WIDE_SCANS = {
    "drift": ("scan_drift_metrics", "pair", "features"),
    "target_drift": ("scan_target_drift_metrics", "pair", None),
    "concept_drift": ("scan_concept_drift_metrics", "pair", None),
    "distribution_change": ("scan_distribution_change", "pair", "features"),
    "categorical": ("scan_categorical_data_metrics", "pair", "features"),
    "unknown_missing_categories": ("unknown_missing_categories_scan", "pair", "features"),
    "data_issues": ("scan_data_issues", "pair", None),
    "missing_data": ("scan_missing_data", "base", "features"),
    "sparsity": ("scan_sparsity", "base", None),
    "mixed_datatypes": ("scan_mixed_datatypes", "base", "features"),
    "outliers": ("scan_outliers", "base", "features"),
    "duplicates": ("scan_duplicate_rows", "base", None),
    "accuracy": ("scan_accuracy_metrics", "base", None),
    "bias": ("scan_bias_metrics", "base", None),
    "bias_sources": ("scan_bias_sources", "base", None),
    "target_leakage": ("scan_target_leakage", "base", None),
    "demographic_leakage": ("scan_demographic_leakage", "base", None),
    "leakage": ("scan_leakage", "base", None),
    "target_leakage_comparison": ("scan_target_leakage_comparison", "pair", None),
    "fingerprints": ("scan_fingerprints", "other", None),
    "expectations": ("scan_expectations", "base", None),
    "data_changes": ("scan_data_changes", "other", None),
    "accuracy_rca": ("scan_accuracy_metrics_rca", "base", "rca_search_features"),
    "bias_rca": ("scan_bias_metrics_rca", "base", "rca_search_features"),
    "drift_rca": ("scan_drift_metrics_rca", "pair", "features"),
    "target_drift_rca": ("scan_target_drift_metrics_rca", "pair", None),
    "concept_drift_rca": ("scan_concept_drift_metrics_rca", "pair", "features"),
    "debias": (None, "base", None),
    "bias_eda": (None, "base", None),
}
BIAS_THRESHOLDS = {metric: (-0.1, 0.1) for metric in
                   ("demographic_parity", "equal_opportunity", "equal_odds_tpr", "equal_odds_tnr")}


def answer_digest(answer):
    """The scan's frames (or the pipeline's summary) as text, numbers to 12 digits, sets in order, ids and
    times left out."""
    import numpy as np
    import pandas as pd

    frames = answer if isinstance(answer, tuple) else (answer,)
    hasher = hashlib.sha256()
    for frame in frames:
        if not isinstance(frame, pd.DataFrame):
            hasher.update(repr(frame).encode())
            continue
        kept = [c for c in frame.columns if not any(word in str(c).lower() for word in ("id", "time", "created"))]
        lines = []
        for row in frame[kept].itertuples(index=False):
            cells = []
            for cell in row:
                if isinstance(cell, (float, np.floating)):
                    cells.append(f"{cell:.12g}")
                elif isinstance(cell, np.ndarray):
                    cells.append(hashlib.sha256(np.ascontiguousarray(cell).tobytes()).hexdigest()[:12])
                elif isinstance(cell, (set, frozenset)):
                    # A set's printed order follows the process's hash seed.
                    cells.append("{" + ",".join(sorted(map(str, cell))) + "}")
                else:
                    cells.append(str(cell))
            lines.append("|".join(cells))
        hasher.update(("\n".join(kept) + "\n" + "\n".join(sorted(lines))).encode())
    return hasher.hexdigest()[:16]


def debias_digest(debias):
    from debias_pipeline import digest

    return digest(debias)


def wide(scan, rows, columns, per_column):
    """One scan of the wide table in this process, after the same scan of a small one (imports and first uses)."""
    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.projects import open as open_project

    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    operation, on, by_feature = WIDE_SCANS[scan]
    bias = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                      negative_outcome_label=0)
    session._use_dsn(f"sqlite:///{os.path.join(tempfile.mkdtemp(), 'library.db')}")
    project = open_project("bench")

    def prepare(rows):
        frame = wide_table(rows, columns)
        frames_mb = frame.memory_usage(deep=True).sum() / 2**20
        blind = Blind(frame, [c for c in frame.columns if c.startswith(("float", "amount", "code"))])

        def model():
            return Model(model_architecture=blind, model_fitted=blind)

        def dataset(table):
            return BiasDatasetBuilder.dataset(features=table, label="churned", bias_params=bias, register_creation=False)

        base_dataset = dataset(frame)
        comparison = other_snapshot = None
        if on in ("pair", "other"):
            second = wide_table(rows, columns, seed=1, shift=2.0)
            frames_mb += second.memory_usage(deep=True).sum() / 2**20
            if on == "pair":
                comparison = dataset(second)
            else:
                other_snapshot = project.snapshots.create(name=f"other {scan} {rows}", dataset=dataset(second),
                                                          model=model(), bias_params=bias)
        snapshot = project.snapshots.create(name=f"{scan} {rows}", dataset=base_dataset, comparison_dataset=comparison,
                                            model=model(), bias_params=bias)
        arguments = {}
        if scan in ("bias", "bias_rca"):
            arguments["thresholds"] = BIAS_THRESHOLDS
        elif scan == "fingerprints":
            arguments["other"] = other_snapshot
        elif scan == "data_changes":
            arguments["snapshot"] = other_snapshot
        elif scan == "expectations":
            suite = []
            for name in frame.columns:
                suite.append({"expect_column_values_to_not_be_null": {"column": name}})
                if name.startswith(("float", "amount", "code")):
                    suite.append({"expect_column_values_to_be_between": {"column": name, "min_value": 0,
                                                                         "max_value": 80}})
            arguments["json_suite"] = suite
        if scan == "debias":
            from pellar_navlet.core.metrics.accuracy import accuracy
            from pellar_navlet.core.metrics.bias import equal_opportunity
            from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline

            baseline = DataPipeline(dataset=base_dataset, bias_params=bias, model=model(),
                                    metrics=[accuracy, equal_opportunity], record_to_db=False)
            baseline.run()

            def run(**_):
                pipeline = DebiasPipeline(data_pipeline=baseline, identify_pipeline=IdentifyBiasSources(),
                                          repair_pipeline=RepairResamplePipeline(), record_to_db=False)
                pipeline.run()
                return debias_digest(pipeline)
        elif scan == "bias_eda":
            from pellar_navlet.core.pipelines import BiasEDAPipeline

            def run(**_):
                pipeline = BiasEDAPipeline(base_dataset)
                pipeline.run()
                return pipeline.get_EDA_summary()
        else:
            def run(**extra):
                return getattr(snapshot, operation)(**arguments, **extra)
        return run, base_dataset, frames_mb

    warm_up, _, _ = prepare(2_000)
    warm_up()
    run, base_dataset, frames_mb = prepare(rows)
    # Memory the C library keeps after building the inputs would take the scan's first allocations
    # unseen at one size and not at another: it is handed back before the peak is reset.
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    base = inputs_ready()
    started = time.perf_counter()
    answer = run()
    seconds = time.perf_counter() - started
    result = {"analysis": scan, "rows": rows, "seconds": seconds, "frames_mb": frames_mb,
              "peak_mb": status_mb("VmHWM") - base, "digest": answer_digest(answer)}
    if per_column and by_feature:
        times, digests = {}, {}
        for feature in base_dataset.features:
            began = time.perf_counter()
            try:
                digests[feature] = answer_digest(run(**{by_feature: [feature]}))
            except Exception as failure:  # noqa: BLE001 - a feature the scan refuses is left out
                times[feature] = -1.0
                result.setdefault("refused", {})[feature] = f"{type(failure).__name__}: {failure}"[:160]
                continue
            times[feature] = time.perf_counter() - began
        slowest = max(times, key=times.get)
        result["slowest"] = [slowest, times[slowest]]
        result["per_column"] = times
        result["per_column_digest"] = digests
    return result


def wide_main(args):
    for scan in args.scans:
        results = []
        for rows in args.rows:
            command = [sys.executable, __file__, "--wide", str(args.wide), "--side", scan, str(rows),
                       *(["--per-column"] if args.per_column else [])]
            try:
                done = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout)
            except subprocess.TimeoutExpired:
                print(f"{scan:26} {rows:>9} rows: stopped after {args.timeout:.0f} s", flush=True)
                continue
            if done.returncode != 0:
                print(f"{scan:26} {rows:>9} rows: failed: {done.stderr.strip().splitlines()[-1:]}", flush=True)
                continue
            result = json.loads(done.stdout.splitlines()[-1])
            results.append(result)
            slowest = result.get("slowest")
            column = f", slowest column {slowest[0]} {slowest[1]:.3f} s" if slowest else ""
            print(f"{scan:26} {rows:>9} rows: {result['seconds']:7.2f} s, frames {result['frames_mb']:6.1f} MB, "
                  f"peak +{result['peak_mb']:7.1f} MB ({result['peak_mb'] / result['frames_mb']:.2f}x the frames), "
                  f"digest {result['digest']}{column}", flush=True)
            if args.out:
                with open(args.out, "a") as out:
                    out.write(json.dumps(result) + "\n")
        for before, after in zip(results, results[1:]):
            print(f"{scan:26} {after['rows'] / before['rows']:.1f}x the rows: "
                  f"{after['peak_mb'] / max(before['peak_mb'], 1e-9):.2f}x the memory, "
                  f"{after['seconds'] / max(before['seconds'], 1e-9):.2f}x the seconds", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000, 400_000])
    parser.add_argument("--analyses", nargs="+", default=ANALYSES, choices=ANALYSES)
    parser.add_argument("--side", nargs=2, metavar=("ANALYSIS", "ROWS"))
    parser.add_argument("--wide", type=int, metavar="COLUMNS")
    parser.add_argument("--scans", nargs="+", default=list(WIDE_SCANS), choices=list(WIDE_SCANS))
    parser.add_argument("--per-column", action="store_true")
    parser.add_argument("--timeout", type=float, default=None)
    parser.add_argument("--out", help="also append each result as a JSON line to this file")
    args = parser.parse_args()
    if args.side and args.wide:
        print(json.dumps(wide(args.side[0], int(args.side[1]), args.wide, args.per_column)))
        return
    if args.side:
        print(json.dumps(one(args.side[0], int(args.side[1]))))
        return
    if args.wide:
        wide_main(args)
        return
    for analysis in args.analyses:
        results = []
        for rows in args.rows:
            done = subprocess.run([sys.executable, __file__, "--side", analysis, str(rows)], check=True,
                                  capture_output=True, text=True)
            result = json.loads(done.stdout.splitlines()[-1])
            results.append(result)
            print(f"{analysis:13} {rows:>9} rows: {result['seconds']:7.2f} s, frames {result['frames_mb']:6.1f} MB, "
                  f"peak +{result['peak_mb']:7.1f} MB ({result['peak_mb'] / result['frames_mb']:.2f}x the frames)",
                  flush=True)
        for before, after in zip(results, results[1:]):
            print(f"{analysis:13} {after['rows'] / before['rows']:.1f}x the rows: "
                  f"{after['peak_mb'] / max(before['peak_mb'], 1e-9):.2f}x the memory", flush=True)


if __name__ == "__main__":
    main()
