"""The anomaly-detection packages' names, the test contract and the tests' construction."""

import importlib

import pandas as pd
import pytest

import pellar_navlet.engine.anomaly_detection as root
from pellar_navlet.engine.anomaly_detection import detectors
from pellar_navlet.engine.anomaly_detection.core.base_interpreter import BaseInterpreter as AbstractInterpreter
from pellar_navlet.engine.anomaly_detection.core.base_test import BaseTest
from pellar_navlet.engine.anomaly_detection.detectors import univariate_tests as uni
from pellar_navlet.engine.anomaly_detection.interpreters import interpreters as interp

ROOT_NAMES = [
    "BaseInterpreter", "BaseTest", "CorrelationInterpreter", "CorrelationTest", "DateRangeInterpreter",
    "DateRangeTest", "IsolationForestTest", "MahalanobisTest", "NumericRangeInterpreter", "PositiveValueTest",
    "UnivariateThresholdInterpreter", "ZScoreTest",
]
DETECTOR_NAMES = [
    "CorrelationTest", "DateRangeTest", "DominantTypeTest", "IQRTest", "IsolationForestFeatureDetector",
    "IsolationForestTest", "MADTest", "MahalanobisFeatureDetector", "MahalanobisTest", "MedianMADTest",
    "PositiveValueTest", "TypeCheckTest", "ZScoreTest", "clean_rules", "consolidate_broader_rules",
    "is_antecedent_broader", "is_consequent_broader", "is_rule_broader", "prune_redundant_rules",
]
INTERPRETER_NAMES = [
    "CorrelationInterpreter", "DateRangeInterpreter", "MultivariateFeatureAnomalyInterpreter",
    "NumericRangeInterpreter", "RuleInterpreter", "TypeDominanceInterpreter", "UnivariateThresholdInterpreter",
]


class TestNames:
    @pytest.mark.parametrize("package, names", [
        ("pellar_navlet.engine.anomaly_detection", ROOT_NAMES),
        ("pellar_navlet.engine.anomaly_detection.detectors", DETECTOR_NAMES),
        ("pellar_navlet.engine.anomaly_detection.interpreters", INTERPRETER_NAMES),
        ("pellar_navlet.engine.anomaly_detection.data_firewall", ["DataFirewall"]),
    ])
    def test_each_package_offers_exactly_its_names(self, package, names):
        assert importlib.import_module(package).__all__ == names

    def test_the_root_offers_the_abstract_interpreter_not_the_interpreters_base(self):
        assert root.BaseInterpreter is AbstractInterpreter
        assert root.BaseInterpreter is not interp.BaseInterpreter

    def test_missing_values_test_is_reached_through_its_module_only(self):
        assert not hasattr(detectors, "MissingValuesTest") and not hasattr(root, "MissingValuesTest")
        assert uni.MissingValuesTest().test_type == "regularity"

    def test_the_interpreters_module_offers_nine_classes(self):
        for name in INTERPRETER_NAMES + ["BaseInterpreter", "MissingValuesInterpreter"]:
            assert isinstance(getattr(interp, name), type)
        assert not hasattr(importlib.import_module("pellar_navlet.engine.anomaly_detection.interpreters"),
                           "MissingValuesInterpreter")

    @pytest.mark.parametrize("name", ["clean_rules", "prune_redundant_rules"])
    def test_rule_names_are_the_rule_engines_own(self, name):
        helpers = importlib.import_module("pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_helpers")
        assert getattr(detectors, name) is getattr(helpers, name)
        assert getattr(detectors, name)([]) == []


class TestContract:
    @pytest.mark.parametrize("test_type", ["Anomaly", "anomaly ", "", "outlier"])
    def test_base_refuses_other_test_types(self, test_type):
        class Concrete(BaseTest):
            def run_test(self, data):
                return {}

            def get_relevant_columns(self, data):
                return []

        with pytest.raises(ValueError, match=r"^test_type must be either 'anomaly' or 'regularity'$"):
            Concrete(test_type)
        assert Concrete("regularity").test_type == "regularity"

    def test_base_without_its_abstract_operations_cannot_be_built(self):
        class Half(BaseTest):
            def run_test(self, data):
                return {}

        with pytest.raises(TypeError, match="abstract"):
            BaseTest("anomaly")
        with pytest.raises(TypeError, match="get_relevant_columns"):
            Half("anomaly")
        with pytest.raises(TypeError, match="interpret"):
            AbstractInterpreter()

    @pytest.mark.parametrize("cls, test_type, name", [
        (uni.DateRangeTest, "anomaly", "Date Range"), (uni.DominantTypeTest, "regularity", "Dominant Type Test"),
        (uni.TypeCheckTest, "anomaly", "Type Check Mixed"), (uni.MedianMADTest, "regularity", "Median MAD"),
        (uni.ZScoreTest, "anomaly", "Z-Score"), (uni.PositiveValueTest, "regularity", "Positive Value"),
        (uni.IQRTest, "anomaly", "IQR Test"), (uni.MADTest, "anomaly", "MAD Test"),
        (uni.MissingValuesTest, "regularity", "Missing Values Test"),
    ])
    def test_univariate_tests_have_their_type_and_display_name(self, cls, test_type, name):
        test = cls()
        assert (test.test_type, test._test_name) == (test_type, name)
        assert isinstance(test, BaseTest)

    @pytest.mark.parametrize("cls", [uni.ZScoreTest, uni.IQRTest, uni.MADTest, uni.DateRangeTest])
    @pytest.mark.parametrize("given", ["regularity", "other"])
    def test_a_given_test_type_is_ignored(self, cls, given):
        assert cls(test_type=given).test_type == "anomaly"

    @pytest.mark.parametrize("cls, kwargs", [
        (uni.TypeCheckTest, {"x": 1}), (uni.MissingValuesTest, {"test_type": "regularity"}),
        (uni.DominantTypeTest, {"threshold": 1}), (detectors.CorrelationTest, {"test_type": "anomaly"}),
    ])
    def test_unknown_settings_are_type_errors(self, cls, kwargs):
        with pytest.raises(TypeError):
            cls(**kwargs)

    def test_defaults_are_stored_as_given(self):
        assert uni.DateRangeTest().date_range_threshold_days == 10950
        assert uni.DateRangeTest(date_range_threshold_years=0.5).date_range_threshold_days == 182.5
        assert uni.DominantTypeTest().mostly_threshold == 0.8
        assert uni.PositiveValueTest().pattern_threshold == 0.95
        assert (uni.ZScoreTest().threshold, uni.MADTest(threshold="x").threshold) == (3.0, "x")
        correlation = detectors.CorrelationTest()
        assert (correlation.corr_threshold, correlation.method) == (0.9, "spearman")
        forest = detectors.IsolationForestTest()
        assert (forest.contamination, forest.n_estimators) == ("auto", 100)
        feature = detectors.IsolationForestFeatureDetector()
        assert (feature.isolation_forest_params, feature.test_type, feature.iqr_multiplier) == (
            {"contamination": 0.1}, "IQR", 1.5)
        assert detectors.IsolationForestFeatureDetector().isolation_forest_params is not feature.isolation_forest_params
        assert detectors.IsolationForestFeatureDetector(isolation_forest_params={}).isolation_forest_params == {}
        mahalanobis = detectors.MahalanobisFeatureDetector()
        assert (mahalanobis.threshold, mahalanobis.test_type, mahalanobis.mad_threshold) == (0.05, "MAD", 3.0)

    @pytest.mark.parametrize("value", [-0.1, 1.5, float("nan")])
    def test_positive_value_threshold_is_checked_at_construction(self, value):
        with pytest.raises(ValueError, match=r"^pattern_threshold must be between 0 and 1$"):
            uni.PositiveValueTest(pattern_threshold=value)
        assert uni.PositiveValueTest(pattern_threshold=0).pattern_threshold == 0

    def test_attributes_left_absent_are_absent(self):
        assert not hasattr(detectors.CorrelationTest(), "_test_name")
        assert not hasattr(detectors.IsolationForestFeatureDetector(), "_test_name")
        assert not hasattr(interp.UnivariateThresholdInterpreter(pd.DataFrame()), "results")

    def test_a_subclass_column_rule_applies_and_settings_are_read_at_each_run(self):
        class OnlyB(uni.ZScoreTest):
            def get_relevant_columns(self, data):
                return ["b"]

        frame = pd.DataFrame({"a": [0.0] * 9 + [10.0], "b": [0.0] * 9 + [10.0]})
        test = OnlyB()
        assert list(test.run_test(frame)) == ["b"]
        assert test.run_test(frame)["b"]["outlier_count"] == 0
        test.threshold = 2.0
        assert test.run_test(frame)["b"]["outlier_count"] == 1

    def test_a_python_test_can_be_written_on_the_base(self):
        class Rows(BaseTest):
            def __init__(self):
                super().__init__("anomaly")

            def run_test(self, data):
                return {column: {"outlier_count": 0} for column in self.get_relevant_columns(data)}

            def get_relevant_columns(self, data):
                return list(data.columns)

        assert Rows().run_test(pd.DataFrame({"x": [1]})) == {"x": {"outlier_count": 0}}
