"""Small tables answered by a pandas dataset and a Spark dataset over the same rows: duplicate rows with missing
compared values and the duplicate-row scan's counts, the bias dataset's filter under conditions of the condition
language, the data-quality scans, the Spark histogram helpers against NumPy, the bucket of a value sitting on an
inner edge, and errors raised through a dataset built inline in the failing call. Each table holds the case and
the answer both backends give."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import BiasSparkDataset, SimpleSparkDataset

pytestmark = pytest.mark.spark

NAN = float("nan")


def simple_pair(spark, frame, continuous, categorical=(), target="y", ids=()):
    names = [c for c in frame.columns if c != target]
    kinds = dict(target_name=target, continuous_features=list(continuous), categorical_features=list(categorical),
                 id_features=list(ids))
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame[target], feature_names=names, **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **kinds)
    return on_pandas, on_spark


def values_of(pairs, columns):
    """The reported rows as sortable tuples, a missing value written None."""
    rows = [tuple(None if pd.isna(row[c]) else row[c] for c in columns) for _, row in pairs]
    return sorted(rows, key=repr)


# --- duplicate rows: a row missing a compared value is in no group

DUPLICATE_CASES = [
    # (case, rows of (a, b, y), subset, rows reported on both backends)
    ("an exact pair", [(1.0, "x", 0), (1.0, "x", 0), (2.0, "y", 1)], None, [(1.0, "x", 0), (1.0, "x", 0)]),
    ("three alike, one apart", [(1.0, "x", 0)] * 3 + [(3.0, "x", 0)], None, [(1.0, "x", 0)] * 3),
    ("NaN in a compared number", [(NAN, "x", 0), (NAN, "x", 0), (2.0, "y", 1)], None, []),
    ("None in a compared text", [(1.0, None, 0), (1.0, None, 0)], None, []),
    ("a missing value outside the subset", [(1.0, None, 0), (1.0, "z", 1)], ("a",),
     [(1.0, None, 0), (1.0, "z", 1)]),
    ("a missing value inside the subset", [(NAN, "x", 0), (NAN, "x", 1), (5.0, "x", 0), (5.0, "x", 1)], ("a", "b"),
     [(5.0, "x", 0), (5.0, "x", 1)]),
]


@pytest.mark.parametrize("case, rows, subset, expected", DUPLICATE_CASES, ids=[c[0] for c in DUPLICATE_CASES])
def test_duplicate_rows_leave_out_rows_missing_a_compared_value(spark, case, rows, subset, expected):
    frame = pd.DataFrame(rows, columns=["a", "b", "y"])
    for dataset in simple_pair(spark, frame, ["a"], ["b"]):
        found = values_of(dataset.check_duplicate_row_violations(duplicate_features_subset=subset), ["a", "b", "y"])
        assert found == sorted(expected, key=repr), type(dataset).__name__


SCAN_CASES = [
    # (case, rows of (a, b, y), features compared, (group values..., duplicate_count) stored on both backends)
    ("every column compared", [(1.0, "x", 0)] * 3 + [(2.0, "y", 1)] * 2 + [(NAN, "z", 0)] * 2, None,
     [(1.0, "x", 0, 3), (2.0, "y", 1, 2)]),
    ("one feature compared", [(1.0, "x", 0), (1.0, "y", 1), (2.0, None, 0)], ["a"], [(1.0, 2)]),
]


@pytest.mark.parametrize("case, rows, features, expected", SCAN_CASES, ids=[c[0] for c in SCAN_CASES])
def test_the_duplicate_row_scan_counts_each_group_on_both_backends(spark, library_file, case, rows, features,
                                                                   expected):
    frame = pd.DataFrame(rows, columns=["a", "b", "y"])
    project = open_project("duplicates")
    for dataset in simple_pair(spark, frame, ["a"], ["b"]):
        snapshot = project.snapshots.create(name=f"{case}-{type(dataset).__name__}", dataset=dataset, model=None)
        _, issues, aggregates = snapshot.scan_duplicate_rows(features=features)
        assert sorted(issues["value"].tolist()) == sorted(row[-1] for row in expected), type(dataset).__name__
        assert aggregates["issues_found"].tolist() == [len(expected)]


def test_the_data_issues_scan_stores_the_same_duplicate_records_on_both_backends(spark, library_file):
    frame = pd.DataFrame({"a": [1.0, 1.0, NAN, NAN, 3.0, 3.0], "b": ["x", "x", "y", "y", None, None],
                          "y": [0, 0, 1, 1, 0, 0]})
    project = open_project("issues")
    found = {}
    for dataset in simple_pair(spark, frame, ["a"], ["b"]):
        snapshot = project.snapshots.create(name=type(dataset).__name__, dataset=dataset, model=None)
        _, _, aggregates = snapshot.scan_data_issues()
        found[type(dataset).__name__] = dict(zip(aggregates["name"], aggregates["issues_found"]))
    assert found["SimpleSparkDataset"] == found["SimplePandasDataset"]
    assert found["SimpleSparkDataset"]["duplicate_record"] == 2


# --- the bias dataset's filter reads a condition as the condition language does

BIAS_ROWS = pd.DataFrame({"x": [1.0, 2.0, NAN, 3.0, 0.5, 2.5], "cat": ["a", "b", None, "a", "c", "b"],
                          "sex": [0, 1, 0, 1, 0, 1], "y": [0, 1, 1, 0, 1, 0]})

FILTER_CASES = [
    # (condition, rows kept on both backends)
    ("`cat` != 'a'", 4),
    ("`cat` == 'a'", 2),
    ("`x` > 1.5", 3),
    ("`x` <= 1.5", 2),
    ("`x` != 2.0", 5),
    ("`x` > 1.5 and `cat` == 'b'", 2),
    ("`x` > 1.5 or `cat` == 'c'", 4),
]


@pytest.fixture(scope="module")
def bias_pair(spark):
    names = ["x", "cat"]
    on_pandas = BiasPandasDataset(x_train=BIAS_ROWS[names], y_train=BIAS_ROWS.y, protected_train=BIAS_ROWS.sex,
                                  col={"features_col": names, "cat_col": ["cat"], "cont_col": ["x"]},
                                  target_name="y", protected_name="sex")
    on_spark = BiasSparkDataset(training_data=spark.createDataFrame(BIAS_ROWS), feature_names=names + ["sex"],
                                categorical_features=["cat", "sex"], continuous_features=["x"], target_name="y",
                                protected_name="sex")
    return on_pandas, on_spark


@pytest.mark.parametrize("condition, kept", FILTER_CASES, ids=[c[0] for c in FILTER_CASES])
def test_the_bias_filter_keeps_the_rows_its_count_names(bias_pair, condition, kept):
    on_pandas, on_spark = bias_pair
    assert on_pandas.filter_count(condition) == kept
    assert on_spark.filter_count(condition) == kept
    assert on_spark.filter(condition).number_of_samples == kept
    assert on_pandas.filter(condition).number_of_samples == kept


def test_the_bias_segment_data_and_prediction_rows_are_remembered(spark, bias_pair):
    _, on_spark = bias_pair
    for segment in (DatasetSegment.ALL, DatasetSegment.TRAINING):
        first = on_spark.get_segment_data("x", segment, "`cat` == 'a'")
        assert on_spark.get_segment_data("x", segment, "`cat` == 'a'") is first
    rows = spark.createDataFrame(BIAS_ROWS.assign(p=[0, 1, 0, 1, 1, 1]))
    on_spark.cache_predictions(rows, "p", "")
    cache = on_spark.get_predictions_cache()
    first = cache.get_data("`x` > 1.5")
    assert cache.get_data("`x` > 1.5") is first and first.count() == 3
    # New predictions refill the same cache; a condition seen before answers the new rows.
    on_spark.cache_predictions(rows.filter("sex = 1 or cat = 'c'"), "p", "")
    assert on_spark.get_predictions_cache() is cache
    again = cache.get_data("`x` > 1.5")
    assert again is not first and cache.get_data("`x` > 1.5") is again and again.count() == 3
    assert cache.get_data("`x` <= 1.5").count() == 1


# --- the data-quality scans on a Spark dataset

QUALITY_ROWS = pd.DataFrame({"a": [0.0, 1.0, NAN, 2.0, 0.0, 40.0, 1.5, 1.0], "b": [1, 0, 3, 4, 5, 6, 7, 0],
                             "c": ["u", None, "v", "u", "w", None, "u", "v"], "flag": [True, False] * 4,
                             "y": [0.5, 0.0, 1.0, NAN, 2.0, 3.0, 1.0, 0.0]})

QUALITY_SCANS = [
    # (scan, options)
    ("scan_missing_data", dict(threshold=0.1)),
    ("scan_sparsity", dict(threshold=0.1)),
    ("scan_outliers", dict(threshold=2.0)),
    ("scan_outliers", dict(threshold=2.0, features=["a"])),
]


@pytest.mark.parametrize("scan, options", QUALITY_SCANS, ids=[f"{s}-{sorted(o)}" for s, o in QUALITY_SCANS])
def test_the_data_quality_scans_store_the_same_issues_on_both_backends(spark, library_file, scan, options):
    project = open_project("quality")
    found = {}
    for dataset in simple_pair(spark, QUALITY_ROWS, ["a", "b"], ["c", "flag"]):
        snapshot = project.snapshots.create(name=f"{scan}-{type(dataset).__name__}", dataset=dataset, model=None)
        _, issues, aggregates = getattr(snapshot, scan)(**options)
        found[type(dataset).__name__] = (
            sorted((row.feature, round(float(row.measure_value), 12)) for row in issues.itertuples()),
            aggregates[["total_issues_tested", "issues_found"]].values.tolist())
    assert found["SimpleSparkDataset"] == found["SimplePandasDataset"] and found["SimpleSparkDataset"][0]


# --- the histogram helpers of spark.calculation_handlers

HISTOGRAM_CASES = [
    # (values, max_val, min_val, bins)
    ([0.0, 5.0, 10.0], 10.0, 0.0, 2),
    ([0.0, 0.1, 0.2, 0.30000000000000004, 0.3, 0.7, 1.0], 1.0, 0.0, 10),
    ([1.0, 2.0, NAN, None, -1.0, 11.0, 3.5], 10.0, 1.0, 3),
    ([], 4.0, 0.0, 4),
    ([2.5, 2.5, 2.5], 2.5, 2.5, 3),
]


@pytest.mark.parametrize("values, max_val, min_val, bins", HISTOGRAM_CASES)
def test_compute_numeric_histogram_counts_as_numpy_does(spark, values, max_val, min_val, bins):
    from pellar_navlet.spark.calculation_handlers import computeNumericHistogram

    frame = spark.createDataFrame([(v,) for v in values], "v double")
    edges, counts = computeNumericHistogram(df=frame, value_col="v", max_val=max_val, min_val=min_val, bins=bins)
    step = (max_val - min_val) / bins
    assert edges == [min_val + i * step for i in range(bins)] + [max_val] and len(counts) == bins
    present = np.array([v for v in values if v is not None and not math.isnan(v)], dtype=float)
    if min_val == max_val:
        expected = [0] * (bins - 1) + [int((present == max_val).sum())]
    else:
        expected = np.histogram(present[(present >= min_val) & (present <= max_val)], bins=edges)[0].tolist()
    assert counts == expected


def test_compute_numeric_histogram_refuses_what_makes_no_bucket(spark):
    from pellar_navlet.spark.calculation_handlers import computeNumericHistogram

    frame = spark.createDataFrame([(1.0,)], "v double")
    with pytest.raises(ValueError, match="^A histogram needs at least one bucket.$"):
        computeNumericHistogram(frame, "v", 1.0, 0.0, 0)
    with pytest.raises(ValueError, match="^The histogram's max_val must be a finite number, not nan.$"):
        computeNumericHistogram(frame, "v", NAN, 0.0, 2)


@pytest.mark.parametrize("positions, low, high, expected", [
    ([0.0, 25.0, 50.0, 75.0, 100.0], 2.0, 6.0, [2.0, 3.0, 4.0, 5.0, 6.0]),
    ([10.0, 20.0, 40.0], -1.0, 1.0, [-1.0, -1.0 + 10 * (2 / 30), 1.0]),
])
def test_scale_range_rescales_in_place(positions, low, high, expected):
    from pellar_navlet.spark.calculation_handlers import scale_range

    array = np.array(positions)
    answer = scale_range(array, low, high)
    assert answer == pytest.approx(expected, abs=1e-12) and array.tolist() == answer
    assert all(math.isnan(v) for v in scale_range(np.array([3.0, 3.0]), 0.0, 1.0))


@pytest.mark.parametrize("values", [[1, 1, 2], [4.0, None, 1.0, 1.0, 2.0, NAN], [7]])
def test_get_cdf_is_the_empirical_distribution_of_the_present_values(spark, values):
    from pellar_navlet.spark.calculation_handlers import get_cdf

    kind = "long" if all(isinstance(v, int) for v in values) else "double"
    frame = spark.createDataFrame([(v,) for v in values], f"v {kind}")
    answer = {row["v"]: row["F"] for row in get_cdf(frame, "F").collect()}
    present = pd.Series([v for v in values if v is not None and v == v], dtype=float)
    expected = {v: float((present <= v).mean()) for v in present.unique()}
    assert answer == pytest.approx(expected)


# --- one rule for a value on an inner edge

def test_a_value_on_an_inner_edge_opens_the_upper_bucket_on_both_backends(spark):
    from pellar_navlet.core.measures.drift_measures import jensen_shannon, psi

    edges = [0.0, 0.1, 0.2, 0.30000000000000004, 0.4]
    base = pd.DataFrame({"v": [0.0, 0.1, 0.1, 0.2, 0.30000000000000004, 0.4, 0.05]})
    comparison = pd.DataFrame({"v": [0.1, 0.2, 0.2, 0.2, 0.30000000000000004, 0.35, 0.4, 0.4]})
    expected = np.histogram(base.v, bins=edges)[0], np.histogram(comparison.v, bins=edges)[0]
    assert expected[0].tolist() == [2, 2, 1, 2] and expected[1].tolist() == [0, 1, 3, 4]
    for measure in (psi, jensen_shannon):
        on_pandas = measure(base.v, comparison.v, breakpoints=edges).value
        on_spark = measure(spark.createDataFrame(base), spark.createDataFrame(comparison), breakpoints=edges).value
        assert on_spark == on_pandas


# --- an error raised through a dataset built inline keeps its own type and text

def failing_calls(spark):
    frame = pd.DataFrame({"a": [1.0, 2.0], "y": [0, 1]})
    kinds = dict(feature_names=["a"], continuous_features=["a"], target_name="y")

    def spark_dataset():
        return SimpleSparkDataset(training_data=spark.createDataFrame(frame), **kinds)

    def pandas_dataset():
        return SimplePandasDataset(x_train=frame[["a"]], y_train=frame.y, **kinds)

    def bias_dataset():
        return BiasSparkDataset(training_data=spark.createDataFrame(frame.assign(s=[0, 1])),
                                feature_names=["a", "s"], continuous_features=["a", "s"], target_name="y",
                                protected_name="s")

    return [
        (pandas_dataset, lambda d: d.check_column_ordering_violations("zz", "a"), "Feature or target zz does not exist."),
        (spark_dataset, lambda d: d.check_column_ordering_violations("zz", "a"), "Feature or target zz does not exist."),
        (bias_dataset, lambda d: d.check_column_ordering_violations("zz", "a"), "Feature or target zz does not exist."),
        (pandas_dataset, lambda d: d.check_duplicate_row_violations(ids=["a"]), "a is not a valid id feature."),
        (spark_dataset, lambda d: d.check_duplicate_row_violations(ids=["a"]), "a is not a valid id feature."),
    ]


def test_an_error_through_an_inline_dataset_reaches_the_caller_unchanged(spark):
    import gc

    for make, call, message in failing_calls(spark):
        with pytest.raises(ValueError) as raised:
            call(make())
        assert str(raised.value) == message, make.__name__
        gc.collect()


def test_the_drift_scans_put_edge_values_in_the_same_buckets(spark, library_file, monkeypatch):
    """Values rounded to 2 decimals on edges 0.1 apart: with the same breakpoints (the Spark datasets' Scott
    width uses the sample deviation, the pandas ones' the population deviation), both scans give the same
    psi and Jensen-Shannon values."""
    import pellar_navlet.core.datasets.utils as dataset_utils

    rng = np.random.default_rng(3)
    frames = [pd.DataFrame({"v": np.round(rng.uniform(0.0, 1.0, 750) + shift, 1)}) for shift in (0.0, 0.2)]
    for frame in frames:
        frame["y"] = (frame.v > 0.5).astype("int64")
    edges = [round(0.1 * i, 1) for i in range(13)]
    monkeypatch.setattr(dataset_utils, "calculate_histogram_bin_breakpoints", lambda **_: edges)
    project = open_project("edges")
    found = {}
    for kind, pick in (("pandas", 0), ("spark", 1)):
        base, comparison = (simple_pair(spark, frame, ["v"])[pick] for frame in frames)
        snapshot = project.snapshots.create(name=kind, dataset=base, comparison_dataset=comparison, model=None)
        _, issues, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"])
        found[kind] = sorted(issues["measure_value"].tolist())
    assert found["spark"] == found["pandas"] and len(found["spark"]) == 2
