"""Dataset fingerprints: statistics against pandas, the comparison rules, the relation guess,
the records and the fingerprint pipeline."""

import math
import warnings
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.core.pipelines.fingerprint as package
from pellar_navlet.core.pipelines.fingerprint.fingerprint import (
    ALL,
    FINGERPRINT_METRICS,
    NOT_CATEGORICAL,
    CompareResult,
    FeatureType,
    FingerPrint,
    FingerprintPipeline,
    Match,
    Result,
    ValidationType,
    compare_avg_sum,
    compare_datasets,
    compare_feature,
    compare_features,
    compare_fingerprints,
    compare_grouped_feature,
    create_fingerprints_per_group,
    fingerprint_feature,
    generate_feature_metrics,
    guess_table_relations,
    identify_featuretype,
    is_similar,
    similarity,
    size,
)
from text_columns import is_text

PANDAS_METHODS = {"count": "size", "min": "min", "max": "max", "mean": "mean", "median": "median",
                  "sum": "sum", "unique": "nunique", "std": "std"}


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if a is pd.NaT and b is pd.NaT:
        return True
    return a == b


def pandas_metric(series, name):
    if name == "count":
        return series.size
    if name == "missing":
        return series.size - series.count()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        value = getattr(series, PANDAS_METHODS[name])()
    return value.value if isinstance(value, pd.Timestamp) else value


def typed_frame(rows=1000, seed=3):
    rng = np.random.default_rng(seed)
    floats = rng.normal(10.0, 3.0, rows)
    floats[rng.random(rows) < 0.1] = np.nan
    dates = pd.Series(pd.date_range("2020-01-01", periods=rows, freq="h").strftime("%Y-%m-%d %H:%M:%S"), dtype=object)
    return pd.DataFrame({
        "g": rng.choice(["a", "b", "c"], rows),
        "ints": rng.integers(-1000, 1000, rows),
        "floats": floats,
        "flags": rng.random(rows) < 0.3,
        "nullable": pd.array(np.where(rng.random(rows) < 0.2, None, rng.integers(0, 9, rows)), dtype="Int64"),
        "stamps": pd.date_range("2021-01-01", periods=rows, freq="min"),
        "text_dates": dates,
        "text": rng.choice(["red", "green", "blue", None], rows).astype(object),
        "category": pd.Categorical(rng.choice(["x", "y"], rows)),
        "all_missing": np.full(rows, np.nan),
        "small": rng.integers(0, 3, rows).astype("uint8"),
    })


class TestStatistics:
    @pytest.mark.parametrize("column", ["ints", "floats", "flags", "nullable", "text_dates", "text", "all_missing",
                                        "small"])
    def test_plain_statistics_equal_pandas(self, column):
        frame = typed_frame()
        series = frame[column]
        kind = identify_featuretype(series)
        metrics = generate_feature_metrics(kind, series)
        expected_names = [m.name for m in FINGERPRINT_METRICS if kind in m.types]
        assert list(metrics) == expected_names
        converted = pd.to_datetime(series) if kind == FeatureType.DATE and is_text(series) else series
        if pd.api.types.is_datetime64_dtype(converted):
            converted = converted.astype("datetime64[ns]")
        for name, value in metrics.items():
            assert same(value, pandas_metric(converted, name)), (column, name, value)

    @pytest.mark.parametrize("column, error", [("category", "not ordered")])
    def test_statistics_pandas_cannot_take_fail_with_its_error(self, column, error):
        series = typed_frame()[column]
        assert identify_featuretype(series) == FeatureType.CONTINUOUS
        with pytest.raises(TypeError, match=error):
            generate_feature_metrics(FeatureType.CONTINUOUS, series)

    def test_stored_time_stamps_typed_continuous_are_summarised_as_their_nanoseconds(self):
        series = typed_frame()["stamps"]
        assert identify_featuretype(series) == FeatureType.CONTINUOUS
        metrics = generate_feature_metrics(FeatureType.CONTINUOUS, series)
        numbers = series.astype("datetime64[ns]").astype("int64").astype(float)
        for name, value in metrics.items():
            assert same(value, pandas_metric(numbers, name)), name

    def test_large_columns_keep_pandas_rounding(self):
        rng = np.random.default_rng(0)
        values = rng.normal(1e6, 1e3, 300_001)
        values[::7] = np.nan
        for series in [pd.Series(values), pd.Series(rng.integers(-10**9, 10**9, 300_001)),
                       pd.Series(rng.random(300_001) < 0.5)]:
            metrics = generate_feature_metrics(FeatureType.CONTINUOUS, series)
            for name in ["mean", "sum", "std", "median", "min", "max", "unique"]:
                assert metrics[name] == pandas_metric(series, name), name

    @pytest.mark.parametrize("kind", [FeatureType.DATE, FeatureType.ID])
    def test_time_stamps_equal_pandas_to_the_nanosecond(self, kind):
        rng = np.random.default_rng(4)
        stamps = pd.Series(pd.to_datetime(rng.integers(1_500_000_000_000_000_000, 1_700_000_000_000_000_000, 100_001)))
        stamps[::5] = pd.NaT
        stamps[1] = stamps[3] + pd.Timedelta(1)
        stamps[7] = stamps[3]
        metrics = generate_feature_metrics(kind, stamps)
        for name, value in metrics.items():
            assert same(value, pandas_metric(stamps, name)), name
        assert isinstance(metrics.get("std", pd.Timedelta(0)), pd.Timedelta)
        empty = generate_feature_metrics(FeatureType.DATE, pd.Series(pd.to_datetime([None, None])))
        assert all(empty[k] is pd.NaT for k in ["min", "max", "mean", "median", "std"]) and empty["unique"] == 0
        frame = pd.DataFrame({"t": stamps})
        other = pd.DataFrame({"x": range(int(stamps.nunique(dropna=False)))})
        assert guess_table_relations(frame, other, 1.0) == [Match("t", 1.0)]

    @pytest.mark.parametrize("column", ["ints", "floats", "flags", "text", "all_missing", "small"])
    def test_grouped_statistics_equal_pandas(self, column):
        frame = typed_frame()
        frame.loc[frame.index[:50], "g"] = None
        grouped = frame.groupby("g")[column]
        kind = identify_featuretype(frame[column])
        metrics = generate_feature_metrics(kind, grouped)
        for name, values in metrics.items():
            if name == "missing":
                expected = grouped.size() - grouped.count()
            elif name == "count":
                expected = grouped.size()
            else:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", RuntimeWarning)
                    expected = getattr(grouped, PANDAS_METHODS[name])()
            assert list(values.index) == list(expected.index)
            for got, want in zip(values, expected):
                assert same(got, want) or (isinstance(got, float) and math.isclose(got, want, rel_tol=1e-12)), name

    @pytest.mark.parametrize("values", [
        ["red", None, "blue", np.nan, "red", "None", "nan", None],
        pd.array(["a", pd.NA, "b", "a", pd.NA, "c", "c", "é"], dtype="string"),
        ["x", 1, "1", 1.0, None, "x", True, 2],
        [None, None, np.nan, None, pd.NA, None, None, None],
        ["only", "only", "only", "only", "more", "only", "only", "only"],
    ], ids=["missing-markers-and-their-texts", "string-type", "mixed-objects", "all-missing", "few-values"])
    def test_text_counts_equal_pandas_whole_and_grouped(self, values):
        series = pd.Series(values, dtype="string" if isinstance(values, pd.arrays.StringArray) else object)
        frame = pd.DataFrame({"g": ["p", "q", "p", None, "q", "p", "q", "q"], "t": series})
        metrics = generate_feature_metrics(FeatureType.CATEGORICAL, frame["t"])
        assert list(metrics) == ["count", "missing", "unique"]
        assert metrics == {"count": series.size, "missing": series.size - series.count(), "unique": series.nunique()}
        grouped = frame.groupby("g")["t"]
        per_group = generate_feature_metrics(FeatureType.CATEGORICAL, grouped)
        expected = {"count": grouped.size(), "missing": grouped.size() - grouped.count(), "unique": grouped.nunique()}
        for name, want in expected.items():
            assert per_group[name].index.tolist() == want.index.tolist()
            assert per_group[name].tolist() == want.tolist(), name
        # Compared against itself, each group's counts pass.
        assert compare_datasets(frame, frame.copy(), grouping="g").failed == 0

    def test_grouped_sums_and_variance_equal_pandas_exactly(self):
        rng = np.random.default_rng(1)
        frame = pd.DataFrame({"g": rng.integers(0, 5, 50_000), "v": rng.normal(3.0, 100.0, 50_000)})
        metrics = generate_feature_metrics(FeatureType.CONTINUOUS, frame.groupby("g")["v"])
        grouped = frame.groupby("g")["v"]
        for name in ["sum", "mean", "std", "median"]:
            assert list(metrics[name]) == list(getattr(grouped, name)()), name

    def test_edge_cases_of_the_metric_table(self):
        five = pd.Series([1.0, np.nan, 2.0, np.nan, 2.0])
        assert generate_feature_metrics(FeatureType.CONTINUOUS, five)["count"] == 5
        assert generate_feature_metrics(FeatureType.CONTINUOUS, five)["missing"] == 2
        assert generate_feature_metrics(FeatureType.CONTINUOUS, five)["unique"] == 2
        one = generate_feature_metrics(FeatureType.CONTINUOUS, pd.Series([4.0, np.nan]))
        assert math.isnan(one["std"]) and one["min"] == one["max"] == one["mean"] == one["median"] == one["sum"] == 4.0
        empty = generate_feature_metrics(FeatureType.CONTINUOUS, pd.Series([np.nan] * 3))
        assert empty["sum"] == 0 and empty["unique"] == 0 and all(math.isnan(empty[k]) for k in ["min", "max", "std"])
        assert list(generate_feature_metrics(FeatureType.CATEGORICAL, pd.Series(["a"]))) == ["count", "missing", "unique"]
        assert list(generate_feature_metrics(FeatureType.ID, pd.Series([1, 2]))) == [
            "count", "min", "max", "mean", "median", "missing", "unique"]
        assert list(generate_feature_metrics(FeatureType.CONTINUOUS, pd.Series([1, 2]), ["std", "count"])) == [
            "count", "std"]
        assert generate_feature_metrics(FeatureType.CATEGORICAL, pd.Series(["a"]), ["sum"]) == {}
        assert len(generate_feature_metrics(FeatureType.CONTINUOUS, pd.Series([1.0]), [])) == 9

    def test_typing_rule(self):
        dates = ["2021-01-%02d" % d for d in range(1, 29)] * 2
        assert identify_featuretype(pd.Series(dates, dtype=object)) == FeatureType.DATE
        assert identify_featuretype(pd.Series([], dtype=object)) == FeatureType.DATE
        assert identify_featuretype(pd.Series([None] * 60, dtype=object)) == FeatureType.DATE
        assert identify_featuretype(pd.Series(["2021-01-01", "hello"], dtype=object)) == FeatureType.CATEGORICAL
        assert identify_featuretype(pd.Series([1.5])) == FeatureType.CONTINUOUS
        assert identify_featuretype(pd.Series(["x"], dtype="string")) == FeatureType.CATEGORICAL
        late = pd.Series(dates[:50] + ["not a date"], dtype=object)
        assert identify_featuretype(late) == FeatureType.DATE
        with pytest.raises(ValueError):
            generate_feature_metrics(FeatureType.DATE, late)

    def test_date_statistics_are_nanoseconds_and_a_duration(self):
        series = pd.Series(["2021-01-01", "2021-01-03", None], dtype=object)
        metrics = generate_feature_metrics(FeatureType.DATE, series)
        assert metrics["min"] == pd.Timestamp("2021-01-01").value and isinstance(metrics["min"], int)
        assert isinstance(metrics["std"], pd.Timedelta) and metrics["missing"] == 1
        text = generate_feature_metrics(FeatureType.DATE, series.astype("string"))
        assert text["max"] == pd.Timestamp("2021-01-03").value

    def test_size_and_fingerprint(self):
        frame = pd.DataFrame({"g": ["a", "a", "a", "b", "b"], "v": [1.0, 2.0, 3.0, 4.0, np.nan]})
        assert size(frame["v"]) == 5
        assert list(size(frame.groupby("g")["v"])) == [3, 2]
        grouped = generate_feature_metrics(FeatureType.CONTINUOUS, frame.groupby("g")["v"])
        assert list(grouped["count"]) == [3, 2] and list(grouped["missing"]) == [0, 1]
        fp = fingerprint_feature(frame["v"], "v", FeatureType.ID)
        assert fp.feature == "v" and fp.type == FeatureType.ID and fp.group is None and "std" not in fp.metrics


class TestComparison:
    @pytest.mark.parametrize("x, y, margin, expected", [
        (100, 90.5, 0.9, True), (90.5, 100, 0.9, False), (100, 105, 0.9, True), (100, 101.5, 0.99, False),
        (0, 0, 0.9, True), (0, 1, 0.9, False), (-10, -10, 0.9, True), (-10, -10.5, 0.9, True),
        (-10, -9.5, 0.9, True), (-10, -11.5, 0.9, False), (100, 100, 1.5, False), (float("nan"), float("nan"), 0.9, True),
        (float("nan"), 1.0, 0.9, False), (pd.NaT, pd.NaT, 0.9, True), (None, float("nan"), 0.9, True),
        (pd.Timedelta("10D"), pd.Timedelta("10D12h"), 0.9, True), (pd.Timedelta("10D"), pd.Timedelta("12D"), 0.9, False),
        (np.int64(100), np.float64(95.0), 0.9, True), (1 + 2j, 1 + 2j, 0.9, True), (1 + 2j, 1 + 3j, 0.9, False),
        (1.0, 2j, 0.9, False), (np.float64(1.0), np.complex128(1.0), 0.9, True),
    ])
    def test_is_similar(self, x, y, margin, expected):
        assert is_similar(x, y, margin) is expected

    def test_similarity(self):
        assert similarity(100, 110) == pytest.approx(0.9) and similarity(100, 250) == pytest.approx(-0.5)
        assert math.isnan(similarity(0, 0)) and similarity(0, 3) == -math.inf

    def test_fingerprint_comparisons(self):
        f1 = FingerPrint("a", FeatureType.CONTINUOUS, {"count": 10, "mean": 5.0})
        f2 = FingerPrint("a", FeatureType.CONTINUOUS, {"count": 10, "mean": 7.0})
        results = compare_fingerprints(f1, f2, 0.9)
        assert [(r.metric, r.passed, r.metric_value, r.metric_value_other) for r in results] == [
            ("count", True, 10, 10), ("mean", False, 5.0, 7.0)]
        other = FingerPrint("a", FeatureType.DATE, {"count": 10})
        assert compare_fingerprints(f1, other, 0.9) == [
            Result("Column types are different", False, "a", None, None, FeatureType.CONTINUOUS, FeatureType.DATE)]

    def test_missing_feature_and_groups(self):
        d1 = pd.DataFrame({"g": [1, 1, 2, 3], "v": [1.0, 2.0, 3.0, 4.0]})
        d2 = pd.DataFrame({"g": [1, 2, 2, 4], "v": [1.5, 3.0, 3.0, 9.0]})
        assert compare_feature(d1, d2.drop(columns="v"), "v", 0.9) == [Result("missing feature", False, "v")]
        results = compare_grouped_feature(d1, d2, d1.groupby("g"), d2.groupby("g"), "v", 0.9, ["mean"])
        assert [(r.group, r.passed) for r in results] == [("1", True), ("2", True)]
        mixed = d2.assign(v=["a", "b", "c", "d"])
        typed = compare_grouped_feature(d1, mixed, d1.groupby("g"), mixed.groupby("g"), "v", 0.9)
        assert [r.description for r in typed] == ["Column types are different"] * 2 and typed[0].group is None
        per_group = create_fingerprints_per_group("v", FeatureType.CONTINUOUS,
                                                  {"count": pd.Series([2, 1], index=[1, 2])})
        assert list(per_group) == ["1", "2"] and per_group["2"].metrics == {"count": 1}

    def test_multi_column_group_text_and_date_groups(self):
        frame = pd.DataFrame({"a": [1, 1, 2], "b": ["x", "y", "x"], "d": ["2021-01-01", "2021-01-02", "2021-01-03"],
                              "v": [1.0, 2.0, 3.0]})
        results = compare_features(frame, frame.copy(), 0.9, {}, grouping=["a", "b"])
        assert {r.group for r in results} == {"(1, 'x')", "(1, 'y')", "(2, 'x')"}
        assert all(r.passed for r in results)
        assert {r.metric for r in results if r.feature == "d"} >= {"min", "std"}

    @pytest.mark.parametrize("column, metrics", [
        *[(column, metrics) for column in ["ints", "floats", "flags", "texts"]
          for metrics in [None, ["mean", "count"], ["no such metric"]]],
        # pandas takes no sum of time stamps
        ("stamps", ["count", "missing", "unique", "min", "max", "mean", "median"]), ("stamps", ["no such metric"])])
    def test_grouped_comparison_equals_fingerprints_of_pandas_groups(self, column, metrics):
        # The per-group fingerprints of columns summarised natively against the ones made from
        # pandas' own per-group metrics, compared the same way.
        rng = np.random.default_rng(11)
        rows = 60

        def frame(seed):
            draw = np.random.default_rng(seed)
            return pd.DataFrame({
                "g": draw.choice([3, 1, 2, np.nan], rows),
                "ints": draw.integers(-5, 5, rows),
                "floats": np.where(draw.random(rows) < 0.2, np.nan, draw.normal(0.0, 1.0, rows)),
                "flags": draw.random(rows) < 0.5,
                "stamps": pd.Timestamp("2021-01-01") + pd.to_timedelta(draw.integers(0, 9, rows), unit="D"),
                "texts": draw.choice(["a", "b", None], rows).astype(object),
            })

        d1, d2 = frame(int(rng.integers(100))), frame(int(rng.integers(100, 200)))
        native = compare_grouped_feature(d1, d2, d1.groupby("g"), d2.groupby("g"), column, 0.5, metrics)
        kind = identify_featuretype(d1[column])
        per_group = []
        for frame_ in (d1, d2):
            # pandas' own statistics of time stamps in nanoseconds, the unit the fingerprints read.
            frame_ = frame_.astype({"stamps": "datetime64[ns]"})
            grouped = frame_.groupby("g")[column]
            wanted = [m.name for m in FINGERPRINT_METRICS if kind in m.types and (metrics is None or m.name in metrics)]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                stats = {name: grouped.size() if name == "count" else grouped.size() - grouped.count()
                         if name == "missing" else getattr(grouped, PANDAS_METHODS[name])() for name in wanted}
            per_group.append(create_fingerprints_per_group(column, kind, stats))
        reference = [result for key, fingerprint in per_group[1].items() if key in per_group[0]
                     for result in compare_fingerprints(per_group[0][key], fingerprint, 0.5)]
        assert [(r.group, r.metric, r.passed) for r in native] == [(r.group, r.metric, r.passed) for r in reference]
        for got, want in zip(native, reference):
            assert same(got.metric_value, want.metric_value) and same(got.metric_value_other, want.metric_value_other)
        if metrics == ["no such metric"]:
            assert native == []


def relation_frame(rows=100, cols=10):
    rng = np.random.default_rng(7)
    return pd.DataFrame({f"c{i}": rng.normal(100.0, 5.0, rows) for i in range(cols)})


class TestDatasetComparison:
    def test_replica_part_sample_pivot(self):
        first = relation_frame()
        replica = compare_datasets(first, first.copy())
        assert replica.type == ValidationType.REPLICA and replica.failed == 0 and replica.total == 90
        assert compare_datasets(first, first.iloc[:95]).type == ValidationType.REPLICA
        part = compare_datasets(first, first.iloc[:, :5])
        assert part.type == ValidationType.PART and {r.metric for r in part.results} == {"mean", "sum"}
        assert compare_datasets(first, first.iloc[:, :5], metrics=["count"]).results[0].metric == "count"
        fives = pd.DataFrame({"v": [5.0] * 100})
        sample = compare_datasets(fives, fives.iloc[:50])
        assert sample.type == ValidationType.SAMPLE and [r.metric for r in sample.results] == ["mean"]
        base = pd.DataFrame({"g": ["p"] * 50 + ["q"] * 50, "v": [1] * 100})
        totals = base.groupby("g", as_index=False)["v"].sum()
        assert compare_datasets(base, totals).type == ValidationType.PIVOT
        assert compare_avg_sum(base, totals, 0.9) == (1, 0)
        text = pd.DataFrame({"t": ["a"] * 10})
        assert compare_datasets(text, text.iloc[:2]).type == ValidationType.PIVOT

    @pytest.mark.parametrize("dtype", ["float64", "Float64", "Int64"])
    def test_sum_and_mean_counts_equal_the_value_by_value_rule(self, dtype):
        rng = np.random.default_rng(11)
        first = pd.DataFrame({f"c{i}": rng.integers(1, 9, 60) for i in range(4)}).astype(dtype)
        second = first.iloc[:20].copy()
        second["c1"] = second["c1"] * 4
        if dtype != "float64":
            first["c3"] = pd.array([pd.NA] * 60, dtype=dtype)
            second["c3"] = pd.array([pd.NA] * 20, dtype=dtype)
        columns = [name for name in first.columns if name in second.columns]
        expected = [0, 0]
        for name in columns:
            for slot, reduce in enumerate(("sum", "mean")):
                x, y = getattr(first[name], reduce)(), getattr(second[name], reduce)()
                both_missing = pd.isna(x) and pd.isna(y)
                expected[slot] += bool(both_missing or (not pd.isna(x) and not pd.isna(y) and is_similar(x, y, 0.8)))
        assert compare_avg_sum(first, second, 0.8) == tuple(expected)
        relation = ValidationType.SAMPLE if expected[1] > expected[0] else ValidationType.PIVOT
        assert compare_datasets(first, second, 0.8).type == relation

    def test_margins_per_field(self):
        first = relation_frame()
        second = first.assign(c0=first["c0"] * 1.3)
        result = compare_datasets(first, second, 0.9, {"c0": 0.5})
        assert result.failed == 0
        assert compare_datasets(first, second, 0.9).failed > 0
        assert compare_features(first, second, 0.9, {}, features=["c1", "absent"])[0].feature == "c1"

    def test_identical_tables_with_sparse_dates_pass(self):
        frame = pd.DataFrame({"d": pd.Series([None, None], dtype=object), "e": ["2021-01-01", None], "v": [1, 2]})
        assert compare_datasets(frame, frame.copy()).failed == 0

    def test_relation_guess_counts_text_values_as_pandas_does_missing_markers_included(self):
        texts = pd.Series(["a", None, np.nan, "b", None, "a"] * 10, dtype=object)
        typed = pd.Series(["a", pd.NA, "b", "c", None, "a"] * 10, dtype="string")
        mixed = pd.Series(["a", 1, 1.0, "1", None, "a"] * 10, dtype=object)
        frame = pd.DataFrame({"texts": texts, "typed": typed, "mixed": mixed})
        for name in frame.columns:
            rows = frame[name].nunique(dropna=False)
            other = pd.DataFrame({"x": range(rows)})
            assert Match(name, 1.0) in guess_table_relations(frame, other, 1.0, max_depth=1), name

    def test_relation_guess(self):
        rng = np.random.default_rng(0)
        first = pd.DataFrame({"a": rng.integers(0, 3, 300), "b": rng.integers(0, 4, 300), "c": rng.integers(0, 10, 300)})
        other = pd.DataFrame({"x": range(12)})
        assert guess_table_relations(first, other) == [Match("a, b", 1.0)]
        assert guess_table_relations(first, other, 0.75) == [Match("c", 0.8), Match("a, b", 1.0)]
        assert guess_table_relations(first[["b", "a"]], other) == [Match("a, b", 1.0)]
        assert guess_table_relations(first, other, features=["z"]) == []
        assert guess_table_relations(first, other, max_depth=0) == []
        assert guess_table_relations(first, other, features=[]) == [Match("a, b", 1.0)]
        assert guess_table_relations(pd.DataFrame({"m": [1, 1, None]}), pd.DataFrame({"x": [1, 2]}), 1.0)[0].grouping == "m"
        empty = guess_table_relations(first.iloc[:0], other.iloc[:0], max_depth=9)
        assert len(empty) == 7 and all(math.isnan(m.similarity) for m in empty)

    def test_relation_guess_matches_itertools_and_finds_a_groupby(self):
        import itertools
        rng = np.random.default_rng(2)
        first = pd.DataFrame({f"k{i}": rng.integers(0, n, 2000) for i, n in enumerate([2, 3, 5, 2, 7, 4, 3, 2])})
        first["value"] = rng.normal(size=2000)
        totals = first.groupby(["k0", "k1", "k3"]).sum().reset_index()
        counts = first.nunique(dropna=False)
        expected = []
        for k in range(1, 5):
            for combo in itertools.combinations(list(first.columns), k):
                product = float(np.prod([counts[c] for c in combo]))
                if is_similar(product, len(totals), 0.99):
                    expected.append(Match(", ".join(sorted(combo)), similarity(product, len(totals))))
        found = guess_table_relations(first, totals)
        assert found == expected and Match("k0, k1, k3", 1.0) in found


class TestRecords:
    def test_record_construction_and_text(self):
        result = Result("measure", True, "f")
        assert result.to_dict() == {"Description": "measure", "Passed": True, "Feature": "f", "Group": None,
                                    "Metric": None, "Value 1": None, "Value 2": None}
        assert repr(Match(grouping="a", similarity=1.0)) == "Match(grouping='a', similarity=1.0)"
        assert Match("a", 1.0).to_dict() == {"grouping": "a", "similarity": 1.0}
        with pytest.raises(TypeError):
            Result("measure", True)
        fp = FingerPrint(feature="f", type=FeatureType.DATE, metrics={})
        fp.group = "g"
        assert fp == FingerPrint("f", FeatureType.DATE, {}, "g")
        assert [m.name for m in FINGERPRINT_METRICS] == ["count", "min", "max", "mean", "median", "missing", "sum",
                                                        "unique", "std"]
        assert ALL == set(FeatureType) and NOT_CATEGORICAL == ALL - {FeatureType.CATEGORICAL}
        assert FeatureType.CONTINUOUS.value == 1 and FeatureType.CONTINUOUS != 1
        assert [v.value for v in ValidationType] == ["replica", "sample", "part", "pivot"]
        assert package.__all__ == ["FingerprintPipeline", "FingerprintStep", "compare_datasets", "ValidationType",
                                   "guess_table_relations"]

    @pytest.mark.parametrize("record, names", [
        (Result("measure", True, "f", metric="sum", metric_value=3),
         ["description", "passed", "feature", "group", "metric", "metric_value", "metric_value_other"]),
        (FingerPrint("f", FeatureType.ID, {"count": 2}, "g"), ["feature", "type", "metrics", "group"]),
        (Match("a, b", 0.5), ["grouping", "similarity"]),
    ])
    def test_plain_records_are_data_classes_that_copy_and_pickle(self, record, names):
        import copy
        import dataclasses
        import pickle
        assert dataclasses.is_dataclass(record) and [f.name for f in dataclasses.fields(record)] == names
        assert type(record).__match_args__ == tuple(names)
        for made in (pickle.loads(pickle.dumps(record)), copy.copy(record), dataclasses.replace(record)):
            assert made == record and made is not record
        changed = dataclasses.replace(record, **{names[0]: "other"})
        assert changed != record and getattr(changed, names[0]) == "other"
        with pytest.raises(TypeError):
            hash(record)

    def test_compare_result_keeps_its_own_list_of_matches_and_compares_by_its_arguments(self):
        results = [Result("measure", True, "f")]
        first, second = CompareResult(ValidationType.PART, results), CompareResult(ValidationType.PART, results)
        first.matching.append(Match("a", 1.0))
        assert second.matching == [] and first != second and first.matching is not second.matching
        assert CompareResult(ValidationType.PART, results, [Match("a", 1.0)]) == first
        assert CompareResult.__match_args__ == ("type", "results", "matching")
        for arguments in ((ValidationType.PART,), (ValidationType.PART, results, None)):
            with pytest.raises(TypeError):
                CompareResult(*arguments)

    def test_compare_result_counts_and_html(self):
        results = [Result("measure", True, "f")] * 3 + [Result("measure", False, "f")]
        record = CompareResult(ValidationType.REPLICA, results)
        assert (record.passed, record.failed, record.total) == (3, 1, 4)
        assert repr(record) == ("CompareResult(type=<ValidationType.REPLICA: 'replica'>, matching=[], passed=3, "
                                "failed=1, total=4)")
        html = record._repr_html_()
        assert html.startswith("<div>\n        <h4>Data is a <b>replica</b> of the first dataset</h4>\n        "
                               "<p>3 checks passed, 1 failed.</p>\n        <table")
        assert html.endswith("</div>\n        ") and "4 rows × 7 columns" in html
        assert record.matching_df.empty and len(record.matching_df.columns) == 0
        assert CompareResult(ValidationType.SAMPLE, results[:3]).failed == 0
        nothing = CompareResult(ValidationType.PIVOT, [])
        assert (nothing.passed, nothing.failed, nothing.total) == (0, 0, 0)
        long = CompareResult(ValidationType.PART, [Result("measure", True, str(i)) for i in range(30)])
        assert "..." in long._repr_html_() and "30 rows × 7 columns" in long._repr_html_()

    def test_html_escapes_cell_contents(self):
        name = "<img src=x onerror=alert(1)>"
        record = CompareResult(ValidationType.REPLICA, [Result("measure", False, name)])
        assert name not in record._repr_html_() and "&lt;img src=x onerror=alert(1)&gt;" in record._repr_html_()


class TestPipeline:
    def test_settings_survive_pickling_and_are_seen_by_the_collector(self):
        import gc
        import pickle

        first = pd.DataFrame({"x": np.linspace(1.0, 2.0, 20)})
        second = first.assign(x=first["x"] * 3.0)
        pipeline = FingerprintPipeline(first, second, 0.8, {"x": 0.5}, None, ["mean"])
        assert pipeline.compare_result is None
        assert any(item is second for item in gc.get_referents(pipeline))
        restored = pickle.loads(pickle.dumps(pipeline))
        assert (restored.margin, restored.margin_per_field, restored.grouping, restored.metrics) == (
            0.8, {"x": 0.5}, None, ["mean"])
        assert restored.df1.equals(first) and restored.df2.equals(second)
        restored.run()
        (issue,) = restored.get_issues_output()
        assert (issue.feature, issue.metric, issue.threshold) == ("x", "mean", (0.5, 0.5))
        assert issue.metric_value == pytest.approx(1.5)

    def test_issues_aggregates_and_segment(self):
        # 2,000 rows: a mean 20% away is beyond the sampling error of two random samples (on 50
        # rows it is not, and the check passes).
        first = pd.DataFrame({"x": np.linspace(1.0, 2.0, 2000), "t": ["a", "b"] * 1000})
        second = first.assign(x=first["x"] * 1.2, t=range(2000))
        pipeline = FingerprintPipeline(first, second, 0.9, {"t": 0.5}, None)
        pipeline.run()
        assert pipeline.compare_result.type == ValidationType.REPLICA
        (segment,) = pipeline.get_segments()
        assert segment.name == "all" and segment.is_global and segment.number_of_samples == 2000
        by_key = {(a.features.copy().pop(), a.metric): a for a in pipeline.get_aggregate_issues()}
        mean = by_key[("x", "mean")]
        assert mean.name == "replica" and mean.threshold == (0.9, 0.9) and (mean.issues_found, mean.total_issues_tested) == (1, 1)
        types = by_key[("t", None)]
        assert types.name == "Column types are different" and types.threshold == (0.5, 0.5)
        issues = pipeline.get_issues_output()
        (mean_issue,) = [i for i in issues if i.metric == "mean"]
        assert mean_issue.segment == "all" and mean_issue.metric_value == pytest.approx(1.5)
        assert math.isnan([i for i in issues if i.feature == "t"][0].metric_value)

    def test_a_subclass_replacing_the_recording_operations_has_them_called(self):
        calls = []

        class Recording(FingerprintPipeline):
            def add_issue(self, issue):
                calls.append(("add_issue", issue.feature, issue.metric))
                FingerprintPipeline.add_issue(self, issue)

            def add_aggregate_issue(self, aggregate):
                calls.append(("add_aggregate_issue", aggregate.features.copy().pop(), aggregate.metric))
                FingerprintPipeline.add_aggregate_issue(self, aggregate)

        first = pd.DataFrame({"x": np.linspace(1.0, 2.0, 2000), "t": ["a", "b"] * 1000})
        second = first.assign(x=first["x"] * 1.2, t=range(2000))
        plain = FingerprintPipeline(first, second, 0.9, {"t": 0.5}, None)
        plain.run()
        recorded = Recording(first, second, 0.9, {"t": 0.5}, None)
        recorded.run()
        issues = [("add_issue", i.feature, i.metric) for i in plain.get_issues_output()]
        assert [c for c in calls if c[0] == "add_issue"] == issues and len(issues) == 7
        aggregates = [c for c in calls if c[0] == "add_aggregate_issue"]
        assert len(aggregates) == len(plain.get_aggregate_issues())
        # Each aggregate is added before the first issue it counts.
        assert calls.index(("add_aggregate_issue", "x", "mean")) < calls.index(("add_issue", "x", "mean"))
        assert [(i.name, i.feature, i.metric, i.threshold) for i in recorded.get_issues_output()] == [
            (i.name, i.feature, i.metric, i.threshold) for i in plain.get_issues_output()]
        assert [(a.name, a.metric, a.total_issues_tested, a.issues_found) for a in recorded.get_aggregate_issues()] == [
            (a.name, a.metric, a.total_issues_tested, a.issues_found) for a in plain.get_aggregate_issues()]

    def test_grouped_failures_and_frame_checks(self):
        first = pd.DataFrame({"g": ["a", "b", "c"] * 10, "x": [1.0, 2.0, 3.0] * 10})
        second = first.assign(x=[1.0, 5.0, 9.0] * 10)
        pipeline = FingerprintPipeline(first, second, 0.9, {}, "g", ["mean"])
        pipeline.run()
        (aggregate,) = [a for a in pipeline.get_aggregate_issues() if a.metric == "mean" and "x" in a.features]
        assert (aggregate.total_issues_tested, aggregate.issues_found) == (3, 2)
        with pytest.raises(AssertionError):
            FingerprintPipeline([1], first, 0.9, {}, None)
        code = ("import pandas as pd\nfrom pellar_navlet.core.pipelines.fingerprint import FingerprintPipeline\n"
                "try:\n    FingerprintPipeline(pd.DataFrame(), 'x', 0.9, {}, None)\nexcept AssertionError:\n    print('raised')\n")
        done = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, timeout=120)
        assert done.stdout.strip() == "raised", done.stderr
