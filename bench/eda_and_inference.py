"""Protected-attribute inference against its pandas transcription.

Builds a bias dataset of R rows whose protected column was dropped, with a surname-like linked
feature (V values) and a family key (K keys), then times the inference step against the same rule
written with pandas (group counts per key and value, log-likelihood sums per key, one write per
split), checks that both give the same classes and reports the ratio.

    .venv/bin/python bench/eda_and_inference.py [--rows 1000000] [--keys 100000]
"""

import argparse
import logging
import time

import numpy as np
import pandas as pd

from pellar_navlet.core.biasparams import BiasParams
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--keys", type=int, default=100_000)
    parser.add_argument("--values", type=int, default=2_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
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
