"""The bias-source analysis against the same statistics written with pandas, scipy and fairlearn.

1. The protected statistics and profiling steps (no fit or predict) on ROWS x 50 features in 20
   segments, against pandas group-bys (outcome-by-group volumes, feature means), scipy's
   point-biserial correlations (proxy and per-group target correlations) and fairlearn's
   MetricFrame (per-group true positive rates of fixed predictions).
2. Both scan modes on a planted credit table (unprivileged approvals withdrawn in one region and
   age band) against a plain search: scikit-learn KMeans clusters or DecisionTreeClassifier leaves
   measured with MetricFrame. Reports the times and whether each search finds the plant (a flagged
   segment at least twice as dense in planted rows as the table).

    .venv/bin/python bench/bias_sources.py [--rows 1000000] [--scan-rows 100000]
"""

import argparse
import logging
import os
import sys
import tempfile
import time
import warnings

import numpy as np
import pandas as pd
from fairlearn.metrics import MetricFrame, selection_rate, true_positive_rate
from scipy import stats
from sklearn.cluster import KMeans
from sklearn.ensemble import RandomForestClassifier
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import ProfilerStep, ProtectedStatsStep
from pellar_navlet.core.store import Store

FEATURES = 50
SEGMENTS = 20
PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)


def best(call, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def steps_table(rows):
    rng = np.random.default_rng(0)
    x = pd.DataFrame(rng.normal(size=(rows, FEATURES)), columns=[f"f{i}" for i in range(FEATURES)])
    sex = rng.integers(0, 2, rows)
    y = (x.f0 + 0.3 * sex + rng.normal(size=rows) > 0).astype(int)
    labels = rng.integers(0, SEGMENTS, rows)
    return x, pd.Series(y), pd.Series(sex), labels


def ours(x, y, sex, labels):
    col = {"features_col": list(x.columns), "cat_col": [], "cont_col": list(x.columns)}
    empty = x.iloc[:0]
    dataset = BiasPandasDataset(x_train=x, y_train=y, protected_train=sex, x_valid=empty, y_valid=y.iloc[:0],
                                protected_valid=sex.iloc[:0], x_test=empty, y_test=y.iloc[:0],
                                protected_test=sex.iloc[:0], col=col, target_name="y", name="bench")
    masks = {s: labels == s for s in range(SEGMENTS)}

    def run():
        store = Store()
        store.dataset, store.bias_params = dataset, PARAMS
        store.segment_masks = masks
        store.segment_business_rules = {s: f"segment {s}" for s in masks}
        store.segment_bias_metrics = {s: 0.0 for s in masks}
        Pipeline(steps=[ProfilerStep(group_threshold=0), ProtectedStatsStep(group_threshold=0)], store=store).run()
    return run


def reference(x, y, sex, labels):
    pred = (x.f0 > 0).astype(int).to_numpy()

    def run():
        frame = x.assign(_segment=labels)
        frame.groupby("_segment").mean()
        x.mean()
        pd.DataFrame({"s": labels, "g": sex, "y": y}).groupby(["s", "g", "y"]).size()
        MetricFrame(metrics=true_positive_rate, y_true=y, y_pred=pred,
                    sensitive_features=pd.DataFrame({"s": labels, "g": sex})).by_group
        values = x.to_numpy()
        for s in range(SEGMENTS):
            rows = labels == s
            g, t = sex.to_numpy()[rows], y.to_numpy()[rows]
            for f in range(FEATURES):
                column = values[rows, f]
                stats.pointbiserialr(g, column)
                stats.pointbiserialr(t[g == 0], column[g == 0])
                stats.pointbiserialr(t[g == 1], column[g == 1])
    return run


def planted(rows, seed=0):
    rng = np.random.default_rng(seed)
    sex = rng.choice([0, 1], rows)
    frame = pd.DataFrame({"income": rng.normal(50, 15, rows).round(2), "age": rng.integers(18, 80, rows),
                          "debt": rng.gamma(2.0, 5.0, rows).round(2), "region": rng.choice([0, 1, 2, 3], rows),
                          "sex": sex, "mirror": (sex + rng.normal(0, 0.6, rows)).round(3)})
    frame["approved"] = ((frame.income - frame.debt + rng.normal(0, 8, rows)) > 30).astype(int)
    zone = ((frame.region == 2) & (frame.age >= 30) & (frame.age < 45) & (frame.sex == 1)).to_numpy()
    frame.loc[zone, "approved"] = 0
    return frame


def zone_of(features, sex):
    return ((features.region == 2) & (features.age >= 30) & (features.age < 45) & (np.asarray(sex) == 1)).to_numpy()


def finds(masks, plant):
    return any(plant[m].mean() > 2 * plant.mean() for m in masks)


def plain_search(features, y, sex, groups):
    """Segments by `groups`, flagged where the unprivileged positive rate trails by more than 0.2."""
    frame = MetricFrame(metrics=selection_rate, y_true=y, y_pred=y,
                        sensitive_features=pd.DataFrame({"segment": groups, "sex": np.asarray(sex)}))
    rates = frame.by_group.unstack("sex")
    flagged = rates.index[(rates[0] - rates[1]) > 0.2]
    return [groups == s for s in flagged]


def scans(rows):
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.projects import open as open_project

    frame = planted(rows)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS, cat_col=["region"])
    features, y, sex = dataset.features_training, dataset.target_training.to_numpy(), dataset.protected_training
    plant = zone_of(features, sex)
    classifier = RandomForestClassifier(n_estimators=20, min_samples_leaf=20, random_state=0, n_jobs=2).fit(features, y)
    with tempfile.TemporaryDirectory() as home:
        session._use_dsn(f"sqlite:///{home}/library.db")
        snapshot = open_project("bench").snapshots.create(
            name="planted", dataset=dataset, bias_params=PARAMS,
            model=Model(model_architecture=classifier, model_fitted=classifier))
        results = {}
        for auto in (False, True):
            start = time.perf_counter()
            segments, issues, _ = snapshot.scan_bias_sources(auto=auto)
            seconds = time.perf_counter() - start
            skewed = set(issues[issues.name == "skewed_unpriv_sample"].segment)
            masks = [np.asarray(m) for n, m in zip(segments.name, segments["mask"]) if n in skewed]
            results["scan, " + ("trees" if auto else "k-means")] = (seconds, finds(masks, plant))
    start = time.perf_counter()
    clusters = KMeans(n_clusters=20, random_state=4).fit(features.to_numpy()).labels_
    found = finds(plain_search(features, y, sex, clusters), plant)
    results["KMeans + MetricFrame"] = (time.perf_counter() - start, found)
    start = time.perf_counter()
    tree = DecisionTreeClassifier(min_samples_leaf=max(1, len(y) // 50), random_state=0).fit(
        features.assign(sex=np.asarray(sex)), y)
    leaves = tree.apply(features.assign(sex=np.asarray(sex)))
    found = finds(plain_search(features, y, sex, leaves), plant)
    results["tree leaves + MetricFrame"] = (time.perf_counter() - start, found)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--scan-rows", type=int, default=100_000)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    table = steps_table(args.rows)
    native, plain = best(ours(*table)), best(reference(*table), repeats=1)
    print(f"steps on {args.rows} rows x {FEATURES} features, {SEGMENTS} segments:")
    print(f"  native {native:.2f} s, pandas/scipy/MetricFrame {plain:.2f} s, ratio {plain / native:.1f}x")
    print(f"scans on {args.scan_rows} planted rows:")
    for name, (seconds, found) in scans(args.scan_rows).items():
        print(f"  {name:28s} {seconds:7.2f} s  finds the plant: {found}")


if __name__ == "__main__":
    sys.exit(main())
