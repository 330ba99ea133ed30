"""The univariate anomaly and regularity tests against pandas and scipy on real frames."""

import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.engine.anomaly_detection.detectors.univariate_tests import (
    DateRangeTest,
    DominantTypeTest,
    IQRTest,
    MADTest,
    MedianMADTest,
    MissingValuesTest,
    PositiveValueTest,
    TypeCheckTest,
    ZScoreTest,
)

from median_spread import mad_spread, median_band, quartile_band

NAN = float("nan")


def same(a, b):
    return (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b)) or a == pytest.approx(b)


def mixed_frame(rows=500, seed=3):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "f": rng.normal(10, 2, rows),
        "i": rng.integers(-50, 50, rows),
        "b": rng.random(rows) < 0.3,
        "n": pd.array(rng.integers(0, 9, rows), dtype="Int64"),
        "s": rng.choice(["a", "b"], rows),
    }, index=[f"r{k}" for k in range(rows)])
    frame.loc["r3", "f"] = 60.0
    frame.loc["r7", "f"] = NAN
    frame.loc["r9", "n"] = pd.NA
    return frame


class TestOutlierTests:
    def test_zscore_matches_pandas_and_scipy(self):
        frame = mixed_frame()
        result = ZScoreTest(threshold=2.5).run_test(frame)
        assert list(result) == ["f", "i", "b", "n"]
        for column, record in result.items():
            series = frame[column].astype("float64")
            mean, std = series.mean(), series.std()
            z = (series - mean) / std
            flagged = z.abs() > 2.5
            assert list(record) == ["test", "mean", "std", "threshold", "lower_bound", "upper_bound",
                                    "outlier_indices", "outlier_values", "outlier_count", "z_scores", "p_values"]
            assert record["test"] == "Z-Score" and record["threshold"] == 2.5
            assert record["mean"] == pytest.approx(mean) and record["std"] == pytest.approx(std)
            assert record["lower_bound"] == pytest.approx(mean - 2.5 * std)
            assert record["outlier_indices"] == list(frame.index[flagged])
            assert record["outlier_values"] == frame[column][flagged].tolist()
            assert record["outlier_count"] == int(flagged.sum())
            np.testing.assert_allclose(record["z_scores"], z.to_numpy(), equal_nan=True)
            expected_p = 2 * (1 - stats.norm.cdf(np.abs(z.to_numpy())))
            np.testing.assert_allclose(record["p_values"], expected_p, rtol=1e-12, atol=1e-15, equal_nan=True)

    @pytest.mark.parametrize("values, threshold, expected", [
        ([0] * 9 + [10], 2.9, {"mean": 1.0, "std": 3.1622776601683795, "lower_bound": -8.170605214488301,
                               "upper_bound": 10.170605214488301, "outlier_count": 0}),
        ([5, 5, 5], 3.0, {"mean": 5.0, "std": 0.0, "lower_bound": 5.0, "upper_bound": 5.0, "outlier_count": 0}),
        ([7, NAN], 3.0, {"mean": 7.0, "std": NAN, "lower_bound": NAN, "outlier_count": 0}),
        ([], 3.0, {"mean": NAN, "std": NAN, "outlier_count": 0}),
        ([0, 1, 2, 1], 0, {"outlier_count": 2}),
    ])
    def test_zscore_worked_values(self, values, threshold, expected):
        record = ZScoreTest(threshold=threshold).run_test(pd.DataFrame({"x": pd.Series(values, dtype="float64")}))["x"]
        for key, value in expected.items():
            assert same(record[key], value), key
        assert len(record["z_scores"]) == len(record["p_values"]) == len(values)
        if values == [0] * 9 + [10]:
            assert record["p_values"][-1] == pytest.approx(0.004426525857919916)

    @pytest.mark.parametrize("values, q1, q3, lower, upper, flagged", [
        ([1, 2, 3, 4], 1.75, 3.25, -0.5, 5.5, []),
        ([1, 2, 3, 4, 100], 2.0, 4.0, -1.0, 7.0, [100]),
        ([1, 2, 3, 4, 7], 2.0, 4.0, -1.0, 7.0, []),
    ])
    def test_iqr_worked_values(self, values, q1, q3, lower, upper, flagged):
        record = IQRTest().run_test(pd.DataFrame({"x": values}))["x"]
        assert list(record) == ["test", "q1", "q3", "iqr", "lower_bound", "upper_bound", "outlier_indices",
                                "outlier_values", "outlier_count"]
        assert (record["q1"], record["q3"], record["lower_bound"], record["upper_bound"]) == (q1, q3, lower, upper)
        assert record["outlier_values"] == flagged and record["test"] == "IQR Test"

    @pytest.mark.parametrize("values, q1, q3, iqr, lower, upper, flagged", [
        # Three of five values are both quartiles: a range of 0 would flag 1 and 3 (every value
        # but the meeting one). The two others are too few for quartiles of their own: their
        # median distance from 2 (1) spreads on each side of it, the range [1, 3] of width 2.
        ([2, 2, 2, 1, 3], 2.0, 2.0, 2.0, -2.0, 6.0, []),
        ([2, 2, 2, 1, 30], 2.0, 2.0, 2.0, -2.0, 6.0, [30]),
        ([4, 4, 4], 4.0, 4.0, 0.0, 4.0, 4.0, []),
        ([1] * 97 + [2, 2, 50], 1.0, 1.0, 2.0, -3.0, 5.0, [50]),
        # Thirty-one others above 70 zeros: the column's quartiles are 0 and 15 (a few of the
        # others), while the others' own (17.5 and 32.5) measure them.
        ([0] * 70 + list(range(10, 40)) + [90], 0.0, 15.0, 15.0, -22.5, 55.0, [90]),
    ])
    def test_iqr_of_a_column_mostly_of_one_value_reads_the_other_values(self, values, q1, q3, iqr, lower, upper,
                                                                         flagged):
        record = IQRTest().run_test(pd.DataFrame({"x": values}))["x"]
        assert (record["q1"], record["q3"]) == (q1, q3)
        assert record["iqr"] == pytest.approx(iqr) and record["iqr"] == pytest.approx(quartile_band(values)[2])
        assert record["lower_bound"] == pytest.approx(lower) and record["upper_bound"] == pytest.approx(upper)
        low, high, spread = quartile_band(values)
        assert (lower, upper) == pytest.approx((low - 1.5 * spread, high + 1.5 * spread))
        assert record["outlier_values"] == flagged

    @pytest.mark.parametrize("seed", range(5))
    def test_iqr_on_a_column_mostly_of_one_value_keeps_to_its_spread(self, seed):
        """70% of the rows hold a default value, the rest are measured around it: both quartiles
        are the default. Every row off it was an outlier; the rule reads the measured rows as a
        column of their own (their quartiles and range, the default inside them): it flags the
        rows the same rule flags on the measured rows alone, those within 0.5 of the default
        (about 40% of the measured rows) kept, and a value planted far off."""
        rng = np.random.default_rng(seed)
        values = np.where(rng.random(2000) < 0.7, 10.0, rng.normal(10.0, 1.0, 2000))
        off = values != 10.0
        clean = IQRTest().run_test(pd.DataFrame({"x": values}))["x"]
        assert clean["q1"] == clean["q3"] == 10.0
        alone = IQRTest().run_test(pd.DataFrame({"x": values[off]}))["x"]
        assert (clean["lower_bound"], clean["upper_bound"]) == pytest.approx(
            (alone["lower_bound"], alone["upper_bound"]))
        assert clean["outlier_indices"] == list(np.flatnonzero(off)[alone["outlier_indices"]])
        assert clean["upper_bound"] - 10.0 > 0.5 and 10.0 - clean["lower_bound"] > 0.5
        assert clean["outlier_count"] < off.sum() * 2 / 3
        planted = values.copy()
        planted[5] = 60.0
        record = IQRTest().run_test(pd.DataFrame({"x": planted}))["x"]
        assert 5 in record["outlier_indices"]
        assert record["outlier_count"] <= clean["outlier_count"] + 1

    def test_iqr_matches_pandas_quantiles(self):
        frame = mixed_frame()
        for column, record in IQRTest().run_test(frame).items():
            series = frame[column].astype("float64")
            q1, q3 = series.quantile([0.25, 0.75])
            lower, upper = q1 - 1.5 * (q3 - q1), q3 + 1.5 * (q3 - q1)
            flagged = (series < lower) | (series > upper)
            assert (record["q1"], record["q3"]) == (pytest.approx(q1), pytest.approx(q3))
            assert record["outlier_indices"] == list(frame.index[flagged])

    @pytest.mark.parametrize("values, median, mad, flagged", [
        ([1, 2, 3, 4, 100], 3.0, 1.0, [100]),
        ([1, 2, 3, 4, 6], 3.0, 1.0, []),
        # Three of five values are the median: its deviation of 0 would flag 2 and 3 (every value
        # but the median); the lower middle distance of the two others from it, 1, is the spread.
        ([1, 1, 1, 2, 3], 1.0, 1.0, []),
        ([1, 1, 1, 2, 30], 1.0, 1.0, [30]),
        ([4, 4, 4], 4.0, 0.0, []),
        # A column of one value but for two near it and one far off: only the far one is outlying.
        ([1] * 97 + [2, 2, 50], 1.0, 1.0, [50]),
        # Others 10 ... 39 and 60 beside 70 zeros read as a column of their own: their median
        # deviation 8, the centre running from 0 to their median 25 (bounds -24 and 49).
        ([0] * 70 + list(range(10, 40)) + [60], 0.0, 8.0, [60]),
        # One missing value no longer hides the column's outliers: the MAD skips it as the median does.
        ([1, 2, 3, 4, 100, NAN], 3.0, 1.0, [100.0]),
        ([NAN, NAN], NAN, NAN, []),
    ])
    def test_mad_worked_values(self, values, median, mad, flagged):
        record = MADTest().run_test(pd.DataFrame({"x": values}))["x"]
        assert list(record) == ["test", "median", "mad", "lower_bound", "upper_bound", "outlier_indices",
                                "outlier_values", "outlier_count"]
        assert same(record["median"], median) and same(record["mad"], mad)
        assert record["outlier_values"] == flagged
        present = [v for v in values if not math.isnan(v)]
        assert same(record["mad"], mad_spread(present) if present else NAN)

    def test_values_pair_with_rows_on_a_repeated_index(self):
        frame = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0, 100.0, 2.5]}, index=["a", "b", "a", "c", "a", "d"])
        for test in (IQRTest(), MADTest()):
            record = test.run_test(frame)["x"]
            assert record["outlier_indices"] == ["a"] and record["outlier_values"] == [100.0]
            assert record["outlier_count"] == 1

    # (Arrow's booleans are no numeric dtype to pandas, so the tests leave them out.)
    @pytest.mark.parametrize("dtype", ["bool", "boolean"])
    @pytest.mark.parametrize("share", [0.8, 0.01])
    def test_a_truth_column_holds_no_outlier_whatever_its_shares(self, dtype, share):
        # A median absolute deviation or a quartile range of 0 (four in five True), or a z of 10
        # (one in a hundred True), would flag every row of the rarer value of a clean column.
        rng = np.random.default_rng(3)
        flags = rng.random(10_000) < share
        amounts = rng.normal(size=10_000)
        amounts[17] = 40.0
        frame = pd.DataFrame({"flag": pd.Series(flags).astype(dtype), "amount": amounts})
        for test in (ZScoreTest(), IQRTest(), MADTest()):
            result = test.run_test(frame)
            assert result["flag"]["outlier_count"] == 0 and result["flag"]["outlier_indices"] == []
            assert result["flag"]["lower_bound"] <= 0.0 and result["flag"]["upper_bound"] >= 1.0
            assert 17 in result["amount"]["outlier_indices"]
        mad = MADTest().run_test(frame)["flag"]
        assert mad["median"] == float(np.median(flags)) and mad["mad"] == pytest.approx(mad_spread(flags.astype(float)))

    def test_only_numeric_dtypes_are_examined(self):
        frame = pd.DataFrame({"text": ["1", "2"], "objects": pd.Series([1, 2], dtype=object), "flag": [True, False],
                              "when": pd.to_datetime(["2020-01-01", "2020-01-02"])})
        for test in (ZScoreTest(), IQRTest(), MADTest(), MedianMADTest(), PositiveValueTest()):
            assert list(test.run_test(frame)) == ["flag"]
        assert ZScoreTest().run_test(pd.DataFrame({"t": ["a"]})) == {}


class TestRegularityTests:
    @pytest.mark.parametrize("values, median, mad, lower, upper", [
        ([1, 2, 3, 4, 100], 3.0, 1.482602218505602, 1.517397781494398, 4.482602218505602),
        ([1, 2, 3, 4], 2.5, 1.482602218505602, 1.017397781494398, 3.982602218505602),
        ([5, 5, 5], 5.0, 0.0, 5.0, 5.0),
        # Three of five values are the median: the lower middle distance of the others from it
        # (1) stands in, normally scaled.
        ([1, 1, 1, 2, 3], 1.0, 1.482602218505602, 1.0 - 1.482602218505602, 1.0 + 1.482602218505602),
        # Amounts beside 70 zeros: the band runs from the zero to their median 24.5, their scaled
        # deviation on each side.
        ([0] * 70 + list(range(10, 40)), 0.0, 7.5 * 1.482602218505602, -7.5 * 1.482602218505602,
         24.5 + 7.5 * 1.482602218505602),
        ([1, 2, 3, 4, 100, NAN], 3.0, 1.482602218505602, 1.517397781494398, 4.482602218505602),
        ([], NAN, NAN, NAN, NAN),
    ])
    def test_median_mad(self, values, median, mad, lower, upper):
        record = MedianMADTest().run_test(pd.DataFrame({"x": pd.Series(values, dtype="float64")}))["x"]
        assert list(record) == ["test", "test_type", "median", "mad", "pattern_detected", "lower_bound",
                                "upper_bound", "occurence"]
        for key, value in {"median": median, "mad": mad, "lower_bound": lower, "upper_bound": upper}.items():
            assert same(record[key], value), key
        assert (record["pattern_detected"], record["occurence"], record["test_type"]) == (True, 1.0, "regularity")
        present = [v for v in values if not math.isnan(v)]
        if present:
            assert record["mad"] == pytest.approx(mad_spread(present) / stats.norm.ppf(0.75))

    @pytest.mark.parametrize("values, threshold, share, detected, lower", [
        ([3, 0, -2, 5], 0.95, 0.5, False, None),
        ([1] * 19 + [-1], 0.95, 0.95, True, 0),
        ([1, 2, NAN], 0.6, 0.6666666666666666, True, 0),
        ([NAN, NAN], 0.5, 0.0, False, None),
        ([], 0.5, NAN, False, None),
        ([True, False], 0.5, 0.5, True, 0),
    ])
    def test_positive_value(self, values, threshold, share, detected, lower):
        frame = pd.DataFrame({"x": values}) if values else pd.DataFrame({"x": pd.Series([], dtype="float64")})
        record = PositiveValueTest(pattern_threshold=threshold).run_test(frame)["x"]
        assert list(record) == ["test", "test_type", "percentage_positive", "pattern_detected", "lower_bound",
                                "upper_bound", "occurence"]
        assert same(record["percentage_positive"], share) and same(record["occurence"], share)
        assert (record["pattern_detected"], record["lower_bound"], record["upper_bound"]) == (detected, lower, None)

    @pytest.mark.parametrize("values, dtype, missing, total", [
        ([1, None, 3], object, 1, 3), ([], object, 0, 0), (["a", None, float("nan")], object, 2, 3),
        ([1.0, NAN, 3.0, NAN], "float64", 2, 4), ([1, 2], "int64", 0, 2), ([1, None], "Int64", 1, 2),
        (["2020-01-01", None], "datetime64[ns]", 1, 2), ([True, False], "bool", 0, 2),
    ])
    def test_missing_values(self, values, dtype, missing, total):
        series = pd.Series(values, dtype=dtype)
        assert series.isnull().sum() == missing
        record = MissingValuesTest().run_test(pd.DataFrame({"x": series}))["x"]
        assert record == {"test": "Missing Values Test", "test_type": "regularity", "missing_count": missing,
                          "total_count": total, "no_missing_values": missing == 0,
                          "pattern_detected": missing == 0, "occurence": 1.0 if missing == 0 else 0.0}

    @pytest.mark.parametrize("values, dtype, threshold, expected", [
        ([1, 2, 3, "a", None], object, 0.8, ("int", 3, 75.0, 4, False)),
        ([1, 2, 3, "a", None], object, 0.75, ("int", 3, 75.0, 4, True)),
        ([1.0, NAN, 3.0], "float64", 0.8, ("float", 2, 100.0, 2, True)),
        ([1, 2], "Int64", 1.0, ("int", 2, 100.0, 2, True)),
        (["2020-01-01", None], "datetime64[ns]", 0.8, ("Timestamp", 1, 100.0, 1, True)),
        ([True, False], "bool", 0.8, ("bool", 2, 100.0, 2, True)),
        (["x", "y", 1.5], "category", 0.8, ("str", 2, 200 / 3, 3, False)),
        ([None, None], object, 0.8, (None, 0, 0.0, 0, False)),
    ])
    def test_dominant_type_matches_pandas_value_types(self, values, dtype, threshold, expected):
        series = pd.Series(values, dtype=dtype)
        record = DominantTypeTest(mostly_threshold=threshold).run_test(pd.DataFrame({"x": series}))["x"]
        assert list(record) == ["test", "test_type", "dominant_type", "dominant_type_count",
                                "dominant_type_percentage", "total_values", "pattern_detected", "occurence"]
        got = (record["dominant_type"], record["dominant_type_count"], record["dominant_type_percentage"],
               record["total_values"], record["pattern_detected"])
        assert got[:2] == expected[:2] and got[2] == pytest.approx(expected[2]) and got[3:] == expected[3:]
        assert record["occurence"] == record["dominant_type_percentage"]
        if expected[0] is not None:
            assert expected[0] == series.dropna().apply(type).value_counts().index[0].__name__

    def test_dominant_type_threshold_is_read_at_run(self):
        test = DominantTypeTest()
        test.mostly_threshold = None
        with pytest.raises(TypeError):
            test.run_test(pd.DataFrame({"x": [1]}))


class TestDateAndTypeTests:
    def test_date_range_bounds_and_outliers(self):
        times = pd.to_datetime(["2000-01-01", "1970-01-08", "1970-01-07 23:59:59", "2029-12-24", None, "2000-01-01",
                                "2000-01-01"], format="ISO8601")
        frame = pd.DataFrame({"d": times, "x": range(7)}, index=list("abcdefg"))
        record = DateRangeTest().run_test(frame)
        assert list(record) == ["d"]
        record = record["d"]
        assert list(record) == ["test", "median_date", "lower_bound", "upper_bound", "outlier_indices",
                                "outlier_values", "outlier_count"]
        assert record["median_date"] == pd.Timestamp("2000-01-01")
        assert (record["lower_bound"], record["upper_bound"]) == (pd.Timestamp("1970-01-08"), pd.Timestamp("2029-12-24"))
        assert record["outlier_indices"] == ["c"] and record["outlier_values"] == [pd.Timestamp("1970-01-07 23:59:59")]

    def test_date_range_on_missing_and_zero_windows(self):
        empty = DateRangeTest().run_test(pd.DataFrame({"d": pd.to_datetime([None, None])}))["d"]
        assert pd.isna(empty["median_date"]) and pd.isna(empty["lower_bound"]) and empty["outlier_count"] == 0
        zero = DateRangeTest(date_range_threshold_years=0).run_test(
            pd.DataFrame({"d": pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"], utc=True)}))["d"]
        assert zero["outlier_count"] == 2

    @pytest.mark.parametrize("values, dtype, expected", [
        ([1, "a", 2, None], object, ("int", True, ["int", "str"], 1 / 3)),
        (["a", 1, 2], object, ("int", True, ["str", "int"], 2 / 3)),
        (["a", "b"], object, ("str", False, ["str"], 0.0)),
        ([None, None], object, ("NoneType", False, ["NoneType"], 0)),
        (["x", "y"], "category", ("str", False, ["str"], 0.0)),
    ])
    def test_type_check(self, values, dtype, expected):
        series = pd.Series(values, dtype=dtype)
        record = TypeCheckTest().run_test(pd.DataFrame({"x": series, "n": range(len(values))}))
        assert list(record) == ["x"]
        record = record["x"]
        assert list(record) == ["primary_type", "is_mixed_type", "unique_types", "mixed_percentage", "inferred_type"]
        assert (record["primary_type"], record["is_mixed_type"], record["unique_types"]) == expected[:3]
        assert record["mixed_percentage"] == pytest.approx(expected[3])
        assert type(record["mixed_percentage"]) is type(expected[3])
        assert record["inferred_type"] == pd.api.types.infer_dtype(series, skipna=True)

    def test_a_mixed_inference_label_marks_the_column_mixed(self):
        record = TypeCheckTest().run_test(pd.DataFrame({"x": pd.Series([1, 2.5], dtype=object)}))["x"]
        assert record["inferred_type"] == "mixed-integer-float" or record["is_mixed_type"]
        record = TypeCheckTest().run_test(pd.DataFrame({"x": pd.Series([1, "a"], dtype=object)}))["x"]
        assert record["inferred_type"] == "mixed-integer" and record["is_mixed_type"]


class TestRelevantColumns:
    """Which columns each test examines, against pandas' own dtype tests."""

    FRAME = pd.DataFrame({
        "f": [1.5, 2.0], "i": [1, 2], "b": [True, False], "n": pd.array([1, None], dtype="Int64"),
        "c": [1 + 2j, 3j], "o": ["a", 1], "cat": pd.Categorical(["x", "y"]),
        "s": pd.array(["p", None], dtype="string"), "d": pd.to_datetime(["2020-01-01", None]),
        "tz": pd.to_datetime(["2020-01-01", "2021-01-01"]).tz_localize("UTC"),
        "span": pd.to_timedelta([1, 2], unit="D"), 7: [0.0, 1.0],
    })

    @pytest.mark.parametrize("test, keep", [
        (ZScoreTest(), pd.api.types.is_numeric_dtype),
        (PositiveValueTest(), pd.api.types.is_numeric_dtype),
        (DateRangeTest(), pd.api.types.is_datetime64_any_dtype),
        (TypeCheckTest(), lambda dtype: dtype == np.dtype("O") or isinstance(dtype, pd.CategoricalDtype)),
        (MissingValuesTest(), lambda dtype: True),
    ])
    def test_columns_follow_the_dtype_in_frame_order(self, test, keep):
        expected = [label for label, dtype in self.FRAME.dtypes.items() if keep(dtype)]
        assert test.get_relevant_columns(self.FRAME) == expected
