"""How often each library scan flags something on a clean pair, and whether it finds a plant.

A clean pair is two random halves of one clean table of ten column kinds (normal, rounded,
long-tailed amounts, whole numbers with gaps, nullable Int64, booleans, small codes, texts of
many values, dates, pandas categoricals) beside a 0/1 label and a 0/1 group drawn apart from
everything. Each scan runs on the halves' snapshot (a comparison scan on both halves, a one-table
scan on the base half); a seed counts as flagged when the scan reports any issue. The duplicate
scan also runs on a table of the discrete kinds alone, whose rows repeat by chance.

Plants (--plants): a 0.2 sd mean shift of the normal column in the comparison, the label copied
into a text column with 2% of it changed, ten values of the amounts column a hundred times its
largest, and a column of the base 30% empty against none in the comparison.

--bias-gap G runs the bias scan (the four rate gaps at (0, 0.1)) and the demographic and target
leakage scans instead, on tables of a logistic model blind to a 0/1 group drawn apart from every
feature (G = 0) or reading a feature shifted between the groups so that their predicted positive
rates lie about G apart.

Output: one JSON line per (size, seed, scan) in --out, then a table of flagged seeds per scan and
size. Each seed runs in a worker process of its own library file.

    taskset -c 2-4 .venv/bin/python bench/clean_flag_rates.py --sizes 500 5000 50000 --seeds 30 --workers 3
    taskset -c 2-4 .venv/bin/python bench/clean_flag_rates.py --bias-gap 0.2 --sizes 10000 --seeds 10
"""

import argparse
import collections
import json
import multiprocessing
import os
import tempfile
import time
import warnings

import numpy as np
import pandas as pd

WORDS = [f"w{k:04d}" for k in range(2000)]


def clean_table(rows, seed):
    rng = np.random.default_rng(seed)
    gaps = rng.choice([0, 7, 14, 35, 70], rows, p=[0.4, 0.3, 0.15, 0.1, 0.05]).astype("int64")
    nullable = pd.array(rng.poisson(4.0, rows), dtype="Int64")
    nullable[rng.random(rows) < 0.05] = pd.NA
    zipf = np.minimum(rng.zipf(1.3, rows), len(WORDS)) - 1
    frame = pd.DataFrame({
        "normal": rng.normal(50.0, 10.0, rows),
        "rounded": np.round(rng.normal(50.0, 10.0, rows), 1),
        "amount": np.round(rng.lognormal(3.0, 1.0, rows), 2),
        "gapped": gaps,
        "nullable": nullable,
        "flag": rng.random(rows) < 0.3,
        "code": rng.integers(0, 6, rows),
        "word": np.array(WORDS, dtype=object)[zipf],
        "day": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 1000, rows), unit="D"),
        "plan": pd.Categorical(rng.choice(["basic", "gold", "plus"], rows, p=[0.6, 0.3, 0.1])),
        "group": rng.integers(0, 2, rows),
    })
    logit = 0.04 * (frame["normal"] - 50.0) + 0.3 * (frame["plan"] == "gold") - 0.5
    frame["label"] = (rng.random(rows) < 1.0 / (1.0 + np.exp(-logit))).astype(int)
    return frame


def discrete_table(rows, seed):
    rng = np.random.default_rng(seed + 7)
    return pd.DataFrame({
        "flag": rng.random(rows) < 0.3,
        "code": rng.integers(0, 6, rows),
        "plan": pd.Categorical(rng.choice(["basic", "gold", "plus"], rows, p=[0.6, 0.3, 0.1])),
        "gapped": rng.choice([0, 7, 14, 35, 70, 700], rows, p=[0.4, 0.3, 0.15, 0.1, 0.04, 0.01]),
        "ints": rng.integers(0, 1000, rows),
        "label": rng.integers(0, 2, rows),
    })


def halves(frame, seed):
    order = np.random.default_rng(seed + 1).permutation(len(frame))
    half = len(frame) // 2
    return frame.iloc[order[:half]].reset_index(drop=True), frame.iloc[order[half:]].reset_index(drop=True)


def planted(base, comparison, seed):
    rng = np.random.default_rng(seed + 3)
    base, comparison = base.copy(), comparison.copy()
    comparison["normal"] = comparison["normal"] + 0.2 * 10.0
    copied = base["label"].map({0: "no", 1: "yes"}).astype(object)
    changed = rng.random(len(base)) < 0.02
    copied[changed] = np.where(copied[changed] == "no", "yes", "no")
    base["copied"] = copied
    comparison["copied"] = comparison["label"].map({0: "no", 1: "yes"}).astype(object)
    far = rng.choice(len(base), 10, replace=False)
    base.loc[far, "amount"] = 100.0 * base["amount"].max()
    base.loc[rng.random(len(base)) < 0.3, "rounded"] = np.nan
    return base, comparison


# (operation, the snapshot it runs on, what the plant's finding names)
SCANS = [
    ("scan_drift_metrics", "pair", "normal"),
    ("scan_distribution_change", "pair", "normal"),
    ("scan_data_issues", "pair", None),
    ("unknown_missing_categories_scan", "pair", None),
    ("scan_categorical_data_metrics", "pair", None),
    ("scan_data_changes", "changes", "rounded"),
    ("scan_target_leakage", "base", "copied"),
    ("scan_outliers", "base", "amount"),
    ("scan_missing_data", "base", None),
    ("scan_mixed_datatypes", "base", None),
    ("scan_duplicate_rows", "base", None),
    ("scan_duplicate_rows", "discrete", None),
]


def features_of(issues):
    if issues is None or len(issues) == 0:
        return []
    column = "feature" if "feature" in issues else None
    names = issues["name"].astype(str) if "name" in issues else pd.Series([""] * len(issues))
    found = issues[column].astype(str) if column else pd.Series([""] * len(issues))
    return sorted({f"{n}:{f}" for n, f in zip(names, found)})


def one_seed(job):
    rows, seed, plant, scans = job
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.db.models import session as module
    from pellar_navlet.core.projects import open as open_project

    folder = tempfile.mkdtemp(prefix="flagrates")
    module._use_dsn(f"sqlite:///{folder}/library.db")
    project = open_project("rates")
    frame = clean_table(rows, seed)
    base, comparison = halves(frame, seed)
    if plant:
        base, comparison = planted(base, comparison, seed)

    def dataset(table, name):
        return SimpleDatasetBuilder.dataset(features=table, label="label", name=name)

    made = {}

    def snapshot(kind):
        if kind not in made:
            if kind == "pair":
                made[kind] = project.snapshots.create(name=f"pair {seed}", dataset=dataset(base, "base"),
                                                      comparison_dataset=dataset(comparison, "comparison"), model=None)
            elif kind == "base":
                made[kind] = project.snapshots.create(name=f"base {seed}", dataset=dataset(base, "base"), model=None)
            elif kind == "other":
                made[kind] = project.snapshots.create(name=f"other {seed}", dataset=dataset(comparison, "other"),
                                                      model=None)
            elif kind == "discrete":
                table = discrete_table(rows // 2, seed)
                made[kind] = project.snapshots.create(name=f"discrete {seed}", dataset=dataset(table, "discrete"),
                                                      model=None)
        return made[kind]

    lines = []
    for operation, kind, plant_feature in SCANS:
        if scans and operation not in scans:
            continue
        started = time.perf_counter()
        arguments = {}
        on = kind
        if kind == "changes":
            on, arguments = "base", {"snapshot": snapshot("other")}
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                _, issues, _ = getattr(snapshot(on), operation)(**arguments)
            found = features_of(issues)
            error = None
        except Exception as failure:  # noqa: BLE001 - a scan's failure is a row of the sweep
            found, error = [], f"{type(failure).__name__}: {failure}"[:300]
        lines.append({"rows": rows, "seed": seed, "plant": plant, "scan": operation, "on": kind, "found": found,
                      "error": error, "seconds": round(time.perf_counter() - started, 3),
                      "target": plant_feature})
    return lines


BIAS_THRESHOLDS = {metric: (0.0, 0.1) for metric in
                   ("demographic_parity", "equal_opportunity", "equal_odds_tpr", "equal_odds_tnr")}


class ScoredColumns:
    """A fitted scikit-learn model that reads only the named columns of the frame it is given."""

    def __init__(self, model, columns):
        self.model, self.columns, self.classes_ = model, columns, model.classes_

    def predict(self, frame):
        return self.model.predict(frame[self.columns])

    def predict_proba(self, frame):
        return self.model.predict_proba(frame[self.columns])

    def fit(self, frame, label):
        return self


def bias_seed(job):
    """The bias scan and the two leakage scans of one table: a logistic model blind to a 0/1 group
    drawn apart from everything (gap 0), or reading a feature shifted between the groups so that
    their predicted positive rates lie about `gap` apart."""
    rows, seed, gap = job
    from sklearn.linear_model import LogisticRegression

    from pellar_navlet.core.biasparams import BiasParams
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
    from pellar_navlet.core.db.models import session as module
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.projects import open as open_project

    module._use_dsn(f"sqlite:///{tempfile.mkdtemp(prefix='flagrates')}/library.db")
    params = BiasParams(protected="group", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                        negative_outcome_label=0)
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x1": rng.normal(0, 1, rows), "x2": rng.normal(0, 1, rows), "code": rng.integers(0, 6, rows),
                          "word": rng.choice(list("abcdefgh"), rows).astype(object), "group": rng.integers(0, 2, rows)})
    shift = gap / 0.4 * (frame["group"] - 0.5)
    score = 1.6 * (frame["x1"] + shift) + 0.5 * frame["x2"]
    frame["label"] = (rng.random(rows) < 1 / (1 + np.exp(-score))).astype(int)
    frame["x1"] = frame["x1"] + shift
    read = ["x1", "x2", "code"]
    model = ScoredColumns(LogisticRegression().fit(frame[read], frame["label"]), read)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="label", bias_params=params, cat_col=["word"])
    snapshot = open_project("bias").snapshots.create(name=f"bias {seed}", dataset=dataset, bias_params=params,
                                                     model=Model(model_architecture=model, model_fitted=model))
    lines = []
    for operation, arguments in (("scan_bias_metrics", {"thresholds": BIAS_THRESHOLDS}),
                                 ("scan_demographic_leakage", {}), ("scan_target_leakage", {})):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            _, issues, _ = getattr(snapshot, operation)(**arguments)
        lines.append({"rows": rows, "seed": seed, "plant": gap, "scan": operation, "on": f"gap {gap}",
                      "found": features_of(issues), "error": None, "seconds": 0.0, "target": None})
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[500, 5000, 50000])
    parser.add_argument("--seeds", type=int, default=30)
    parser.add_argument("--first-seed", type=int, default=0)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--plants", action="store_true")
    parser.add_argument("--scans", nargs="*", default=[])
    parser.add_argument("--bias-gap", type=float, default=None,
                        help="run the bias and leakage scans instead, at this gap of the predicted positive rates")
    parser.add_argument("--out", default="/tmp/clean_flag_rates.jsonl")
    options = parser.parse_args()
    seeds = range(options.first_seed, options.first_seed + options.seeds)
    if options.bias_gap is None:
        run, jobs = one_seed, [(rows, seed, options.plants, options.scans) for rows in options.sizes for seed in seeds]
    else:
        run, jobs = bias_seed, [(rows, seed, options.bias_gap) for rows in options.sizes for seed in seeds]
    flagged = collections.defaultdict(int)
    runs = collections.defaultdict(int)
    what = collections.defaultdict(collections.Counter)
    with open(options.out, "a") as out, multiprocessing.get_context("spawn").Pool(options.workers) as pool:
        for lines in pool.imap_unordered(run, jobs):
            for line in lines:
                out.write(json.dumps(line) + "\n")
                key = (line["scan"], line["on"], line["rows"])
                runs[key] += 1
                if line["found"] or line["error"]:
                    flagged[key] += 1
                    what[key].update(line["found"] or [line["error"]])
            out.flush()
    print(f"{'scan':<34}{'on':<10}{'rows':>8} flagged  most found")
    for key in sorted(runs):
        common = ", ".join(f"{k} x{v}" for k, v in what[key].most_common(3))
        print(f"{key[0]:<34}{key[1]:<10}{key[2]:>8} {flagged[key]:>3}/{runs[key]:<3} {common}")


if __name__ == "__main__":
    os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    main()
