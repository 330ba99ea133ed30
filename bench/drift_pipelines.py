"""The feature drift and concept drift pipelines against the same work done with pandas, NumPy
histograms and scipy.

Feature drift: a base and a comparison frame of --rows rows and --columns continuous columns,
a 0.5 standard deviation shift planted in the first tenth of the columns. The pipeline
(IdentifyFeatureDriftPipeline with its defaults: psi, jensen_shannon and kolmogorov_smirnov
per column, each tested on its own default interval) is timed against a plain loop that bins
both columns on common NumPy histogram edges, computes the PSI and scipy's `jensenshannon` of
the shares and scipy's `ks_2samp`, and applies the same intervals.

Concept drift: --concept-columns columns and a binary target whose relation with the first
two columns is inverted in the comparison frame. The pipeline (IdentifyConceptDriftPipeline
with its defaults) is timed against pandas `qcut` on the pooled quantiles, a `crosstab` per
frame and scipy's `wasserstein_distance`, `jensenshannon` and `entropy` per value class.

Reports seconds and the ratio (reference / pipeline), and which columns each flags.

    .venv/bin/python bench/drift_pipelines.py --rows 1000000 --columns 100 --concept-columns 20
"""

import argparse
import time

import numpy as np
import pandas as pd
from scipy.spatial.distance import jensenshannon
from scipy.stats import entropy, ks_2samp, wasserstein_distance


def drift_frames(rows, columns, seed=5):
    rng = np.random.default_rng(seed)
    planted = max(1, columns // 10)
    names = [f"f{i:03d}" for i in range(columns)]
    base = pd.DataFrame({name: rng.normal(0.0, 1.0, rows) for name in names})
    comparison = pd.DataFrame({name: rng.normal(0.5 if i < planted else 0.0, 1.0, rows)
                               for i, name in enumerate(names)})
    return base, comparison, names[:planted]


def concept_frames(rows, columns, seed=7):
    rng = np.random.default_rng(seed)
    names = [f"c{i:02d}" for i in range(columns)]

    def one(sign):
        frame = pd.DataFrame({name: rng.normal(0.0, 1.0, rows) for name in names})
        score = sign * 1.5 * (frame[names[0]] + frame[names[1]]) + frame[names[2]] + rng.logistic(0.0, 0.5, rows)
        return frame, pd.Series((score > 0).astype(int), name="y")

    return one(1.0), one(-1.0), names[:2]


def datasets(base, base_target, comparison, comparison_target):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    columns = list(base.columns)

    def dataset(frame, target, name):
        return SimplePandasDataset(x_train=frame, y_train=target, feature_names=columns, categorical_features=[],
                                   continuous_features=columns, target_name="y", name=name)

    return dataset(base, base_target, "base"), dataset(comparison, comparison_target, "comparison")


def pipeline_flags(pipe):
    return sorted({issue.feature for issue in pipe.get_issues_output()})


def feature_pipeline(base, comparison):
    from pellar_navlet.core.pipelines import IdentifyFeatureDriftPipeline

    zeros = pd.Series(np.zeros(len(base), dtype=int), name="y")
    pair = datasets(base, zeros, comparison, zeros)
    started = time.perf_counter()
    pipe = IdentifyFeatureDriftPipeline(datasets=pair)
    pipe.run()
    return time.perf_counter() - started, pipeline_flags(pipe)


def feature_reference(base, comparison):
    started = time.perf_counter()
    flagged = set()
    for name in base.columns:
        expected, actual = base[name].to_numpy(), comparison[name].to_numpy()
        edges = np.histogram_bin_edges(np.concatenate([expected, actual]), bins="sturges")
        e = np.histogram(expected, edges)[0] / len(expected)
        a = np.histogram(actual, edges)[0] / len(actual)
        e_safe, a_safe = np.where(e == 0, 1e-4, e), np.where(a == 0, 1e-4, a)
        value_psi = float(np.sum((e_safe - a_safe) * np.log(e_safe / a_safe)))
        value_js = float(jensenshannon(e, a))
        value_ks = float(ks_2samp(expected, actual).pvalue)
        if value_psi > 0.2 or value_js > 0.1 or value_ks < 0.05:
            flagged.add(name)
    return time.perf_counter() - started, sorted(flagged)


def concept_pipeline(base, base_target, comparison, comparison_target):
    from pellar_navlet.core.pipelines import IdentifyConceptDriftPipeline

    pair = datasets(base, base_target, comparison, comparison_target)
    started = time.perf_counter()
    pipe = IdentifyConceptDriftPipeline(datasets=pair)
    pipe.run()
    return time.perf_counter() - started, pipeline_flags(pipe)


def concept_reference(base, base_target, comparison, comparison_target, bins=10):
    started = time.perf_counter()
    flagged = set()
    for name in base.columns:
        pooled = np.concatenate([base[name].to_numpy(), comparison[name].to_numpy()])
        edges = np.unique(np.quantile(pooled, np.linspace(0, 1, bins + 1)))
        tables = []
        for frame, target in ((base, base_target), (comparison, comparison_target)):
            classes = pd.cut(frame[name], edges, include_lowest=True)
            tables.append(pd.crosstab(target, classes, normalize="columns"))
        first, second = tables[0].align(tables[1], fill_value=0.0)
        largest = {"emd": 0.0, "js": 0.0, "kl": 0.0}
        for column in first.columns:
            p, q = first[column].to_numpy(), second[column].to_numpy()
            largest["emd"] = max(largest["emd"], wasserstein_distance(p, q))
            largest["js"] = np.nanmax([largest["js"], jensenshannon(p, q)])
            largest["kl"] = np.nanmax([largest["kl"], entropy(p, q)])
        if max(largest.values()) > 0.2:
            flagged.add(name)
    return time.perf_counter() - started, sorted(flagged)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--columns", type=int, default=30)
    parser.add_argument("--concept-columns", type=int, default=10)
    arguments = parser.parse_args()

    base, comparison, planted = drift_frames(arguments.rows, arguments.columns)
    ours, our_flags = feature_pipeline(base, comparison)
    theirs, their_flags = feature_reference(base, comparison)
    print(f"feature drift, {arguments.rows} rows x {arguments.columns} columns, planted {planted}")
    print(f"  pipeline  {ours:8.2f} s  flags {our_flags}")
    print(f"  reference {theirs:8.2f} s  flags {their_flags}")
    print(f"  ratio (reference / pipeline) {theirs / ours:.2f}")
    del base, comparison

    (b, bt), (c, ct), planted = concept_frames(arguments.rows, arguments.concept_columns)
    ours, our_flags = concept_pipeline(b, bt, c, ct)
    theirs, their_flags = concept_reference(b, bt, c, ct)
    print(f"concept drift, {arguments.rows} rows x {arguments.concept_columns} columns, planted {planted}")
    print(f"  pipeline  {ours:8.2f} s  flags {our_flags}")
    print(f"  reference {theirs:8.2f} s  flags {their_flags}")
    print(f"  ratio (reference / pipeline) {theirs / ours:.2f}")


if __name__ == "__main__":
    main()
