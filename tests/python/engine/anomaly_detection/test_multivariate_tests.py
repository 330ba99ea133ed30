"""Correlation, Isolation Forest and Mahalanobis tests and the feature detectors against scipy, NumPy and scikit-learn."""

import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.covariance import MinCovDet
from sklearn.ensemble import IsolationForest

from pellar_navlet.engine.anomaly_detection.detectors import (
    CorrelationTest,
    IsolationForestFeatureDetector,
    IsolationForestTest,
    MahalanobisFeatureDetector,
    MahalanobisTest,
)


def frame(rows=300, seed=5, index=None):
    rng = np.random.default_rng(seed)
    data = pd.DataFrame({
        "a": rng.normal(size=rows),
        "text": rng.choice(["p", "q"], rows),
        "b": rng.integers(0, 20, rows),
        "flag": rng.random(rows) < 0.5,
        "c": rng.normal(size=rows),
    }, index=index)
    data["d"] = data["a"] * 3 + rng.normal(scale=0.01, size=rows)
    return data


class TestCorrelation:
    @pytest.mark.parametrize("method, reference", [("pearson", stats.pearsonr), ("spearman", stats.spearmanr)])
    def test_every_numeric_pair_in_order_against_scipy(self, method, reference):
        data = frame()
        record = CorrelationTest(method=method).run_test(data)
        assert list(record) == ["test", "method", "correlations"] and record["test"] == "Correlation"
        numeric = ["a", "b", "flag", "c", "d"]
        pairs = [(x, y) for i, x in enumerate(numeric) for y in numeric[i + 1:]]
        assert [entry["columns"] for entry in record["correlations"]] == pairs
        for entry in record["correlations"]:
            assert list(entry) == ["columns", "correlation_value", "warning"]
            x, y = entry["columns"]
            expected = reference(data[x].astype(float), data[y].astype(float))[0]
            assert entry["correlation_value"] == pytest.approx(expected, abs=1e-12)
            assert entry["warning"] == (abs(expected) > 0.9)
        assert [entry["columns"] for entry in record["correlations"] if entry["warning"]] == [("a", "d")]

    @pytest.mark.parametrize("columns", [
        {"x": [1.0, 2.0, 3.0], "y": [1.0, 1.0, 1.0]},
        {"x": [1.0, math.nan, 3.0], "y": [1.0, 2.0, 4.0]},
        {"x": [1.0], "y": [2.0]},
    ])
    @pytest.mark.parametrize("method", ["pearson", "spearman"])
    def test_undefined_correlations_are_nan_and_never_warn(self, columns, method):
        (entry,) = CorrelationTest(method=method).run_test(pd.DataFrame(columns))["correlations"]
        assert math.isnan(entry["correlation_value"]) and entry["warning"] is False

    def test_threshold_is_strict(self):
        data = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "y": [4.0, 3.0, 2.0, 1.0]})
        assert CorrelationTest(corr_threshold=0.99).run_test(data)["correlations"][0]["warning"] is True
        assert CorrelationTest(corr_threshold=1.0).run_test(data)["correlations"][0]["warning"] is False

    def test_method_is_checked_at_run(self):
        test = CorrelationTest(method="Pearson")
        with pytest.raises(ValueError, match=r"^Invalid method\. Choose either 'pearson' or 'spearman'\.$"):
            test.run_test(pd.DataFrame({"t": ["x"]}))
        assert CorrelationTest().run_test(pd.DataFrame({"x": [1.0], "t": ["a"]}))["correlations"] == []


class TestIsolationForests:
    def test_forest_test_matches_scikit_learn_with_the_same_random_stream(self):
        data = frame(index=[f"r{k}" for k in range(300)])
        numeric = data[["a", "b", "flag", "c", "d"]].to_numpy()
        np.random.seed(11)
        record = IsolationForestTest(contamination=0.05, n_estimators=50).run_test(data)
        np.random.seed(11)
        forest = IsolationForest(n_estimators=50, contamination=0.05).fit(numeric)
        assert list(record) == ["test", "contamination", "n_estimators", "outliers", "outlier_count", "anomaly_scores"]
        assert (record["test"], record["contamination"], record["n_estimators"]) == ("Isolation Forest", 0.05, 50)
        assert record["outliers"] == list(data.index[forest.predict(numeric) == -1])
        assert record["outlier_count"] == len(record["outliers"]) == 15
        np.testing.assert_allclose(record["anomaly_scores"], forest.decision_function(numeric))

    def test_feature_detector_reports_the_same_rows_for_every_number_column(self):
        data = frame(index=[f"r{k}" for k in range(300)])
        numeric = data.select_dtypes(include="number")
        np.random.seed(4)
        result = IsolationForestFeatureDetector().run_test(data)
        np.random.seed(4)
        labels = IsolationForest(contamination=0.1).fit(numeric).predict(numeric)
        flagged = labels == -1
        assert list(result) == ["a", "b", "c", "d"]
        for column, record in result.items():
            assert list(record) == ["outlier_count", "outlier_indices", "outlier_values"]
            assert record["outlier_indices"] == list(data.index[flagged])
            assert record["outlier_values"] == data[column][flagged].tolist()
            assert record["outlier_count"] == 30

    def test_feature_detector_edge_frames(self):
        assert IsolationForestFeatureDetector().run_test(pd.DataFrame({"t": ["a"], "f": [True]})) == {}
        assert IsolationForestFeatureDetector().run_test(pd.DataFrame({"x": pd.Series([], dtype=float)})) == {}
        with pytest.raises(TypeError):
            IsolationForestFeatureDetector(isolation_forest_params=[("contamination", 0.1)]).run_test(frame())
        with pytest.raises(TypeError):
            IsolationForestFeatureDetector(isolation_forest_params={"trees": 3}).run_test(frame())


class TestMahalanobis:
    def test_feature_detector_distances_match_numpy(self):
        data = frame(rows=120)
        numeric = data.select_dtypes(include="number")
        x = numeric.to_numpy(dtype=float)
        inverse = np.linalg.inv(np.cov(x, rowvar=False))
        diff = x - numeric.mean().to_numpy()
        expected = np.sqrt(np.einsum("ij,jk,ik->i", diff, inverse, diff))
        detector = MahalanobisFeatureDetector(threshold=2.5)
        distances = detector._compute_mahalanobis_distance(numeric, numeric.mean(), inverse)
        np.testing.assert_allclose(distances, expected, rtol=1e-9)
        assert (distances ** 2).sum() == pytest.approx((len(x) - 1) * x.shape[1])
        result = detector.run_test(data.set_axis([f"r{k}" for k in range(120)]))
        flagged = np.flatnonzero(expected > 2.5).tolist()
        assert result["a"]["outlier_indices"] == flagged and result["b"]["outlier_values"] == data["b"].iloc[flagged].tolist()
        assert list(result) == ["a", "b", "c", "d"]

    @pytest.mark.parametrize("columns, cause", [
        ({"x": [1.0, 2.0, 3.0]}, "fewer than two numeric columns"),
        ({"x": [1.0], "y": [2.0]}, "fewer than two rows"),
        ({"x": [1.0, 2.0, 3.0], "y": [5.0, 5.0, 5.0]}, "singular"),
    ])
    def test_feature_detector_warns_when_it_cannot_invert(self, columns, cause):
        with pytest.warns(RuntimeWarning, match=cause):
            assert MahalanobisFeatureDetector().run_test(pd.DataFrame(columns)) == {}

    def test_feature_detector_with_a_missing_value_flags_nothing(self):
        result = MahalanobisFeatureDetector().run_test(pd.DataFrame({"x": [1.0, 2.0, math.nan, 4.0], "y": [1.0, 3.0, 2.0, 5.0]}))
        assert result["x"] == {"outlier_count": 0, "outlier_indices": [], "outlier_values": []}
        assert MahalanobisFeatureDetector().run_test(pd.DataFrame({"t": ["a"]})) == {}

    def test_robust_test_matches_min_cov_det(self):
        data = frame(rows=100)
        features = ["a", "c", "d"]
        np.random.seed(2)
        result = MahalanobisTest(data, features).run_test()
        np.random.seed(2)
        squared = MinCovDet().fit(data[features].to_numpy()).mahalanobis(data[features].to_numpy())
        flagged = np.flatnonzero(squared > np.percentile(squared, 97.5)).tolist()
        record = result["mahalanobis"]
        assert list(record) == ["outlier_count", "outlier_indices", "outlier_values"]
        assert record["outlier_indices"] == flagged and record["outlier_count"] == 3
        assert record["outlier_values"] == data[features].iloc[flagged].to_numpy().tolist()

    def test_robust_test_keeps_all_columns_and_warns_on_failure(self):
        data = pd.DataFrame({"x": [1.0, 2.0], "word": ["a", "b"]})
        assert MahalanobisTest(data, []).features == ["x", "word"]
        with pytest.warns(RuntimeWarning, match="MahalanobisTest found no result"):
            assert MahalanobisTest(data).run_test() == {}
