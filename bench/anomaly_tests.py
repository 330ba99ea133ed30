"""The anomaly tests against the pandas, scipy and scikit-learn code a user would otherwise write.

Three figures, each a time ratio (reference seconds / native seconds) from one run:
- the nine univariate tests on ROWS x COLUMNS (float columns with missing cells, one date and one
  object column), each against a pandas/scipy loop over the same columns that builds the same
  records; Z-Score (with its two per-row lists) reported on its own;
- IsolationForestTest and IsolationForestFeatureDetector against scikit-learn's IsolationForest
  (fit, predict, decision_function) plus the pandas records, both with the same random stream;
- CorrelationTest (Spearman) on CORR_ROWS x CORR_COLUMNS against scipy's spearmanr pair by pair.
  With --reference-pairs the reference times that many pairs and is scaled to all pairs.

    .venv/bin/python bench/anomaly_tests.py [--rows 1000000] [--columns 20] [--corr-rows 100000]
        [--corr-columns 200] [--reference-pairs 0] [--forest-rows 100000]
"""

import argparse
import time

import numpy as np
import pandas as pd
from scipy import stats
from sklearn.ensemble import IsolationForest

from pellar_navlet.engine.anomaly_detection.detectors import (
    CorrelationTest,
    DateRangeTest,
    DominantTypeTest,
    IQRTest,
    IsolationForestFeatureDetector,
    IsolationForestTest,
    MADTest,
    MedianMADTest,
    PositiveValueTest,
    TypeCheckTest,
    ZScoreTest,
)
from pellar_navlet.engine.anomaly_detection.detectors.univariate_tests import MissingValuesTest


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def numeric(frame):
    return [c for c in frame.columns if pd.api.types.is_numeric_dtype(frame[c])]


def outliers(frame, series, mask):
    return {"outlier_indices": frame.index[mask].tolist(), "outlier_values": series[mask].tolist(),
            "outlier_count": int(mask.sum())}


def ref_zscore(frame):
    out = {}
    for column in numeric(frame):
        s = frame[column]
        mean, std = s.mean(), s.std()
        z = (s - mean) / std
        p = 2 * (1 - stats.norm.cdf(np.abs(z)))
        out[column] = {"test": "Z-Score", "mean": mean, "std": std, "threshold": 3.0, "lower_bound": mean - 3 * std,
                       "upper_bound": mean + 3 * std, **outliers(frame, s, z.abs() > 3.0), "z_scores": z.tolist(),
                       "p_values": p.tolist()}
    return out


def ref_iqr(frame):
    out = {}
    for column in numeric(frame):
        s = frame[column]
        q1, q3 = s.quantile(0.25), s.quantile(0.75)
        lower, upper = q1 - 1.5 * (q3 - q1), q3 + 1.5 * (q3 - q1)
        out[column] = {"test": "IQR Test", "q1": q1, "q3": q3, "iqr": q3 - q1, "lower_bound": lower, "upper_bound": upper,
                       **outliers(frame, s, (s < lower) | (s > upper))}
    return out


def ref_mad(frame):
    out = {}
    for column in numeric(frame):
        s = frame[column]
        median = s.median()
        mad = stats.median_abs_deviation(s, nan_policy="omit")
        lower, upper = median - 3 * mad, median + 3 * mad
        out[column] = {"test": "MAD Test", "median": median, "mad": mad, "lower_bound": lower, "upper_bound": upper,
                       **outliers(frame, s, (s < lower) | (s > upper))}
    return out


def ref_median_mad(frame):
    out = {}
    for column in numeric(frame):
        s = frame[column]
        median = s.median()
        mad = stats.median_abs_deviation(s, scale="normal", nan_policy="omit")
        out[column] = {"test": "Median MAD", "test_type": "regularity", "median": median, "mad": mad,
                       "pattern_detected": True, "lower_bound": median - mad, "upper_bound": median + mad,
                       "occurence": 1.0}
    return out


def ref_positive(frame):
    out = {}
    for column in numeric(frame):
        share = (frame[column] > 0).sum() / len(frame)
        out[column] = {"percentage_positive": share, "pattern_detected": share >= 0.95}
    return out


def ref_missing(frame):
    return {c: {"missing_count": int(frame[c].isnull().sum()), "total_count": len(frame)} for c in frame.columns}


def ref_dominant(frame):
    out = {}
    for column in frame.columns:
        counts = frame[column].dropna().apply(type).value_counts()
        out[column] = {"dominant_type": counts.index[0].__name__, "dominant_type_count": int(counts.iloc[0])}
    return out


def ref_date(frame):
    out = {}
    for column in frame.columns:
        s = frame[column]
        if not pd.api.types.is_datetime64_any_dtype(s):
            continue
        median = pd.Timestamp(s.median())
        lower, upper = median - pd.Timedelta(days=10950), median + pd.Timedelta(days=10950)
        out[column] = {"median_date": median, "lower_bound": lower, "upper_bound": upper,
                       **outliers(frame, s, (s < lower) | (s > upper))}
    return out


def ref_type_check(frame):
    out = {}
    for column in frame.columns:
        s = frame[column]
        if s.dtype != object and not isinstance(s.dtype, pd.CategoricalDtype):
            continue
        types = s.dropna().apply(type)
        out[column] = {"primary_type": types.mode()[0].__name__, "unique_types": [t.__name__ for t in types.unique()],
                       "mixed_percentage": (types != types.iloc[0]).mean(),
                       "inferred_type": pd.api.types.infer_dtype(s, skipna=True)}
    return out


def univariate_frame(rows, columns, seed=0):
    rng = np.random.default_rng(seed)
    data = {f"x{k}": rng.normal(size=rows) for k in range(columns - 2)}
    frame = pd.DataFrame(data)
    frame.iloc[rng.integers(0, rows, rows // 100), 0] = np.nan
    frame["when"] = pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 20000, rows), unit="D")
    frame["label"] = rng.choice(np.array(["a", "b", 1], dtype=object), rows)
    return frame


def bench_univariate(rows, columns):
    frame = univariate_frame(rows, columns)
    cases = [
        ("ZScoreTest", ZScoreTest(), ref_zscore), ("IQRTest", IQRTest(), ref_iqr), ("MADTest", MADTest(), ref_mad),
        ("MedianMADTest", MedianMADTest(), ref_median_mad), ("PositiveValueTest", PositiveValueTest(), ref_positive),
        ("MissingValuesTest", MissingValuesTest(), ref_missing), ("DominantTypeTest", DominantTypeTest(), ref_dominant),
        ("DateRangeTest", DateRangeTest(), ref_date), ("TypeCheckTest", TypeCheckTest(), ref_type_check),
    ]
    print(f"univariate tests on {rows:,} rows x {columns} columns")
    total_native = total_reference = 0.0
    for name, test, reference in cases:
        native, _ = timed(lambda: test.run_test(frame))
        ref, _ = timed(lambda: reference(frame))
        print(f"  {name:18s} native {native:8.3f} s   pandas/scipy {ref:8.3f} s   ratio {ref / native:7.1f}x")
        if name != "ZScoreTest":
            total_native += native
            total_reference += ref
    print(f"  {'other eight':18s} native {total_native:8.3f} s   pandas/scipy {total_reference:8.3f} s   "
          f"ratio {total_reference / total_native:7.1f}x")


def bench_forests(rows, columns):
    frame = univariate_frame(rows, columns).drop(columns=["when", "label"]).fillna(0.0)
    x = frame.to_numpy()

    def reference_test():
        forest = IsolationForest(n_estimators=100, contamination="auto").fit(x)
        labels = forest.predict(x)
        return {"outliers": frame.index[labels == -1].tolist(), "anomaly_scores": forest.decision_function(x).tolist()}

    def reference_detector():
        forest = IsolationForest(contamination=0.1).fit(frame)
        mask = forest.predict(frame) == -1
        indices = frame.index[mask].tolist()
        return {c: {"outlier_count": int(mask.sum()), "outlier_indices": indices,
                    "outlier_values": frame[c][mask].tolist()} for c in frame.columns}

    print(f"isolation forests on {rows:,} rows x {frame.shape[1]} columns")
    for name, native_run, reference in [
        ("IsolationForestTest", lambda: IsolationForestTest().run_test(frame), reference_test),
        ("IsolationForestFeatureDetector", lambda: IsolationForestFeatureDetector().run_test(frame), reference_detector),
    ]:
        np.random.seed(1)
        native, _ = timed(native_run)
        np.random.seed(1)
        ref, _ = timed(reference)
        print(f"  {name:30s} native {native:7.3f} s   scikit-learn {ref:7.3f} s   ratio {ref / native:5.2f}x")


def bench_correlation(rows, columns, reference_pairs):
    rng = np.random.default_rng(7)
    frame = pd.DataFrame(rng.normal(size=(rows, columns)), columns=[f"c{k}" for k in range(columns)])
    native, record = timed(lambda: CorrelationTest().run_test(frame))
    pairs = [(a, b) for i, a in enumerate(frame.columns) for b in frame.columns[i + 1:]]
    sample = pairs if reference_pairs <= 0 else pairs[:reference_pairs]

    def reference():
        return [{"columns": (a, b), "correlation_value": (v := stats.spearmanr(frame[a], frame[b])[0]),
                 "warning": abs(v) > 0.9} for a, b in sample]

    ref, expected = timed(reference)
    scaled = ref * len(pairs) / len(sample)
    got = {entry["columns"]: entry["correlation_value"] for entry in record["correlations"]}
    worst = max(abs(got[e["columns"]] - e["correlation_value"]) for e in expected)
    note = "" if len(sample) == len(pairs) else f" (scipy timed on {len(sample)} pairs, scaled to {len(pairs)})"
    print(f"CorrelationTest spearman on {rows:,} rows x {columns} columns{note}")
    print(f"  native {native:7.3f} s   scipy pair by pair {scaled:9.3f} s   ratio {scaled / native:7.1f}x   "
          f"largest difference {worst:.1e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--forest-rows", type=int, default=100_000)
    parser.add_argument("--corr-rows", type=int, default=100_000)
    parser.add_argument("--corr-columns", type=int, default=200)
    parser.add_argument("--reference-pairs", type=int, default=0)
    args = parser.parse_args()
    bench_univariate(args.rows, args.columns)
    bench_forests(args.forest_rows, args.columns)
    bench_correlation(args.corr_rows, args.corr_columns, args.reference_pairs)


if __name__ == "__main__":
    main()
