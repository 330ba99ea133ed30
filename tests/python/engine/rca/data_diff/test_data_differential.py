import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.feature_selection import mutual_info_classif, mutual_info_regression

from pellar_navlet.engine.rca.data_diff.data_differential import DataDifferential as D


def random_frame(seed, rows=200, missing=True):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(
        {
            "a": rng.normal(size=rows),
            "b": rng.exponential(size=rows),
            "c": rng.integers(0, 5, size=rows),
            "flag": rng.integers(0, 2, size=rows).astype(bool),
            "text": rng.choice(["x", "y"], size=rows),
            "target": rng.normal(size=rows),
        }
    )
    if missing:
        frame.loc[rng.choice(rows, 20, replace=False), "a"] = np.nan
        frame.loc[rng.choice(rows, 5, replace=False), "b"] = np.nan
    return frame


class TestMoments:
    @pytest.mark.parametrize("seed", [0, 1])
    def test_each_column_matches_scipy_over_its_own_values(self, seed):
        frame = random_frame(seed)
        table = D.calc_moments(frame, exclude_col="target")
        assert table.index.name == "feature" and list(table.columns) == ["mean", "var", "skew", "kurt"]
        assert list(table.index) == ["a", "b", "c"]
        for column in table.index:
            values = frame[column].dropna().to_numpy(dtype=float)
            expected = [values.mean(), values.var(ddof=1), stats.skew(values, bias=False),
                        stats.kurtosis(values, fisher=False, bias=False)]
            assert table.loc[column].to_numpy() == pytest.approx(expected, rel=1e-9)

    @pytest.mark.parametrize(
        "values, expected",
        [
            ([1, 2, 3, 4], [2.5, 5 / 3, 0.0, 1.8]),
            ([0, 0, 0, 1], [0.25, 0.25, 2.0, 7.0]),
            ([1, 3], [2.0, 2.0, 0.0, 1.0]),
            ([5, None, None, None], [5.0, math.nan, math.nan, math.nan]),
            ([None, None, None, None], [math.nan] * 4),
            ([2, 2, 2, 2], [2.0, 0.0, math.nan, math.nan]),
        ],
    )
    def test_worked_values(self, values, expected):
        table = D.calc_moments(pd.DataFrame({"x": pd.Series(values, dtype=float)}))
        assert table.loc["x"].to_numpy() == pytest.approx(expected, nan_ok=True)

    @pytest.mark.parametrize("exclude", [None, "", "absent", "text"])
    def test_an_exclusion_that_names_no_numeric_column_changes_nothing(self, exclude):
        frame = random_frame(2)
        assert list(D.calc_moments(frame, exclude_col=exclude).index) == ["a", "b", "c", "target"]

    def test_empty_and_text_only_frames(self):
        assert D.calc_moments(pd.DataFrame()).shape == (0, 0)
        only_text = D.calc_moments(pd.DataFrame({"t": ["a", "b"]}))
        assert list(only_text.columns) == ["mean", "var", "skew", "kurt"] and len(only_text) == 0

    def test_differences_keep_equal_orders_and_sort_otherwise(self):
        child = pd.DataFrame({"b": [1.0, 2.0, 4.0], "a": [1.0, 1.0, 2.0]})
        same = D.diff_moments(child, child * 2)
        assert same.index.names == ["feature", "moment"] and list(same.columns) == ["diff"]
        assert list(same.index.get_level_values(0)[::4]) == ["b", "a"]
        assert list(same.index.get_level_values(1)[:4]) == ["mean", "var", "skew", "kurt"]
        assert same.loc[("b", "mean"), "diff"] == pytest.approx(7 / 3 - 14 / 3)
        other = D.diff_moments(child, pd.DataFrame({"c": [1.0, 2.0], "a": [1.0, 2.0]}))
        assert list(other.index.get_level_values(0)[::4]) == ["a", "b", "c"]
        assert other.loc["b", "diff"].isna().all() and other.loc["c", "diff"].isna().all()


class TestMutualInformation:
    def test_a_numeric_label_takes_the_continuous_estimate_on_complete_rows(self):
        frame = random_frame(3)
        result = D.calc_mi(frame)
        kept = frame[["a", "b", "c", "target"]].dropna()
        expected = mutual_info_regression(kept[["a", "b", "c"]], kept["target"], random_state=0)
        assert result.name == "MI" and list(result.index) == ["a", "b", "c"]
        assert result.to_numpy() == pytest.approx(expected)

    def test_a_text_label_is_factorised_for_the_discrete_estimate(self):
        frame = random_frame(4, missing=False)
        result = D.calc_mi(frame, label_col="text")
        codes = pd.factorize(frame["text"])[0]
        expected = mutual_info_classif(frame[["a", "b", "c", "target"]], codes, random_state=0)
        assert list(result.index) == ["a", "b", "c", "target"]
        assert result.to_numpy() == pytest.approx(expected)

    @pytest.mark.parametrize(
        "frame",
        [pd.DataFrame(), pd.DataFrame({"a": [1.0, 2.0]}), pd.DataFrame({"target": [1.0, 2.0, 3.0, 4.0]}),
         pd.DataFrame({"a": [np.inf, np.nan, 1.0, 2.0, 3.0], "target": [1.0, 2.0, np.nan, 4.0, 5.0]})],
    )
    def test_nothing_to_estimate_gives_an_empty_series(self, frame):
        result = D.calc_mi(frame)
        assert result.name == "MI" and len(result) == 0

    def test_differences_count_an_absent_feature_as_zero(self):
        child = random_frame(5, missing=False)[["a", "b", "target"]]
        parent = child[["a", "target"]]
        diff = D.diff_mi(child, parent)
        assert diff.name == "mi_diff" and list(diff.index) == ["a", "b"]
        assert diff["a"] == pytest.approx(0.0)
        assert diff["b"] == pytest.approx(D.calc_mi(child)["b"])
        assert len(D.diff_mi(child.drop(columns="target"), parent.drop(columns="target"))) == 0


class TestCorrelation:
    @pytest.mark.parametrize("missing", [False, True])
    def test_the_matrix_matches_pandas_pairwise_correlation(self, missing):
        frame = random_frame(6, missing=missing)
        matrix = D.calc_corr_matrix(frame, exclude_col="target")
        reference = frame[["a", "b", "c"]].corr()
        assert list(matrix.index) == list(matrix.columns) == ["a", "b", "c"]
        np.testing.assert_allclose(matrix.to_numpy(), reference.to_numpy(), rtol=1e-10, atol=1e-12)
        assert D.calc_corr_det_val(frame, exclude_col="target") == pytest.approx(np.linalg.det(reference.to_numpy()))

    @pytest.mark.parametrize(
        "frame, det",
        [
            (pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": [2.0, 4.0, 6.0]}), 0.0),
            (pd.DataFrame({"x": [1.0, -1.0, 1.0, -1.0], "y": [1.0, 1.0, -1.0, -1.0]}), 1.0),
            (pd.DataFrame({"x": [1.0, 2.0, 3.0]}), 1.0),
            (pd.DataFrame({"x": [1.0, 1.0, 1.0], "y": [1.0, 2.0, 3.0]}), math.nan),
            (pd.DataFrame(), math.nan),
        ],
    )
    def test_determinants(self, frame, det):
        assert D.calc_corr_det_val(frame) == pytest.approx(det, abs=1e-12, nan_ok=True)

    def test_differences_and_average_distances(self):
        child = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "y": [1.0, 2.0, 3.0, 4.0]})
        parent = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "y": [1.0, 3.0, 2.0, 4.0]})
        assert D.calc_corr_matrix(parent).loc["x", "y"] == pytest.approx(0.8)
        assert D.compute_corr_avg_distance(child, parent) == pytest.approx(0.2)
        assert D.diff_corr_avg_distance(child, parent) == D.calc_corr_avg_distance(child, parent)
        assert D.compute_corr_avg_distance(child[["x"]], parent) == 0.0
        wider = child.assign(z=[4.0, 1.0, 2.0, 3.0])
        assert math.isnan(D.compute_corr_avg_distance(wider, parent))
        diff = D.diff_corr_matrix(wider, parent)
        assert diff.loc["x", "y"] == pytest.approx(0.2) and diff["z"].isna().all()
        assert D.diff_corr_det(child, parent) == pytest.approx(abs(0.0 - (1 - 0.64)))


class TestCoefficientOfVariation:
    def test_the_worked_example(self):
        table = D.diff_cv(pd.DataFrame({"x": [1, 2, 3, 4]}), pd.DataFrame({"x": [10, 10, 10, 12]}))
        assert list(table.columns) == ["feature", "cv_parent", "cv_child", "cv_diff", "z_stat", "p_value", "significant_10"]
        row = table.iloc[0]
        assert row[["cv_parent", "cv_child", "cv_diff", "z_stat", "p_value"]].to_numpy(dtype=float) == pytest.approx(
            [0.095238, 0.516398, 0.421160, 2.928027, 0.003411], abs=1e-6)
        assert row["significant_10"] == 1 and table["significant_10"].dtype == np.int64

    def test_against_scipy_and_the_undefined_cases(self):
        child = pd.DataFrame({"b": [1.0, None, 3.0, 8.0], "a": [-1.0, -2.0, -3.0, -5.0], "z": [0.0, 1.0, -1.0, 0.0],
                              "k": [2.0, 2.0, 2.0, 2.0], "one": [1.0, None, None, None], "target": [1.0, 2.0, 3.0, 4.0]})
        parent = pd.DataFrame({"b": [None, 2.0, 4.0, 5.0], "a": [1.0, 2.0, 3.0, 4.0], "z": [1.0, 2.0, 3.0, 4.0],
                               "k": [1.0, 2.0, 3.0, 4.0], "one": [1.0, 2.0, 3.0, 4.0], "target": [1.0, 2.0, 3.0, 5.0]})
        table = D.diff_cv(child, parent, exclude_col="target")
        assert list(table["feature"]) == ["a", "b", "k", "z"]
        b = table.set_index("feature").loc["b"]
        c, p = np.array([1.0, 3.0, 8.0]), np.array([2.0, 4.0, 5.0])
        cv_c, cv_p = c.std(ddof=1) / c.mean(), p.std(ddof=1) / p.mean()
        z = (math.log(cv_c) - math.log(cv_p)) / math.sqrt(1 / 4 + 1 / 4)
        assert b["z_stat"] == pytest.approx(z) and b["p_value"] == pytest.approx(2 * stats.norm.sf(abs(z)))
        for feature in ["a", "k", "z"]:
            row = table.set_index("feature").loc[feature]
            assert math.isnan(row["p_value"]) and row["significant_10"] == 0

    @pytest.mark.parametrize("alpha, flag", [(0.1, 1), (0.004, 1), (None, 0), (0.003, 0)])
    def test_the_flag_is_strictly_below_alpha(self, alpha, flag):
        child, parent = pd.DataFrame({"x": [1, 2, 3, 4]}), pd.DataFrame({"x": [10, 10, 10, 12]})
        if alpha is None:
            alpha = D.diff_cv(child, parent)["p_value"].iloc[0]
        assert D.diff_cv(child, parent, alpha=alpha)["significant_10"].iloc[0] == flag

    @pytest.mark.parametrize("child", [pd.DataFrame(), pd.DataFrame({"t": ["a"]}), pd.DataFrame({"y": [1.0, 2.0]})])
    def test_nothing_to_compare_gives_an_empty_table(self, child):
        assert D.diff_cv(child, pd.DataFrame({"x": [1.0, 2.0]})).shape == (0, 0)


class TestTargetCorrelation:
    def test_against_numpy_and_the_normal_tail(self):
        rng = np.random.default_rng(7)
        a, b = rng.normal(size=60), rng.normal(size=60)
        child = pd.DataFrame({"y": a, "x": a + b, "target": a + 0.5 * rng.normal(size=60)})
        parent = pd.DataFrame({"x": b, "y": a, "target": rng.normal(size=60)})
        parent.loc[3, "target"] = np.nan
        table = D.diff_target_corr_fisher(child, parent)
        assert table.index.name == "feature" and list(table.index) == ["x", "y"]
        assert list(table.columns) == ["child_corr", "parent_corr", "z_diff", "z_stat", "p_value", "n_child", "n_parent"]
        kept = parent.dropna()
        for feature in ["x", "y"]:
            rc = np.corrcoef(child[feature], child["target"])[0, 1]
            rp = np.corrcoef(kept[feature], kept["target"])[0, 1]
            z = (np.arctanh(rc) - np.arctanh(rp)) / math.sqrt(1 / 57 + 1 / 56)
            row = table.loc[feature]
            assert row[["child_corr", "parent_corr", "z_stat"]].to_numpy(dtype=float) == pytest.approx([rc, rp, z])
            assert row["p_value"] == pytest.approx(2 * stats.norm.sf(abs(z)))
            assert (row["n_child"], row["n_parent"]) == (60, 59)

    def test_few_rows_a_missing_target_and_a_perfect_correlation(self):
        four = pd.DataFrame({"x": [1.0, 2.0, 3.0, 5.0], "target": [1.0, 3.0, 2.0, 4.0]})
        three = four.iloc[:3]
        assert D.diff_target_corr_fisher(three, four).shape == (0, 0)
        assert D.diff_target_corr_fisher(four.drop(columns="target"), four).shape == (0, 0)
        assert D.diff_target_corr_fisher(four, four).loc["x", "z_stat"] == pytest.approx(0.0)
        perfect = pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "target": [2.0, 4.0, 6.0, 8.0]})
        row = D.diff_target_corr_fisher(perfect, four).loc["x"]
        assert row["child_corr"] == pytest.approx(1.0) and np.isfinite(row["z_stat"]) and row["p_value"] < 0.05
        constant = D.diff_target_corr_fisher(four.assign(x=1.0), four).loc["x"]
        assert math.isnan(constant["child_corr"]) and math.isnan(constant["p_value"])
