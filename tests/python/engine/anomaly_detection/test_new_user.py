"""A first session with the anomaly tests and the firewall, as a new user would run it on a 100,000-row frame."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.anomaly_detection import CorrelationTest, ZScoreTest
from pellar_navlet.engine.anomaly_detection.data_firewall import DataFirewall
from pellar_navlet.engine.anomaly_detection.data_firewall.data_guardian import DataValidationError, ThresholdGuardian
from pellar_navlet.engine.anomaly_detection.detectors import TypeCheckTest

ROWS = 100_000

CONFIG = """
tests:
  - name: IQRTest
  - name: MADTest
    parameters: {threshold: 5.0}
  - name: MedianMADTest
  - name: PositiveValueTest
    parameters: {pattern_threshold: 0.9}
  - name: ZScoreTest
    parameters: {threshold: 6.0}
  - name: MissingValuesTest
  - name: DominantTypeTest
  - name: TypeCheckTest
  - name: DateRangeTest
    parameters: {date_range_threshold_years: 20}
  - name: CorrelationTest
    parameters: {corr_threshold: 0.95, method: pearson}
  - name: IsolationForestTest
    parameters: {contamination: 0.01, n_estimators: 20}
  - name: MahalanobisFeatureDetector
    parameters: {threshold: 6.0}
  - name: IsolationForestFeatureDetector
    parameters: {isolation_forest_params: {contamination: 0.001, n_estimators: 20}}
interpreters:
  - name: UnivariateThresholdInterpreter
    tests: [PositiveValueTest, MedianMADTest, IQRTest, MADTest, ZScoreTest]
  - {name: MissingValuesInterpreter, test: MissingValuesTest}
  - {name: TypeDominanceInterpreter, test: DominantTypeTest}
  - {name: NumericRangeInterpreter, test: TypeCheckTest}
  - {name: DateRangeInterpreter, test: DateRangeTest}
  - {name: CorrelationInterpreter, test: CorrelationTest}
  - name: MultivariateFeatureAnomalyInterpreter
    tests: [IsolationForestTest, MahalanobisFeatureDetector, IsolationForestFeatureDetector]
  - name: BaseInterpreter
recommendations:
  consolidate_numerical_interpretations: {interpreters: [UnivariateThresholdInterpreter]}
  analyze_numerical_outlier_recommendations: {interpreters: [UnivariateThresholdInterpreter]}
  analyze_correlation_results: {interpreters: [CorrelationInterpreter]}
  analyze_type_recommendations: {interpreters: [TypeDominanceInterpreter], display_title: Types}
  analyze_date_results: {interpreters: [DateRangeInterpreter]}
  analyze_numeric_range_recommendations: {interpreters: [NumericRangeInterpreter]}
  analyze_overall_recommendations:
    interpreters: [UnivariateThresholdInterpreter, CorrelationInterpreter, TypeDominanceInterpreter,
                   DateRangeInterpreter, NumericRangeInterpreter]
"""


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(2024)
    data = pd.DataFrame({
        "amount": rng.normal(100.0, 10.0, ROWS),
        "count": rng.integers(1, 50, ROWS),
        # An object column (not pandas' text type), so that numbers can be planted among its texts.
        "mixed": pd.Series(rng.choice(np.array(["a", "b", "c"], dtype=object), ROWS), dtype=object),
        "signup": pd.Timestamp("2015-06-01") + pd.to_timedelta(rng.integers(0, 3650, ROWS), unit="D"),
    })
    planted = [11, 4_000, 77_777]
    data.loc[planted, "amount"] = [900.0, -700.0, 1_500.0]
    data["amount_usd"] = data["amount"] * 1.1 + rng.normal(0, 0.05, ROWS)
    data.loc[[5, 6, 7], "mixed"] = [1, 2, 3.5]
    data.loc[[100, 200], "signup"] = pd.Timestamp("1950-01-01")
    data.loc[[300, 301, 302], "mixed"] = None
    return data


def test_the_tests_find_what_was_planted(frame):
    zscore = ZScoreTest(threshold=6.0).run_test(frame)["amount"]
    assert zscore["outlier_indices"] == [11, 4_000, 77_777]
    assert zscore["outlier_values"] == [900.0, -700.0, 1_500.0]
    assert len(zscore["z_scores"]) == ROWS
    mixed = TypeCheckTest().run_test(frame)["mixed"]
    assert mixed["is_mixed_type"] and mixed["unique_types"] == ["str", "int", "float"]
    (pair,) = [p for p in CorrelationTest(method="pearson").run_test(frame)["correlations"] if p["warning"]]
    assert pair["columns"] == ("amount", "amount_usd")


def test_a_firewall_file_naming_every_test_interpreter_and_analysis(frame, tmp_path):
    path = tmp_path / "firewall.yml"
    path.write_text(CONFIG)
    summary = DataFirewall(frame, target_variable="count", config_path=str(path)).run_all_from_config()
    assert list(summary) == [
        "IQRTest", "MADTest", "MedianMADTest", "PositiveValueTest", "ZScoreTest", "MissingValuesTest", "DominantTypeTest",
        "TypeCheckTest", "DateRangeTest", "CorrelationTest", "IsolationForestTest", "MahalanobisFeatureDetector",
        "IsolationForestFeatureDetector", "consolidate_numerical_interpretations",
        "analyze_numerical_outlier_recommendations", "analyze_correlation_results", "analyze_type_recommendations",
        "analyze_date_results", "analyze_numeric_range_recommendations", "analyze_overall_recommendations"]
    assert summary["ZScoreTest"]["interpretations"][0] == (
        True, "3 outliers detected in column 'amount' using Z-Score. This represents 0.00% of the total data points.")
    assert summary["MissingValuesTest"]["interpretations"][2] == (False, "Column 'mixed' has 3 missing values.")
    assert summary["DateRangeTest"]["interpretations"][0][1].startswith(
        "2 date outliers detected in column 'signup' outside the range of ")
    correlation_text = summary["CorrelationTest"]["interpretations"][0][1]
    assert correlation_text.startswith("Warning: High correlation detected between 'amount' and 'amount_usd'")
    # The univariate interpreter last read the Z-Score results: the thresholds are its outlier values.
    outliers = summary["analyze_numerical_outlier_recommendations"]
    assert outliers["amount"] == ("For feature 'amount': Minimum threshold for outliers: -700.0, Maximum threshold "
                                  "for outliers: 1500.0.")
    assert summary["analyze_correlation_results"] == [
        correlation_text.replace(").", "). Consider removing one of these features (amount or amount_usd) from the "
                                       "input features to avoid redundancy.")]
    assert summary["analyze_type_recommendations"]["mixed"] == (
        "Feature 'mixed' has consistent type 'str'. No type-related issues detected.")
    (date_text,) = summary["analyze_date_results"]
    assert date_text.startswith("Warning: 2 outliers detected in 'signup'. Dates should be between ")
    assert summary["analyze_numeric_range_recommendations"] == [
        "No 'all_positive' attribute or explicit min/max range found for column 'mixed'. Assuming default range of "
        "(-10, 10). Consider validating or setting specific range bounds."]
    overall = summary["analyze_overall_recommendations"]
    assert overall == (list(outliers.values()) + summary["analyze_correlation_results"]
                       + list(summary["analyze_type_recommendations"].values()) + summary["analyze_date_results"]
                       + summary["analyze_numeric_range_recommendations"])


def test_the_guardian_accepts_a_clean_frame_and_rejects_one_beyond_a_threshold(frame):
    recommendations = {"amount": "For feature 'amount': Minimum threshold for outliers: -700.0, Maximum threshold "
                                 "for outliers: 1500.0.",
                       "count": "For feature 'count': No outliers detected."}
    firewall = DataFirewall(frame)
    assert isinstance(firewall.create_data_guardian(ThresholdGuardian, recommendations), ThresholdGuardian)
    beyond = frame.copy()
    beyond.loc[9, "amount"] = 1_500.5
    with pytest.raises(DataValidationError, match=r"^Data validation failed:\nFeature 'amount' has values above the "
                                                  r"maximum threshold of 1500\.0\.$"):
        DataFirewall(beyond).create_data_guardian(ThresholdGuardian, recommendations)


def test_a_file_with_a_program_object_tag_is_refused(frame, tmp_path):
    path = tmp_path / "evil.yml"
    marker = tmp_path / "ran"
    path.write_text(f"tests:\n  - name: !!python/object/apply:os.system ['touch {marker}']\n")
    with pytest.raises(ValueError, match="plain-data reader"):
        DataFirewall(frame, config_path=str(path)).run_all_from_config()
    assert not marker.exists()
