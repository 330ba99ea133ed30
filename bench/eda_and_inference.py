"""The EDA tree, the bias EDA pipeline and protected-attribute inference, as ratios.

1. The KS tree against the literal path (the same tree with a metric that calls
   scipy.stats.ks_2samp for every candidate side), on R rows x 5 features; then the KS tree on
   one float column whose small nodes try every distinct value.
2. The bias EDA pipeline (KS and Hellinger) on planted data beside scikit-learn's decision
   trees (min_samples_split = min_samples) on the same data: times, and whether each isolates
   the plant (its top segment, or its leaf of most extreme mean, lies mostly inside the plant);
   the summary's row count and a digest of its rows, to compare two builds' answers.
3. Inference: builds a bias dataset of R rows whose protected column was dropped, with a surname-like linked
feature (V values) and a family key (K keys), then times the inference step against the same rule
written with pandas (group counts per key and value, log-likelihood sums per key, one write per
split), checks that both give the same classes and reports the ratio.

    .venv/bin/python bench/eda_and_inference.py [--rows 1000000] [--keys 100000] [--tree-rows 2000]
        [--tree-min-samples 100] [--one-column-rows 3000] [--one-column-min-samples 1000]
        [--pipeline-rows 4000] [--min-samples 50] [--skip tree one-column pipeline inference]
        [--memory-rows 100000 400000]

4. With --memory-rows, only the bias EDA pipeline's memory (KS and Hellinger) at each row count:
   the frames' size, the peak resident memory above what the process held before the run, what
   it still holds after the run and after the pipeline and its summary are deleted, and the
   summary's digest.
"""

import argparse
import gc
import hashlib
import logging
import os
import threading
import time

import numpy as np
import pandas as pd

import scipy.stats as st
from sklearn.preprocessing import OneHotEncoder
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.pipelines import BiasEDAPipeline
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines.infer_protected_pipeline import ProtectedInferenceStep
from pellar_navlet.core.store import Store


def dataset(rows, keys, values, seed=1):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"surname": rng.integers(0, values, rows).astype(str).astype(object),
                          "family": rng.integers(0, keys, rows), "income": rng.normal(size=rows)})
    frame["surname"] = "n" + frame["surname"]
    y = pd.Series(rng.integers(0, 2, rows))
    cut = [0, rows // 2, 3 * rows // 4, rows]
    parts = {}
    for k, key in enumerate(("train", "valid", "test")):
        lo, hi = cut[k], cut[k + 1]
        parts[f"x_{key}"] = frame.iloc[lo:hi].reset_index(drop=True)
        parts[f"y_{key}"] = y.iloc[lo:hi].reset_index(drop=True)
        parts[f"protected_{key}"] = pd.Series(["?"] * (hi - lo), dtype=object)
    col = {"features_col": ["surname", "family", "income"], "cat_col": ["surname"], "cont_col": ["income", "family"]}
    return BiasPandasDataset(**parts, col=col, target_name="y", name="bench")


def pandas_rule(ds, lookup, key, linked, priors=(0.5, 0.5)):
    keys = pd.concat([ds.feature_training(key), ds.feature_validation(key), ds.feature_testing(key)],
                     ignore_index=True)
    values = ds.feature(linked).reset_index(drop=True)
    table = pd.DataFrame({"key": keys, "value": values})
    counts = table.groupby(["key", "value"], sort=False).size().reset_index(name="count")
    probabilities = pd.DataFrame.from_dict(lookup, orient="index", columns=["p0", "p1"])
    counts = counts.join(probabilities, on="value")
    counts["l0"] = np.log(counts["p0"]) * counts["count"]
    counts["l1"] = np.log(counts["p1"]) * counts["count"]
    sums = counts.groupby("key")[["l0", "l1"]].sum()
    classes = pd.Series(np.where(np.log(priors[0]) + sums["l0"] >= np.log(priors[1]) + sums["l1"], 0, 1),
                        index=sums.index)
    per_row = keys.map(classes).to_numpy()
    n_tr, n_va = ds.number_of_training_samples, ds.number_of_validation_samples
    out = [pd.Series(ds.protected_training), pd.Series(ds.protected_validation), pd.Series(ds.protected_testing)]
    for series, lo, hi in zip(out, (0, n_tr, n_tr + n_va), (n_tr, n_tr + n_va, len(keys))):
        series.iloc[:] = per_row[lo:hi]
    return np.concatenate([s.to_numpy() for s in out]).astype(int)


class Holder:
    def __init__(self, ds):
        self.store = Store()
        self.store.dataset = ds
        self.store.encoder = None
        self.store.bias_params = BiasParams(protected="sex", privileged="M", unprivileged="F",
                                            positive_outcome_label=1, negative_outcome_label=0)


def best_of(repeats, run):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def planted(rows, categorical, seed=0):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"age": rng.integers(18, 90, rows), "sex": rng.choice(["F", "M"], rows),
                      "region": rng.choice(["North", "South", "East", "West"], rows),
                      "income": rng.normal(50, 10, rows), "tenure": rng.integers(0, 30, rows)})
    plant = ((x.age > 60) & (x.sex == "F") & (x.region == "North")).to_numpy()
    if categorical:
        y = (rng.random(rows) < np.where(plant, 0.85, 0.25)).astype(int)
    else:
        y = rng.normal(size=rows) + np.where(plant, 2.5, 0.0)
    return x, pd.Series(y, name="y"), plant


def isolates(mask, plant):
    return mask.sum() > 0 and (mask & plant).sum() >= 0.8 * mask.sum() and (mask & plant).sum() >= 0.2 * plant.sum()


def literal_ks(a, b):
    return st.ks_2samp(a, b)


def bench_tree(rows, min_samples):
    x, y, _ = planted(rows, False)
    options = {"min_samples": min_samples, "categorical": ["sex", "region"], "continuous": ["age", "income", "tenure"]}
    native_time, native = best_of(1, lambda: PellarEDADecisionTree(x, y, **options).get_demographic_summary())
    literal_time, literal = best_of(1, lambda: PellarEDADecisionTree(x, y, distance_metric=literal_ks, **options)
                                    .get_demographic_summary())
    same = native.drop(columns="segment_mask").equals(literal.drop(columns="segment_mask"))
    print(f"KS tree, {rows} rows x 5 features, min_samples {min_samples}: native {native_time:.2f} s, "
          f"literal ks_2samp per candidate {literal_time:.2f} s, ratio {literal_time / native_time:.1f}x, "
          f"same summary: {same}")


def bench_one_column(rows, min_samples):
    # One float column whose nodes under 3 x min_samples rows try every distinct value: the
    # tree peels a few rows per split, so it grows hundreds of nodes of thousands of candidates.
    rng = np.random.default_rng(0)
    x = pd.DataFrame({"f": rng.normal(size=rows)})
    y = pd.Series(rng.normal(size=rows) + (x.f > 1) * 1.0)
    start = time.perf_counter()
    root = PellarEDADecisionTree(x, y, min_samples=min_samples)
    elapsed = time.perf_counter() - start
    count, stack = 0, [root]
    while stack:
        node = stack.pop()
        count += 1
        stack.extend(node.children)
    print(f"KS tree, {rows} rows x 1 float column, min_samples {min_samples}: {elapsed:.2f} s, {count} nodes")


def summary_digest(summary):
    # The rows' names, sizes, distances and p-values (to 12 digits), to compare runs of two builds.
    text = "\n".join(f"{r.segment}|{r.sample_size}|{r.distance:.12g}|{r.pvalue:.12g}" for r in summary.itertuples())
    return hashlib.sha256(text.encode()).hexdigest()[:12]


def bench_pipeline(rows, min_samples):
    for categorical in (False, True):
        x, y, plant = planted(rows, categorical)
        dataset = SimplePandasDataset(x_train=x, y_train=y, feature_names=list(x.columns),
                                      categorical_features=["sex", "region"],
                                      continuous_features=["age", "income", "tenure"], target_name="y",
                                      target_categorical=categorical)

        def run():
            pipeline = BiasEDAPipeline(dataset, min_samples=min_samples)
            pipeline.run()
            return pipeline.get_EDA_summary()

        eda_time, summary = best_of(1, run)
        eda_found = len(summary) > 0 and isolates(np.asarray(summary.segment_mask.iloc[0]), plant)
        encoded = np.hstack([x[["age", "income", "tenure"]].to_numpy(),
                             OneHotEncoder().fit_transform(x[["sex", "region"]]).toarray()])
        model = (DecisionTreeClassifier if categorical else DecisionTreeRegressor)(min_samples_split=min_samples,
                                                                                   random_state=0)
        start = time.perf_counter()
        model.fit(encoded, y)
        leaves = model.apply(encoded)
        sk_time = time.perf_counter() - start
        means = pd.Series(y.to_numpy()).groupby(leaves).mean()
        sk_found = isolates(leaves == means.idxmax(), plant)
        metric = "Hellinger" if categorical else "KS"
        print(f"BiasEDAPipeline ({metric}), {rows} rows x 5 features, min_samples {min_samples}: {eda_time:.2f} s, "
              f"isolates the plant: {eda_found}; scikit-learn tree: {sk_time:.2f} s, isolates the plant: {sk_found}; "
              f"{len(summary)} summary rows, digest {summary_digest(summary)}")


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def bench_memory(rows, min_samples):
    for categorical in (False, True):
        x, y, _ = planted(rows, categorical)
        dataset = SimplePandasDataset(x_train=x, y_train=y, feature_names=list(x.columns),
                                      categorical_features=["sex", "region"],
                                      continuous_features=["age", "income", "tenure"], target_name="y",
                                      target_categorical=categorical)
        frames = (x.memory_usage(deep=True).sum() + y.memory_usage(deep=True)) / 2**20
        gc.collect()
        before = resident_mb()
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.wait(0.005):
                peak[0] = max(peak[0], resident_mb())

        sampler = threading.Thread(target=sample)
        sampler.start()
        pipeline = BiasEDAPipeline(dataset, min_samples=min_samples)
        pipeline.run()
        summary = pipeline.get_EDA_summary()
        done.set()
        sampler.join()
        held = resident_mb() - before
        digest = summary_digest(summary)
        del pipeline, summary
        gc.collect()
        metric = "Hellinger" if categorical else "KS"
        print(f"BiasEDAPipeline memory ({metric}), {rows} rows x 5 features, min_samples {min_samples}: frames "
              f"{frames:.1f} MB, peak +{peak[0] - before:.0f} MB, after the run +{held:.0f} MB, after del "
              f"+{resident_mb() - before:.0f} MB, digest {digest}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--keys", type=int, default=100_000)
    parser.add_argument("--values", type=int, default=2_000)
    parser.add_argument("--repeats", type=int, default=3)
    # Reduced sizes: the literal path costs a scipy call per candidate side, and a node with
    # fewer than twice min_samples rows tries every distinct value of a continuous column.
    parser.add_argument("--tree-rows", type=int, default=2_000)
    parser.add_argument("--tree-min-samples", type=int, default=100)
    parser.add_argument("--pipeline-rows", type=int, default=4_000)
    parser.add_argument("--min-samples", type=int, default=50)
    parser.add_argument("--one-column-rows", type=int, default=3_000)
    parser.add_argument("--one-column-min-samples", type=int, default=1_000)
    parser.add_argument("--memory-rows", type=int, nargs="*", default=None)
    parser.add_argument("--skip", nargs="*", default=[], choices=["tree", "one-column", "pipeline", "inference"])
    args = parser.parse_args()
    if args.memory_rows is not None:
        for rows in args.memory_rows or [100_000, 400_000]:
            bench_memory(rows, args.min_samples)
        return
    if "tree" not in args.skip:
        bench_tree(args.tree_rows, args.tree_min_samples)
    if "one-column" not in args.skip:
        bench_one_column(args.one_column_rows, args.one_column_min_samples)
    if "pipeline" not in args.skip:
        bench_pipeline(args.pipeline_rows, args.min_samples)
    if "inference" in args.skip:
        return
    rng = np.random.default_rng(2)
    lookup = {f"n{v}": (float(a), float(b)) for v, a, b in
              zip(range(args.values), rng.uniform(0.01, 1, args.values), rng.uniform(0.01, 1, args.values))}
    ds = dataset(args.rows, args.keys, args.values)
    logging.getLogger("bench").setLevel(logging.WARNING)
    step = ProtectedInferenceStep("sex", "surname", lookup, "family")
    native_time, _ = best_of(args.repeats, lambda: step.execute(logging.getLogger("bench"), Holder(ds)))
    native = np.concatenate([np.asarray(ds.protected_training), np.asarray(ds.protected_validation),
                             np.asarray(ds.protected_testing)]).astype(int)
    pandas_time, reference = best_of(args.repeats, lambda: pandas_rule(ds, lookup, "family", "surname"))
    assert np.array_equal(native, reference), "the native inference and the pandas rule disagree"
    print(f"inference, {args.rows} rows, {args.keys} keys: native {native_time:.3f} s, "
          f"pandas transcription {pandas_time:.3f} s, ratio {pandas_time / native_time:.1f}x")


if __name__ == "__main__":
    main()
