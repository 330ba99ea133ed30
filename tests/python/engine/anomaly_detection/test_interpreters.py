"""The result interpreters: findings, summaries and expectation records, to the character."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection.detectors.univariate_tests import DateRangeTest
from pellar_navlet.engine.anomaly_detection.interpreters.interpreters import (
    BaseInterpreter,
    CorrelationInterpreter,
    DateRangeInterpreter,
    MissingValuesInterpreter,
    MultivariateFeatureAnomalyInterpreter,
    NumericRangeInterpreter,
    TypeDominanceInterpreter,
    UnivariateThresholdInterpreter,
)
from pellar_navlet.engine.entities.test_config.entity_test import Category

FORTY = pd.DataFrame({"x": range(40)})


class TestBases:
    def test_attributes_after_construction(self):
        base = BaseInterpreter()
        assert (base.results, base.data) == ({}, None)
        for cls in (UnivariateThresholdInterpreter, TypeDominanceInterpreter, MissingValuesInterpreter):
            built = cls(FORTY)
            assert (built.total_data_points, built.version, built.expectations) == (40, "2.0.0", [])
            assert not hasattr(built, "results") and not hasattr(built, "data")
        for cls in (NumericRangeInterpreter, DateRangeInterpreter):
            assert (cls().data, cls().results) == (None, {})
        correlation = CorrelationInterpreter()
        assert correlation.results == {} and not hasattr(correlation, "data")
        assert not isinstance(correlation, BaseInterpreter)
        multivariate = MultivariateFeatureAnomalyInterpreter(FORTY)
        assert multivariate.data is FORTY and multivariate.total_data_points == 40 and multivariate.results == {}

    @pytest.mark.parametrize("interpreter", [
        UnivariateThresholdInterpreter(FORTY), TypeDominanceInterpreter(FORTY), MissingValuesInterpreter(FORTY),
        NumericRangeInterpreter(), DateRangeInterpreter(), CorrelationInterpreter(),
        MultivariateFeatureAnomalyInterpreter(FORTY),
    ])
    def test_interpret_keeps_the_very_results(self, interpreter):
        results = {"correlations": []} if isinstance(interpreter, CorrelationInterpreter) else {}
        interpreter.interpret(results)
        assert interpreter.results is results


class TestUnivariateThreshold:
    def test_outliers_share_and_range_expectation(self):
        interpreter = UnivariateThresholdInterpreter(FORTY)
        result = {"test": "IQR Test", "lower_bound": -1.0, "upper_bound": 7.0, "outlier_indices": [1],
                  "outlier_values": [100], "outlier_count": 5}
        findings, summary = interpreter.interpret({"x": result})
        assert findings == [(True, "5 outliers detected in column 'x' using IQR Test. This represents 12.50% of the "
                                   "total data points.")]
        assert summary == {"x": {"outlier_count": 5, "outlier_percentage": 12.5, "outlier_indices": [1],
                                 "outlier_values": [100]}}
        (record,) = interpreter.expectations
        assert list(record) == ["name", "type", "parameters", "description", "number_of_datasets_required",
                                "number_of_models_required", "feature_type", "category", "version", "active"]
        assert record["parameters"] == {"column": "x", "min_value": -1.0, "max_value": 7.0, "mostly": 0.875,
                                        "strict_min": False, "strict_max": False}
        assert record["description"] == "Expect column 'x' values to be between -1.0 and 7.0 based on IQR Test."
        assert (record["name"], record["type"], record["category"]) == (
            "expect_column_values_to_be_between", "pellar_v1", Category.GREAT_EXPECTATIONS)
        assert record["feature_type"] == ["numerical"] and record["active"] is True

    @pytest.mark.parametrize("result, options, finding, expectations", [
        ({"outlier_count": 0, "lower_bound": 0}, {}, (False, "No outliers detected in column 'x' using Univariate Test."), 1),
        ({"outlier_count": 5, "upper_bound": 1}, {"min_outlier_percentage": 20},
         (True, "5 outliers detected in column 'x' using Univariate Test. This represents 12.50% of the total data points."), 0),
        ({"test": "Median MAD", "test_type": "regularity", "pattern_detected": True, "occurence": 0.8},
         {}, (False, "No clear pattern detected in column 'x' using Median MAD."), 0),
        ({"test": "Dominant Type Test", "test_type": "regularity", "pattern_detected": True, "occurence": 75.0},
         {}, (True, "Pattern detected in column 'x' using Dominant Type Test."), 0),
        ({"test_type": "anomaly"}, {}, None, 0),
        ({"test_type": "other", "outlier_count": 1}, {}, None, 0),
    ])
    def test_branches(self, result, options, finding, expectations):
        interpreter = UnivariateThresholdInterpreter(FORTY)
        findings, summary = interpreter.interpret({"x": result, "skipped": "not a mapping"}, **options)
        assert findings == ([finding] if finding else [])
        assert ("x" in summary) == ("outlier_count" in result and result.get("test_type", "anomaly") == "anomaly")
        assert len(interpreter.expectations) == expectations

    def test_positive_value_bound_and_only_expectations(self):
        interpreter = UnivariateThresholdInterpreter(FORTY)
        result = {"test": "Positive Value", "test_type": "regularity", "pattern_detected": True, "occurence": 0.95,
                  "lower_bound": 0, "upper_bound": None}
        records = interpreter.interpret({"x": result}, return_expectations_only=True)
        assert records is interpreter.expectations
        assert records[0]["description"] == "Expect column 'x' values to be between 0 and None based on Positive Value."
        assert records[0]["parameters"]["mostly"] == 1.0
        interpreter.interpret({})
        assert interpreter.expectations == [] and records != []

    def test_more_outliers_than_rows_and_a_frame_without_rows(self):
        findings, summary = UnivariateThresholdInterpreter(FORTY).interpret({"x": {"outlier_count": 80, "lower_bound": 1}})
        assert summary["x"]["outlier_percentage"] == 200.0
        empty = UnivariateThresholdInterpreter(pd.DataFrame({"x": []}))
        findings, summary = empty.interpret({"x": {"outlier_count": 0, "lower_bound": 1}})
        assert summary["x"]["outlier_percentage"] == 0.0 and empty.expectations[0]["parameters"]["mostly"] == 1.0


class TestTypeAndMissing:
    @pytest.mark.parametrize("result, finding, records", [
        ({"dominant_type": "int", "dominant_type_percentage": 85.0},
         (True, "Column 'c' has a dominant type 'int', representing 85.00% of the data."), 1),
        ({"dominant_type": "int", "dominant_type_percentage": 80}, (True, "Column 'c' has a dominant type 'int', representing 80.00% of the data."), 1),
        ({"dominant_type": "", "dominant_type_percentage": 95}, (False, "Column 'c' has no dominant type exceeding the mostly threshold."), 0),
        ({}, (False, "Column 'c' has no dominant type exceeding the mostly threshold."), 0),
    ])
    def test_type_dominance(self, result, finding, records):
        interpreter = TypeDominanceInterpreter(FORTY)
        findings, summary = interpreter.interpret({"c": result})
        assert findings == [finding] and len(interpreter.expectations) == records
        assert summary == {"c": {"dominant_type": result.get("dominant_type"),
                                 "dominant_type_percentage": result.get("dominant_type_percentage", 0)}}
        if records:
            record = interpreter.expectations[0]
            assert record["parameters"] == {"column": "c", "type_list": "int"}
            assert record["description"] == "Expect column 'c' to contain values of type 'int' based on Dominant Type Test."
            assert record["feature_type"] == ["categorical", "numerical"]

    def test_missing_values(self):
        interpreter = MissingValuesInterpreter(FORTY)
        findings, summary = interpreter.interpret({"a": {"no_missing_values": True, "missing_count": 0},
                                                   "b": {"missing_count": 1}, "c": {}})
        assert findings == [(True, "Column 'a' has no missing values."), (False, "Column 'b' has 1 missing values."),
                            (False, "Column 'c' has 0 missing values.")]
        assert summary["c"] == {"missing_count": 0, "no_missing_values": False}
        (record,) = interpreter.expectations
        assert list(record) == ["name", "type", "parameters", "number_of_datasets_required", "number_of_models_required",
                                "description", "feature_type", "category", "version", "active"]
        assert (record["name"], record["parameters"], record["description"]) == (
            "expect_column_values_to_not_be_null", {"column": "a"}, "Expect the column values to not be null.")


class TestRanges:
    def test_numeric_range_branches(self):
        findings, summary = NumericRangeInterpreter().interpret({
            "p": {"all_positive": True}, "q": {"all_positive": None}, "r": {"min_value": 0, "max_value": 5},
            "s": {"min_value": 0}, "t": "skipped"})
        assert findings == [
            (True, "All values in column 'p' are positive. Consider using a cutoff threshold of >0."),
            (True, "Values in column 'r' are within the range [0, 5]. Consider filtering out values outside this range "
                   "or setting new bounds if appropriate."),
            (True, "No 'all_positive' attribute or explicit min/max range found for column 's'. Assuming default range "
                   "of (-10, 10). Consider validating or setting specific range bounds."),
        ]
        assert summary == {"p": {"all_positive": True, "recommendation": ">0"}, "q": {"all_positive": None},
                           "r": {"min_value": 0, "max_value": 5, "recommendation": "[0, 5]"},
                           "s": {"min_value": -10, "max_value": 10, "recommendation": "[-10, 10]"}}

    def test_date_range_texts_from_a_real_run(self):
        dates = pd.to_datetime(["2000-01-01"] * 5 + ["1900-01-01", "1900-01-01", "2100-01-01"])
        results = DateRangeTest().run_test(pd.DataFrame({"d": dates}))
        findings, summary = DateRangeInterpreter().interpret({**results, "none": {"outlier_count": 1}})
        assert findings == [(True, "3 date outliers detected in column 'd' outside the range of 1970-01-08 to 2029-12-24. "
                                   "Unique outlier values: [Timestamp('1900-01-01 00:00:00'), Timestamp('2100-01-01 00:00:00')]. "
                                   "Consider adding a filter to exclude these dates or investigate why these dates are present.")]
        assert list(summary) == ["d"] and summary["d"]["outlier_count"] == 3
        assert len(summary["d"]["unique_outlier_values"]) == 2
        clean = DateRangeTest().run_test(pd.DataFrame({"d": pd.to_datetime(["2020-01-01"])}))
        assert DateRangeInterpreter().interpret(clean)[0] == [
            (False, "No date outliers detected in column 'd' within the range of 1990-01-08 to 2049-12-24.")]


class TestCorrelationAndFeatures:
    PAIR = {"columns": ("a", "b"), "correlation_value": 0.95612, "warning": True}

    @pytest.mark.parametrize("target, features, advice", [
        ("a", ["a", "b", "c"], " Consider removing one of these features (a or b) from the input features to avoid redundancy."),
        ("b", ["a"], " Check for potential data leakage as 'b' (target variable) is highly correlated with a."),
        (None, None, ""),
    ])
    def test_correlation_warnings_and_advice(self, target, features, advice):
        text = "Warning: High correlation detected between 'a' and 'b' (Correlation: 0.956)." + advice
        findings, summary = CorrelationInterpreter().interpret(
            {"correlations": [self.PAIR, {"columns": ("a", "c"), "correlation_value": 0.1, "warning": False}]},
            target_variable=target, input_features=features)
        assert findings == [(True, text)]
        assert summary == {"high_correlations": [{"features": ("a", "b"), "correlation_value": 0.95612, "interpretation": text}]}

    def test_correlation_needs_its_keys(self):
        with pytest.raises(KeyError):
            CorrelationInterpreter().interpret({})
        with pytest.raises(ValueError):
            CorrelationInterpreter().interpret({"correlations": [{"columns": ("a",), "correlation_value": 1, "warning": True}]})

    def test_feature_anomalies(self):
        data = pd.DataFrame({"f": [3, 120, -7, 1, 2], "g": [1, 2, 1, 2, 1], "t": ["a", "b", "c", "a", "b"],
                             "z": [1.0, 2.0, 3.0, 4.0, 5.0], "w": [1.0, 2.0, 3.0, 4.0, 5.0]})
        texts, analysis = MultivariateFeatureAnomalyInterpreter(data).interpret({
            "f": {"outlier_count": 4, "outlier_values": [3, 120, 3, -7], "outlier_indices": [10, 11, 12, 13]},
            "g": {"outlier_count": 2, "outlier_values": [1, 2], "outlier_indices": [0, 1]},
            "t": {"outlier_count": 3, "outlier_values": ["a", "b", "a"], "outlier_indices": [0, 1, 3]},
            "z": {"outlier_count": 0},
            "w": {"outlier_count": 1, "outlier_values": [[4.0, 9]], "outlier_indices": [7]},
            "skip": [1],
        })
        assert texts == ["Feature 'f' has 4 outliers. Extreme outlier values: [(-7,), (120,)].",
                         "Feature 't' has 3 outliers. Extreme outlier values: [('a',), ('b',)].",
                         "No outliers detected for feature 'z'.",
                         "Feature 'w' has 1 outliers. Extreme outlier values: [(4.0,), (4.0,)]."]
        assert analysis["f"] == {"outlier_count": 4, "outlier_values": [(-7,), (120,)], "outlier_indices": [13, 11]}
        assert analysis["t"]["outlier_indices"] == [0, 1, 3] and "g" not in analysis
        interpreter = MultivariateFeatureAnomalyInterpreter(data)
        interpreter.data = None
        with pytest.raises(ValueError, match=r"^No data available to interpret\.$"):
            interpreter.interpret({})


class TestNumpyScalarsReadAsTheirPythonNumbers:
    """Results written by NumPy code hold NumPy scalars: the findings are those of the same Python numbers."""

    @staticmethod
    def numpy_of(value):
        if isinstance(value, bool):
            return np.bool_(value)
        if isinstance(value, int):
            return np.int64(value)
        if isinstance(value, float):
            return np.float64(value)
        return value

    @pytest.mark.parametrize("interpreter, results, options", [
        (UnivariateThresholdInterpreter, {"x": {"outlier_count": 5, "lower_bound": 1.5, "upper_bound": 9.0}}, {}),
        (UnivariateThresholdInterpreter, {"x": {"outlier_count": 0, "lower_bound": 1}}, {"min_outlier_percentage": 0}),
        (UnivariateThresholdInterpreter, {"x": {"test_type": "regularity", "test": "Median MAD",
                                                "pattern_detected": True, "occurence": 0.9, "lower_bound": 1}},
         {"mostly_threshold": 0.85}),
        (UnivariateThresholdInterpreter, {"x": {"test_type": "regularity", "pattern_detected": True,
                                                "occurence": 0.8, "upper_bound": 2}}, {"mostly_threshold": 0.8}),
        (TypeDominanceInterpreter, {"c": {"dominant_type": "int", "dominant_type_percentage": 80.0}},
         {"mostly_threshold": 0.8}),
        (TypeDominanceInterpreter, {"c": {"dominant_type": "str", "dominant_type_percentage": 79.99}}, {}),
        (MissingValuesInterpreter, {"a": {"no_missing_values": False, "missing_count": 3}}, {}),
    ])
    def test_expectation_interpreters(self, interpreter, results, options):
        plain = interpreter(FORTY)
        expected = plain.interpret(results, **options)
        numpy_results = {k: {f: self.numpy_of(v) for f, v in r.items()} for k, r in results.items()}
        numpy_options = {k: self.numpy_of(v) for k, v in options.items()}
        converted = interpreter(FORTY)
        assert converted.interpret(numpy_results, **numpy_options)[0] == expected[0]
        assert [e["description"] for e in converted.expectations] == [e["description"] for e in plain.expectations]

    def test_correlation_value_of_numpy_float32(self):
        pair = {"columns": ("a", "b"), "correlation_value": np.float32(0.95612), "warning": np.bool_(True)}
        (finding,), _ = CorrelationInterpreter().interpret({"correlations": [pair]}, target_variable="b")
        assert finding == (True, "Warning: High correlation detected between 'a' and 'b' (Correlation: 0.956). Check "
                                 "for potential data leakage as 'b' (target variable) is highly correlated with a.")

