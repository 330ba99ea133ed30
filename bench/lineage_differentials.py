"""Cost of comparing the four lineage chains of a model step by step (raw moments and mutual
information of every state, the requested differences, then the decisions), natively against
the same work written with pandas, SciPy, NumPy and scikit-learn.

Each chain holds three states (a loaded table, a cleaned one, a shifted one) of `--rows` rows
by `--features` numeric features and a target; the four chains share their ancestors, as the
training and validation chains of a real scan do. The reference reads every state's frame
for each pair it appears in and computes each pair's statistics afresh; the native analysis
reads each frame once per call and measures each state once.

"without mi" replaces `DataDifferential.calc_mi` (called through the class) by an empty
answer and leaves "mi" out of the metrics, so that neither side runs the k-nearest-neighbour
estimator; "with mi" runs everything, at its own (smaller) size, since both sides then spend
nearly all their time in scikit-learn's estimator.

    .venv/bin/python bench/lineage_differentials.py [--rows 1000000] [--features 50] [--repeat 1]
"""

import argparse
import math
import time

import numpy as np
import pandas as pd
from scipy import stats
from sklearn.feature_selection import mutual_info_regression

from pellar_navlet.engine.entities.scanner import DataStateFactory
from pellar_navlet.engine.rca.data_diff.chain_differential import ChainDifferential
from pellar_navlet.engine.rca.data_diff.data_differential import DataDifferential
from pellar_navlet.engine.rca.data_diff.detailed_comparison_logic import DetailedComparisonLogic

ALL = ["moments", "mi", "corr", "corr_det", "corr_avg", "cv", "target_corr"]


def states(rows, features, seed=0):
    rng = np.random.default_rng(seed)
    data = rng.normal(loc=3.0, size=(rows, features))
    loaded = pd.DataFrame(data, columns=[f"f{i}" for i in range(features)])
    loaded["target"] = loaded["f0"] * 2 + rng.normal(size=rows)
    loaded.iloc[rng.choice(rows, rows // 100, replace=False), 1] = np.nan
    cleaned = loaded.dropna()
    shifted = cleaned.assign(f2=cleaned["f2"] + 0.1)
    made = []
    for line, frame in enumerate([loaded, cleaned, shifted]):
        state = DataStateFactory.create_datastate(value=frame, line_no=line, names={f"s{line}"}, state_name=f"s{line}")
        if made:
            state.parent.add(made[-1])
        made.append(state)
    return [made[2], made[1], made[0]]


def reference_moments(df, target):
    numbers = df.select_dtypes(include="number").drop(columns=[target], errors="ignore")
    return pd.DataFrame({"mean": numbers.mean(), "var": numbers.var(), "skew": numbers.skew(),
                         "kurt": numbers.kurt() + 3.0})


def reference_mi(df, target, with_mi):
    if not with_mi or target not in df:
        return pd.Series(dtype=float, name="MI")
    kept = df.select_dtypes(include="number").dropna()
    features = kept.drop(columns=[target])
    return pd.Series(mutual_info_regression(features, kept[target], random_state=0), index=features.columns, name="MI")


def reference_pair(child, parent, metrics, with_mi, target="target"):
    raw = {"raw_child_metrics": {"moments": reference_moments(child, target), "mi": reference_mi(child, target, with_mi)},
           "raw_parent_metrics": {"moments": reference_moments(parent, target),
                                  "mi": reference_mi(parent, target, with_mi)}}
    diffs = {}
    for metric in metrics:
        if metric == "moments":
            diffs[metric] = reference_moments(child, target) - reference_moments(parent, target)
        elif metric == "mi":
            diffs[metric] = reference_mi(child, target, with_mi).sub(reference_mi(parent, target, with_mi), fill_value=0)
        elif metric in ("corr", "corr_det", "corr_avg"):
            c = child.select_dtypes(include="number").drop(columns=[target]).corr()
            p = parent.select_dtypes(include="number").drop(columns=[target]).corr()
            if metric == "corr":
                diffs[metric] = c - p
            elif metric == "corr_det":
                diffs[metric] = abs(np.linalg.det(c.to_numpy()) - np.linalg.det(p.to_numpy()))
            else:
                distance = np.abs((c - p).to_numpy())
                diffs[metric] = distance[~np.eye(len(c), dtype=bool)].mean()
        elif metric == "cv":
            rows = []
            for feature in sorted(set(child.columns) & set(parent.columns) - {target}):
                a, b = child[feature].dropna(), parent[feature].dropna()
                cv_a, cv_b = a.std() / a.mean(), b.std() / b.mean()
                z = (math.log(cv_a) - math.log(cv_b)) / math.sqrt(1 / (2 * (len(a) - 1)) + 1 / (2 * (len(b) - 1)))
                p_value = 2 * stats.norm.sf(abs(z))
                rows.append([feature, cv_b, cv_a, cv_a - cv_b, z, p_value, int(p_value < 0.1)])
            diffs[metric] = pd.DataFrame(rows, columns=["feature", "cv_parent", "cv_child", "cv_diff", "z_stat",
                                                        "p_value", "significant_10"])
        elif metric == "target_corr":
            rows = {}
            for feature in sorted(set(child.columns) & set(parent.columns) - {target}):
                c, p = child[[target, feature]].dropna(), parent[[target, feature]].dropna()
                rc, rp = c[target].corr(c[feature]), p[target].corr(p[feature])
                z = (np.arctanh(rc) - np.arctanh(rp)) / math.sqrt(1 / (len(c) - 3) + 1 / (len(p) - 3))
                rows[feature] = [rc, rp, np.arctanh(rc) - np.arctanh(rp), z, 2 * stats.norm.sf(abs(z)), len(c), len(p)]
            diffs[metric] = pd.DataFrame.from_dict(rows, orient="index", columns=[
                "child_corr", "parent_corr", "z_diff", "z_stat", "p_value", "n_child", "n_parent"])
    raw["diffs"] = diffs
    return raw


def reference_significance(child, parent, target="target"):
    rows = []
    for feature in sorted(set(child.columns) & set(parent.columns) - {target}):
        a, b = child[feature].dropna().to_numpy(), parent[feature].dropna().to_numpy()
        rows.append([feature, stats.ttest_ind(a, b, equal_var=False).pvalue, stats.bartlett(a, b).pvalue,
                     stats.skew(a, bias=False), stats.kurtosis(a, bias=False)])
    return pd.DataFrame(rows)


def reference_run(chains, metrics, with_mi):
    results = {}
    for name, chain in chains.items():
        steps = {}
        for i in range(len(chain) - 1):
            steps[i] = reference_pair(chain[i].dataframe, chain[i + 1].dataframe, metrics, with_mi)
            reference_significance(chain[i].value, chain[i + 1].value)
        results[name] = steps
    return results


def native_run(chains, metrics):
    raw = ChainDifferential(*chains.values()).run_full_chain_analysis(metrics=metrics)
    return DetailedComparisonLogic(raw).make_decisions()


def best_of(run, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def case(label, rows, features, metrics, with_mi, repeat):
    made = states(rows, features)
    chains = {name: made for name in ["validation_dataset_chain", "validation_labs_chain", "training_dataset_chain",
                                      "training_labs_chain"]}
    native = best_of(lambda: native_run(chains, metrics), repeat)
    reference = best_of(lambda: reference_run(chains, metrics, with_mi), repeat)
    print(f"{label}, {rows} rows x {features} features, 4 chains of 3 states: native {native:.2f}s, "
          f"pandas/SciPy/NumPy{'/scikit-learn' if with_mi else ''} {reference:.2f}s; ratio {reference / native:.2f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--features", type=int, default=50)
    parser.add_argument("--mi-rows", type=int, default=5_000)
    parser.add_argument("--mi-features", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    original = DataDifferential.calc_mi
    DataDifferential.calc_mi = staticmethod(lambda df, label_col="target", discrete_features="auto":
                                            pd.Series(dtype=float, name="MI"))
    try:
        case("without mi", args.rows, args.features, [m for m in ALL if m != "mi"], False, args.repeat)
    finally:
        DataDifferential.calc_mi = original
    case("with mi", args.mi_rows, args.mi_features, ALL, True, args.repeat)


if __name__ == "__main__":
    main()
