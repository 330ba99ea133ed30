"""Small tables answered by a pandas dataset and a Spark dataset over the same rows: duplicate rows with missing
compared values and the duplicate-row scan's counts, the bias dataset's filter under conditions of the condition
language, the data-quality scans, the Spark histogram helpers against NumPy, the bucket of a value sitting on an
inner edge, a drift scan of a column holding an infinity, and errors raised through a dataset built inline in the
failing call. Each table holds the case and the answer both backends give."""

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
    ("`cat` != 'a'", 3),  # a missing value satisfies no comparison, "!=" neither
    ("`cat` == 'a'", 2),
    ("`x` > 1.5", 3),
    ("`x` <= 1.5", 2),
    ("`x` != 2.0", 4),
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
    pairs = [simple_pair(spark, frame, ["v"]) for frame in frames]
    for kind, pick in (("pandas", 0), ("spark", 1)):
        base, comparison = (pair[pick] for pair in pairs)
        snapshot = project.snapshots.create(name=kind, dataset=base, comparison_dataset=comparison, model=None)
        _, issues, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"])
        found[kind] = sorted(issues["measure_value"].tolist())
    assert found["spark"] == found["pandas"] and len(found["spark"]) == 2


# --- every scan of the README's table on the same rows as pandas and as Spark datasets

def road_rows(rows, seed, shift):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50.0 + shift, 10.0, rows), "age": rng.normal(40.0, 8.0, rows),
                          "region": rng.choice(["north", "south", "east"], rows), "gender": rng.integers(0, 2, rows)})
    frame["approved"] = (frame.income + rng.normal(0, 5, rows) > 52).astype("int64")
    # Stored predictions that approve gender 1 by income and seldom approve gender 0.
    frame["predicted"] = np.where(frame.gender == 1, (frame.income > 52).astype("int64"),
                                  (rng.random(rows) < 0.15).astype("int64"))
    return frame


ROAD_BASE, ROAD_COMPARISON = road_rows(160, 11, 0.0), road_rows(140, 12, 9.0)
ROAD_BASE["region"] = ROAD_BASE["region"].astype(object)
ROAD_BASE.loc[::9, "region"] = None
ROAD_FEATURES = ["income", "age", "region"]


def road_dataset(spark, frame, backend, kind):
    """A dataset of the rows as training and validation split: "plain" (features and target), "model" (the
    numeric features only, for a model to predict) or "bias" (gender protected, stored predictions)."""
    if kind == "bias":
        roles = dict(target_name="approved", protected_name="gender", prediction_name="predicted")
        if backend == "pandas":
            parts = {}
            for split in ("train", "valid"):
                parts.update({f"x_{split}": frame[ROAD_FEATURES], f"y_{split}": frame.approved,
                              f"protected_{split}": frame.gender, f"prediction_{split}": frame.predicted})
            return BiasPandasDataset(col={"features_col": ROAD_FEATURES, "cat_col": ["region"],
                                          "cont_col": ["income", "age"]}, **parts, **roles)
        rows = spark.createDataFrame(frame[ROAD_FEATURES + ["gender", "approved", "predicted"]])
        return BiasSparkDataset(training_data=rows, validation_data=rows,
                                feature_names=ROAD_FEATURES + ["gender", "predicted"],
                                categorical_features=["region", "gender"],
                                continuous_features=["income", "age", "predicted"], **roles)
    names = ROAD_FEATURES if kind == "plain" else ["income", "age"]
    kinds = dict(target_name="approved", continuous_features=["income", "age"], feature_names=names,
                 categorical_features=["region"] if kind == "plain" else [])
    if backend == "pandas":
        return SimplePandasDataset(x_train=frame[names], y_train=frame.approved, x_valid=frame[names],
                                   y_valid=frame.approved, **kinds)
    rows = spark.createDataFrame(frame[names + ["approved"]])
    return SimpleSparkDataset(training_data=rows, validation_data=rows, **kinds)


def road_model():
    from sklearn.linear_model import LogisticRegression

    from pellar_navlet.core.models.model import Model

    # Trained on flipped labels: an accuracy well under its threshold.
    return Model(model_fitted=LogisticRegression().fit(ROAD_BASE[["income", "age"]], 1 - ROAD_BASE.approved))


def road_params():
    from pellar_navlet.core.biasparams import BiasParams

    return BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                      negative_outcome_label=0)


PANDAS_ONLY = "pandas-only"
SAME = "same"

ROAD_CASES = [
    # (operation, options, dataset kind, with a comparison, with a model, what the Spark snapshot answers)
    ("scan_accuracy_metrics", {}, "model", False, True, SAME),
    ("scan_bias_metrics", dict(thresholds=None), "bias", False, False, SAME),
    ("scan_drift_metrics", dict(drift_measures=["psi", "jensen_shannon"]), "plain", True, False, SAME),
    ("scan_target_drift_metrics", dict(drift_measures=["psi", "jensen_shannon"]), "plain", True, False, SAME),
    ("scan_concept_drift_metrics", {}, "plain", True, False, PANDAS_ONLY),
    ("scan_distribution_change", {}, "plain", True, False, PANDAS_ONLY),
    ("scan_categorical_data_metrics", {}, "plain", True, False, SAME),
    ("unknown_missing_categories_scan", {}, "plain", True, False, SAME),
    ("scan_mixed_datatypes", {}, "plain", False, False, PANDAS_ONLY),
    ("scan_missing_data", dict(threshold=0.0), "plain", False, False, SAME),
    ("scan_sparsity", dict(threshold=0.0), "plain", False, False, SAME),
    ("scan_outliers", dict(threshold=2.0), "plain", False, False, SAME),
    ("scan_duplicate_rows", {}, "plain", False, False, SAME),
    ("scan_target_leakage", {}, "plain", False, False, PANDAS_ONLY),
    ("scan_demographic_leakage", {}, "bias", False, False, PANDAS_ONLY),
    ("scan_leakage", {}, "bias", False, False, PANDAS_ONLY),
    ("scan_target_leakage_comparison", {}, "plain", True, False, PANDAS_ONLY),
    ("scan_bias_sources", {}, "bias", False, False, PANDAS_ONLY),
    ("scan_concept_drift_metrics_rca", {}, "plain", True, False, PANDAS_ONLY),
    ("scan_expectations", dict(json_suite=[{"expect_column_values_to_not_be_null": {"column": "age"}}]), "plain",
     False, False, PANDAS_ONLY),
    ("scan_data_changes", dict(snapshot="itself"), "plain", False, False, PANDAS_ONLY),
    ("scan_fingerprints", dict(other="itself"), "plain", False, False, PANDAS_ONLY),
]


# The scans the rows give findings to (the others answer a clean table alike).
FINDING = {"scan_accuracy_metrics", "scan_bias_metrics", "scan_drift_metrics", "scan_target_drift_metrics",
           "scan_missing_data", "scan_duplicate_rows"}


def issue_rows(issues):
    """The issues as sorted (name, feature, value rounded to 9 places) rows."""
    value = "metric_value" if "metric_value" in issues else "measure_value"
    rows = []
    for row in issues.itertuples():
        measured = getattr(row, value, None)
        shown = round(float(measured), 9) if isinstance(measured, (int, float)) and not pd.isna(measured) else None
        rows.append((row.name, row.feature, shown))
    return sorted(rows, key=repr)


@pytest.fixture(scope="module")
def road_datasets(spark):
    """The road's datasets by (rows, backend, kind), each Spark one built once for the module: a
    snapshot reads its datasets and changes none of them, so that the scans' cases share them (each
    case makes its own snapshots in a library of its own)."""
    built = {}

    def dataset(frame, backend, kind):
        if backend == "pandas":
            return road_dataset(spark, frame, backend, kind)
        key = (id(frame), kind)
        if key not in built:
            built[key] = road_dataset(spark, frame, backend, kind)
        return built[key]
    return dataset


@pytest.mark.parametrize("operation, options, kind, compared, modelled, answer", ROAD_CASES,
                         ids=[c[0] for c in ROAD_CASES])
def test_each_scan_answers_as_on_pandas_or_refuses_before_it_is_stored(spark, library_file, road_datasets, operation,
                                                                     options, kind, compared, modelled, answer):
    import pellar_navlet.spark.models  # noqa: F401  (the Spark predictions, as the README says to import)

    project = open_project("road")
    snapshots = {}
    for backend in ("pandas", "spark"):
        snapshots[backend] = project.snapshots.create(
            name=f"{operation}-{backend}", dataset=road_datasets(ROAD_BASE, backend, kind),
            comparison_dataset=road_datasets(ROAD_COMPARISON, backend, kind) if compared else None,
            model=road_model() if modelled else None, bias_params=road_params() if kind == "bias" else None)
    if answer == PANDAS_ONLY:
        options = {key: snapshots["spark"] if value == "itself" else value for key, value in options.items()}
        with pytest.raises(NotImplementedError) as refused:
            getattr(snapshots["spark"], operation)(**options)
        said = str(refused.value)
        assert said.startswith(operation if operation != "scan_target_leakage_comparison" else "scan_target_leakage")
        assert "runs on pandas datasets only" in said or said.endswith("not implemented for DataBackend.SPARK backend.")
        assert snapshots["spark"].get_all_scans() == []
        return
    _, pandas_issues, pandas_aggregates = getattr(snapshots["pandas"], operation)(**options)
    _, spark_issues, spark_aggregates = getattr(snapshots["spark"], operation)(**options)
    assert [s.status.name for s in snapshots["spark"].get_all_scans()] == ["COMPLETED"]
    if operation in ("scan_drift_metrics", "scan_target_drift_metrics"):
        # The documented tolerance: the bin width of each backend's own deviation.
        assert [r[:2] for r in issue_rows(spark_issues)] == [r[:2] for r in issue_rows(pandas_issues)]
        for got, expected in zip(issue_rows(spark_issues), issue_rows(pandas_issues)):
            assert got[2] == pytest.approx(expected[2], abs=0.01), got
    else:
        assert issue_rows(spark_issues) == issue_rows(pandas_issues)
    assert spark_aggregates["issues_found"].tolist() == pandas_aggregates["issues_found"].tolist()
    if operation in FINDING:
        assert len(pandas_issues) > 0, "the rows hold what the scan finds"


def test_a_model_scan_of_spark_rows_names_the_import_that_predicts_them(spark, library_file, monkeypatch):
    import pellar_navlet.spark.models  # noqa: F401
    from pellar_navlet.core import calculation_handlers

    registry = calculation_handlers.GENERIC_CALCULATION_HANDLERS
    monkeypatch.setitem(registry, "predictions", {})
    snapshot = open_project("road-models").snapshots.create(
        name="accuracy", dataset=road_dataset(spark, ROAD_BASE, "spark", "model"), model=road_model())
    with pytest.raises(ValueError, match=r"^scan_accuracy_metrics needs the model's predictions of Spark rows, which "
                                         r"the Spark predictions handler makes: `import pellar_navlet\.spark\.models` "
                                         r"registers it"):
        snapshot.scan_accuracy_metrics()
    assert snapshot.get_all_scans() == []


@pytest.mark.parametrize("measures", [["psi", "jensen_shannon"], None], ids=["binned", "default"])
def test_a_numeric_feature_without_values_on_one_side_drifts_as_on_pandas(spark, library_file, measures):
    base = ROAD_BASE.copy()
    comparison = ROAD_COMPARISON.copy()
    comparison["age"] = np.nan
    project = open_project("road-empty-side")
    found = {}
    for backend in ("pandas", "spark"):
        rows = {}
        for side, frame in (("base", base), ("comparison", comparison)):
            if backend == "pandas":
                rows[side] = road_dataset(spark, frame, backend, "plain")
            else:
                schema = "income double, age double, region string, approved long"
                data = spark.createDataFrame(frame[ROAD_FEATURES + ["approved"]].astype(object).where(
                    frame[ROAD_FEATURES + ["approved"]].notna(), None).values.tolist(), schema)
                rows[side] = SimpleSparkDataset(training_data=data, validation_data=data, target_name="approved",
                                                feature_names=ROAD_FEATURES, categorical_features=["region"],
                                                continuous_features=["income", "age"])
        snapshot = project.snapshots.create(name=f"empty-side-{backend}-{measures}", dataset=rows["base"],
                                            comparison_dataset=rows["comparison"], model=None)
        _, issues, aggregates = snapshot.scan_drift_metrics(drift_measures=measures)
        found[backend] = ([r[:2] for r in issue_rows(issues)], aggregates["total_issues_tested"].tolist())
    assert found["spark"] == found["pandas"]
    assert any(feature == "income" for _, feature in found["spark"][0])


PROFILE_CASES = [
    # (values of the column, kind, (minimum, maximum) on both backends)
    ([1.0, 2.0, None], "continuous", (1.0, 2.0)),
    ([1.0, NAN, 3.0], "continuous", (1.0, 3.0)),
]


@pytest.mark.parametrize("values, kind, bounds", PROFILE_CASES, ids=["a null", "a NaN"])
def test_the_profile_bounds_leave_missing_values_out_on_both_backends(spark, values, kind, bounds):
    from pellar_navlet.core.datasets.dataprofile import FeatureType

    frame = pd.DataFrame({"v": [np.nan if v is None else v for v in values], "y": [0, 1, 0]})
    on_pandas, on_spark = simple_pair(spark, frame, ["v"])
    for dataset in (on_pandas, on_spark):
        profile = next(p for p in dataset.generate_data_profile().feature_profiles if p.feature == "v")
        assert (profile.minimum, profile.maximum) == bounds, type(dataset).__name__
    column = spark.createDataFrame([(v,) for v in values], "v double")
    with pytest.raises(ValueError, match="^The feature data profile must have a non-empty feature name$"):
        on_spark.get_feature_profile("  ", column, FeatureType.Continuous)


METRIC_DIFF_CASES = [
    # (rows of (prediction, group), privileged minus unprivileged demographic parity on both backends)
    ([(1, "m"), (1, "m"), (0, "f"), (0, "f")], 1.0),
    ([(1, "m"), (0, "m"), (0, "f"), (0, "f")], 0.5),
    ([(0, "m"), (0, "m"), (1, "f"), (0, "f")], -0.5),
]


@pytest.mark.parametrize("rows, gap", METRIC_DIFF_CASES, ids=["unprivileged rate 0", "half", "negative"])
def test_the_group_difference_is_plain_on_both_backends(spark, rows, gap):
    from pellar_navlet.core.metrics.bias import demographic_parity
    from pellar_navlet.core.metrics.metrics import metric_diff

    frame = pd.DataFrame(rows, columns=["p", "s"]).assign(y=1)
    groups = dict(privileged="m", unprivileged="f", positive_outcome_label=1, negative_outcome_label=0)
    on_pandas = metric_diff(demographic_parity, pred=frame.p, label=frame.y, protected=frame.s, **groups)
    on_spark = metric_diff(demographic_parity, pred="p", label="y", protected="s", data=spark.createDataFrame(frame),
                           **groups)
    assert on_pandas == on_spark == {"demographic_parity": gap}


HISTOGRAM_OF_WHOLE_NUMBERS = [
    # (values of a column, the Spark dataset's histogram: one bucket a distinct whole number, labelled by it)
    ([0] * 3 + [1] * 2 + [5] * 4, (["0", "1", "5"], [3, 2, 4])),
    ([3] * 4, (["3"], [4])),
    ([None] * 3, ([], [])),
]


@pytest.mark.parametrize("values, answer", HISTOGRAM_OF_WHOLE_NUMBERS, ids=["gaps", "one value", "no value"])
def test_a_spark_histogram_of_whole_numbers_counts_each_value(spark, values, answer):
    rows = spark.createDataFrame([(v, i % 2) for i, v in enumerate(values)], "v long, y long")
    dataset = SimpleSparkDataset(training_data=rows, feature_names=["v"], continuous_features=["v"], target_name="y")
    labels, counts = dataset.histogram("v")
    assert (list(labels), [int(c) for c in counts]) == answer


CHARTS_OF_FRACTIONS = [
    # (case, values of a column, bins): the chart of both backends, labels and counts alike
    ("values on the inner edges", [float(v) for v in range(16)] + [0.5, 7.0, 15.0], 15),
    ("values on the inner edges, four bins", [1.0, 2.5, 3.0, NAN, 2.0, 1.5], 4),
    ("one value", [2.5, 2.5, 2.5], 15),
    ("negative values", [-3.25, -1.0, -0.5, 0.0, 0.25, -3.25], 3),
]


@pytest.mark.parametrize("case, values, bins", CHARTS_OF_FRACTIONS, ids=[c[0] for c in CHARTS_OF_FRACTIONS])
def test_a_chart_of_fractions_has_the_pandas_charts_bins(spark, case, values, bins):
    # The pandas chart's bins: (e_i, e_i+1], the first closed below, each labelled by its left edge.
    frame = pd.DataFrame({"x": values, "y": np.arange(len(values)) % 2})
    on_pandas, on_spark = (dataset.histogram("x", bins) for dataset in simple_pair(spark, frame, ["x"]))
    assert (list(on_spark[0]), [int(c) for c in on_spark[1]]) == (list(on_pandas[0]), [int(c) for c in on_pandas[1]])
    assert sum(on_spark[1]) == sum(1 for v in values if v == v)


# --- a drift scan of a column holding an infinity: the bins of its finite values on both backends

INF = math.inf
INFINITE_ROWS = 1000
INFINITE_CASES = [
    # (case, cells planted in the base, in the comparison as (row, value), the comparison's shift in deviations)
    ("+inf on both sides, shifted", [(5, INF)], [(11, INF)], 1.5),
    ("both infinities, shifted", [(5, INF), (6, -INF)], [(11, -INF)], 1.5),
    ("both infinities, clean", [(5, INF), (6, -INF)], [(11, -INF)], 0.0),
]


def infinite_pairs(spark, base_cells, comparison_cells, shift):
    """The base's and the comparison's (pandas, Spark) datasets of one normal column with the cells planted."""
    rng = np.random.default_rng(41)
    sides = [rng.normal(0.0, 1.0, INFINITE_ROWS), rng.normal(shift, 1.0, INFINITE_ROWS)]
    sides[1][3] = NAN
    for side, cells in zip(sides, (base_cells, comparison_cells)):
        for row, value in cells:
            side[row] = value
    return [simple_pair(spark, pd.DataFrame({"x": side, "y": np.arange(INFINITE_ROWS) % 2}), ["x"]) for side in sides]


@pytest.mark.parametrize("case, base_cells, comparison_cells, shift", INFINITE_CASES, ids=[c[0] for c in INFINITE_CASES])
def test_a_column_holding_an_infinity_drifts_on_spark_as_on_pandas(spark, library_file, case, base_cells,
                                                                   comparison_cells, shift):
    (base_pandas, base_spark), (comparison_pandas, comparison_spark) = infinite_pairs(spark, base_cells,
                                                                                      comparison_cells, shift)
    project = open_project("infinite cells")
    found = {}
    for backend, base, comparison in (("pandas", base_pandas, comparison_pandas),
                                      ("spark", base_spark, comparison_spark)):
        snapshot = project.snapshots.create(name=backend, dataset=base, comparison_dataset=comparison, model=None)
        _, issues, _ = snapshot.scan_drift_metrics()
        assert set(issues["feature"]) <= {"x"}
        found[backend] = dict(zip(issues["measure"], issues["measure_value"]))
    expected = {"psi", "jensen_shannon", "kolmogorov_smirnov"} if shift else set()
    assert set(found["spark"]) == set(found["pandas"]) == expected
    for measure in expected - {"kolmogorov_smirnov"}:
        assert found["spark"][measure] == pytest.approx(found["pandas"][measure], rel=1e-9)


GIVEN_EDGES_BESIDE_INFINITIES = [
    # (case, the breakpoints the scan bins on, measures): the infinities count in an outer bin only where no
    # finite value of either side lies beyond its edge; with the Kolmogorov-Smirnov test the shares come from
    # its first pass
    ("edges within the finite values", [-1.0, 0.0, 1.0], ["psi", "jensen_shannon"]),
    ("edges within the finite values, with the test", [-1.0, 0.0, 1.0], None),
    ("edges beyond the finite values below only", [-8.0, 0.0, 1.0], None),
    ("edges beyond every finite value", [-8.0, 0.0, 9.0], ["psi", "jensen_shannon"]),
]


@pytest.mark.parametrize("case, edges, measures", GIVEN_EDGES_BESIDE_INFINITIES,
                         ids=[c[0] for c in GIVEN_EDGES_BESIDE_INFINITIES])
def test_given_breakpoints_bin_a_column_holding_an_infinity_on_spark_as_on_pandas(spark, library_file, monkeypatch,
                                                                                  case, edges, measures):
    import pellar_navlet.core.datasets.utils as dataset_utils

    monkeypatch.setattr(dataset_utils, "calculate_histogram_bin_breakpoints", lambda **_: edges)
    (base_pandas, base_spark), (comparison_pandas, comparison_spark) = infinite_pairs(
        spark, [(5, INF), (6, -INF)], [(11, INF), (12, INF)], 1.5)
    project = open_project("given edges")
    found = {}
    for backend, base, comparison in (("pandas", base_pandas, comparison_pandas),
                                      ("spark", base_spark, comparison_spark)):
        snapshot = project.snapshots.create(name=backend, dataset=base, comparison_dataset=comparison, model=None)
        options = {} if measures is None else {"drift_measures": measures}
        _, issues, _ = snapshot.scan_drift_metrics(**options)
        found[backend] = dict(zip(issues["measure"], issues["measure_value"]))
    assert {"psi", "jensen_shannon"} <= set(found["pandas"]) and set(found["spark"]) == set(found["pandas"])
    for measure in ("psi", "jensen_shannon"):
        assert found["spark"][measure] == pytest.approx(found["pandas"][measure], rel=1e-9)


KS_NEAR_THE_LEVEL = [
    # (case, base values, comparison values): scipy's p-value (the pandas scan's) on one side of 0.05, the
    # limit formula with its small-sample correction on the other
    ("exact above the level", np.arange(40) / 40, np.arange(40) / 40 + 0.275),  # 0.0541, the formula 0.0431
    ("exact below the level", np.arange(300) / 300, np.arange(7) / 7 + 0.485),  # 0.0499, the formula 0.0507
]


@pytest.mark.parametrize("case, base_values, comparison_values", KS_NEAR_THE_LEVEL,
                         ids=[c[0] for c in KS_NEAR_THE_LEVEL])
def test_the_kolmogorov_smirnov_test_flags_a_drift_near_the_level_on_spark_as_on_pandas(spark, library_file, case,
                                                                                      base_values,
                                                                                      comparison_values):
    from scipy import stats

    expected = stats.ks_2samp(base_values, comparison_values).pvalue
    pairs = [simple_pair(spark, pd.DataFrame({"x": values, "y": np.arange(len(values)) % 2}), ["x"])
             for values in (base_values, comparison_values)]
    project = open_project("ks near the level")
    found = {}
    for backend, pick in (("pandas", 0), ("spark", 1)):
        base, comparison = (pair[pick] for pair in pairs)
        snapshot = project.snapshots.create(name=backend, dataset=base, comparison_dataset=comparison, model=None)
        _, issues, aggregates = snapshot.scan_drift_metrics(drift_measures=["kolmogorov_smirnov"])
        found[backend] = (sorted(issues["feature"]), dict(zip(aggregates.measure, aggregates.issues_found)))
        if len(issues):
            assert issues["measure_value"].tolist() == pytest.approx([expected], rel=1e-9)
    flagged = expected < 0.05
    assert found["spark"] == found["pandas"] == (["x"] if flagged else [], {"kolmogorov_smirnov": int(flagged)})


CHARTS_WITH_INFINITIES = [
    # (case, values of a column, the counts of the chart on both backends: each infinity in the outer bucket on its side)
    ("fractions", [1.0, 2.5, INF, -INF, 3.0, NAN, 2.0], [2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2]),
    ("whole numbers", [1.0, 2.0, INF, 3.0, -INF, -INF], [3, 1, 2]),
    ("infinities alone", [INF, NAN, INF, -INF], [2, 1]),  # each value counted, in the order the rows hold it
]


@pytest.mark.parametrize("case, values, counts", CHARTS_WITH_INFINITIES, ids=[c[0] for c in CHARTS_WITH_INFINITIES])
def test_a_chart_counts_an_infinity_in_its_outer_bucket_on_both_backends(spark, case, values, counts):
    frame = pd.DataFrame({"x": values, "y": np.arange(len(values)) % 2})
    charts = [dataset.histogram("x") for dataset in simple_pair(spark, frame, ["x"])]
    assert [[int(c) for c in chart[1]] for chart in charts] == [counts, counts]
    # One label a bucket, the same on both.
    assert list(charts[1][0]) == list(charts[0][0]) and len(charts[1][0]) == len(counts)
    if case == "whole numbers":
        assert [list(chart[0]) for chart in charts] == [["1", "2", "3"]] * 2
    if case == "infinities alone":
        assert list(charts[1][0]) == ["inf", "-inf"]
