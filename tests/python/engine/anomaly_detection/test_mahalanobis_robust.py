"""MahalanobisTest's robust estimate against scikit-learn's MinCovDet: the rows both report, how
they agree, and what gives no result."""

import math
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.covariance import MinCovDet

from pellar_navlet.engine.anomaly_detection.detectors import MahalanobisTest


def planted_frame(rows, columns, planted, seed):
    """Correlated normal rows, `planted` of them shifted far from the rest."""
    rng = np.random.default_rng(seed)
    scatter = np.full((columns, columns), 0.5) + 0.5 * np.eye(columns)
    values = rng.multivariate_normal(np.zeros(columns), scatter, size=rows)
    shifted = rng.choice(rows, planted, replace=False)
    values[shifted] += rng.choice([-1.0, 1.0], size=(planted, columns)) * 6.0
    return pd.DataFrame(values, columns=[f"x{j}" for j in range(columns)]), set(shifted.tolist())


def reported(frame, features=None):
    return set(MahalanobisTest(frame, features).run_test()["mahalanobis"]["outlier_indices"])


def reference_rows(frame):
    matrix = frame.to_numpy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        squared = MinCovDet(random_state=0).fit(matrix).mahalanobis(matrix)
    return set(np.flatnonzero(squared > np.percentile(squared, 97.5)).tolist())


def jaccard(first, second):
    return len(first & second) / len(first | second)


@pytest.mark.parametrize("rows, columns, planted, seed", [
    (200, 3, 4, 0), (200, 3, 4, 1), (500, 2, 0, 3), (1000, 4, 15, 0), (1000, 4, 0, 1), (3000, 5, 50, 1),
    (6000, 5, 100, 2),
])
def test_reports_the_planted_rows_and_agrees_with_min_cov_det(rows, columns, planted, seed):
    # The sizes take every search: all rows at once, one merged sample, and a sample then all
    # rows; planted = 0 is the clean control.
    frame, shifted = planted_frame(rows, columns, planted, seed)
    native, reference = reported(frame), reference_rows(frame)
    assert shifted <= native and shifted <= reference
    assert jaccard(native, reference) >= 0.95


def test_same_rows_on_every_run_whatever_numpy_is_seeded_with():
    frame, _ = planted_frame(2000, 4, 30, 3)
    np.random.seed(1)
    first = MahalanobisTest(frame).run_test()
    np.random.seed(2)
    assert MahalanobisTest(frame).run_test() == first


@pytest.mark.parametrize("scale", [1e-7, 1e200])
def test_the_unit_of_the_values_changes_no_row(scale):
    # MinCovDet refuses both: a support covariance near 0 in absolute terms, and one that overflows.
    frame, shifted = planted_frame(600, 3, 8, 4)
    scaled = frame * scale
    with pytest.raises(ValueError), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        MinCovDet(random_state=0).fit(scaled.to_numpy())
    assert reported(scaled) == reported(frame) and shifted <= reported(frame)


def test_singular_columns_rank_the_rows_as_min_cov_det_does():
    rng = np.random.default_rng(9)
    values = rng.normal(size=(400, 3))
    values[:5] += 7.0
    frame = pd.DataFrame({"a": values[:, 0], "k": 4.0, "b": values[:, 1], "twice_a": 2 * values[:, 0],
                          "c": values[:, 2]})
    with pytest.warns(UserWarning, match="not full rank"):
        native = reported(frame)
    assert native == reference_rows(frame) and set(range(5)) <= native


@pytest.mark.parametrize("frame", [
    pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 6.0], "b": ["1", "2.5", "3", "7", "0"]}),
    pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0, 9.0], "b": [True, False, True, True, False, True]}),
    pd.DataFrame({"a": pd.array([1, 2, 3, 4, 5, 30], dtype="Int64"), "b": [1.0, 2.0, 3.0, 4.0, 6.0, 2.0]}),
    pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 5.0]}),
], ids=["numbers-as-text", "booleans", "nullable-integers", "two-rows"])
def test_values_that_convert_to_numbers_are_fitted(frame):
    assert reported(frame) == reference_rows(frame)


@pytest.mark.parametrize("frame, features", [
    (pd.DataFrame({"a": [1.0, math.nan, 3.0, 4.0], "b": [1.0, 2.0, 3.0, 5.0]}), None),
    (pd.DataFrame({"a": [1.0, math.inf, 3.0, 4.0], "b": [1.0, 2.0, 3.0, 5.0]}), None),
    (pd.DataFrame({"a": [1.0], "b": [2.0]}), None),
    (pd.DataFrame({"a": [], "b": []}), None),
    (pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": ["p", "q", "r"]}), None),
    (pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [1.0, 2.0, 4.0]}), ["a", "missing"]),
    (pd.DataFrame({"a": [1 + 1j, 2, 3, 4], "b": [1.0, 2.0, 3.0, 5.0]}), None),
    (pd.DataFrame({"a": pd.date_range("2020", periods=4), "b": pd.date_range("2021", periods=4)}), None),
    (pd.DataFrame({"a": pd.array([1, None, 3, 4], dtype="Int64"), "b": [1.0, 2.0, 3.0, 5.0]}), None),
    (pd.DataFrame({"a": [1.0] * 30, "b": [2.0] * 30}), None),
], ids=["missing", "infinite", "one-row", "no-rows", "text", "unknown-feature", "complex", "dates", "nullable-missing",
        "identical-rows"])
def test_what_cannot_be_fitted_gives_no_result_and_says_so(frame, features):
    with pytest.warns(RuntimeWarning, match="MahalanobisTest found no result"):
        assert MahalanobisTest(frame, features).run_test() == {}
