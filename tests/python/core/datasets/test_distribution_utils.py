"""Common histogram edges and conditional target probabilities of two datasets."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import calculate_conditional_probs
from pellar_navlet.core.datasets.utils import calculate_conditionals_from_counter, calculate_histogram_bin_breakpoints


class Stats:
    """A dataset that reports fixed statistics."""

    def __init__(self, samples, std, minimum, maximum):
        self.number_of_samples = samples
        self.std, self.minimum, self.maximum = std, minimum, maximum

    def feature_combined_std(self, other, name):
        return self.std

    def feature_min(self, name):
        return self.minimum

    def feature_max(self, name):
        return self.maximum


def test_scotts_rule_gives_a_real_bin_count_and_covers_the_maximum():
    edges = calculate_histogram_bin_breakpoints(
        base_dataset=Stats(600, 1.0, 0, 3), comparison_dataset=Stats(400, 1.0, 1, 5), feature_name="x"
    )
    assert edges.dtype == np.float64
    assert len(edges) == 16
    assert math.isclose(edges[1], 0.349)
    assert math.isclose(edges[-1], 5.235)
    width = (3.49 * 1.0) / 1000**0.3333333333333333
    k = 5 / width
    expected = np.array([(j / k) * 5 + 0 for j in np.arange(0, k + 1)])
    np.testing.assert_array_equal(edges, expected)


@pytest.mark.parametrize("method", ["Rice", "", "other"])
def test_every_method_but_rice_is_scotts_rule(method):
    base, comparison = Stats(600, 1.0, 0, 3), Stats(400, 1.0, 1, 5)
    np.testing.assert_array_equal(
        calculate_histogram_bin_breakpoints(base, comparison, "x", method),
        calculate_histogram_bin_breakpoints(base, comparison, "x"),
    )


def test_the_rice_rule_never_asks_for_the_standard_deviation(frame_dataset):
    frame = pd.DataFrame({"x": np.linspace(0, 5, 500), "target": 0})
    base, comparison = frame_dataset(frame), frame_dataset(frame)
    edges = calculate_histogram_bin_breakpoints(base, comparison, "x", method="rice")
    np.testing.assert_array_equal(edges, np.arange(21) / 20 * 5.0)
    assert "feature_combined_std" not in base.calls


@pytest.mark.parametrize(("std", "edges"), [(0.0, [2.0, 2.0]), (float("nan"), [1.0, 4.0])])
def test_no_spread_gives_one_bin(std, edges):
    low = 2.0 if std == 0.0 else 1.0
    high = 2.0 if std == 0.0 else 4.0
    result = calculate_histogram_bin_breakpoints(Stats(1, std, low, high), Stats(0, std, low, high), "x")
    np.testing.assert_array_equal(result, edges)


def test_rice_without_samples_gives_a_single_nan_edge():
    edges = calculate_histogram_bin_breakpoints(Stats(0, 0, 0, 0), Stats(0, 0, 0, 0), "x", method="rice")
    assert len(edges) == 1 and math.isnan(edges[0])


def test_categorical_feature_and_target_give_shares_within_each_class(frame_dataset):
    base = frame_dataset(pd.DataFrame({"f": ["A", "A", "B", "B"], "target": [0, 1, 1, 1]}), categorical=["f"])
    comparison = frame_dataset(pd.DataFrame({"f": ["A", "B", "C"], "target": [0, 1, 2]}), categorical=["f"])
    base_matrix, comparison_matrix = calculate_conditional_probs(base, comparison)["f"]
    np.testing.assert_array_equal(base_matrix, [[0.5, 0.0, 0.0], [0.5, 1.0, 0.0], [0.0, 0.0, 0.0]])
    np.testing.assert_array_equal(comparison_matrix, np.eye(3))


def reference_bins(values, all_values, bins):
    edges = np.quantile(np.asarray(all_values, dtype=float), np.arange(bins) / bins)
    return np.array([(edges <= value).sum() for value in values])


@pytest.mark.parametrize("bins", [1, 4, 10])
def test_continuous_features_have_exactly_the_requested_bins_with_numpy_quantile_edges(frame_dataset, bins):
    rng = np.random.default_rng(5)
    base_frame = pd.DataFrame({"x": rng.normal(size=200), "target": rng.integers(0, 2, size=200)})
    comparison_frame = pd.DataFrame({"x": rng.normal(2, 1, size=150), "target": rng.integers(0, 2, size=150)})
    base, comparison = frame_dataset(base_frame), frame_dataset(comparison_frame)
    base_matrix, comparison_matrix = calculate_conditional_probs(base, comparison, number_of_bins=bins)["x"]
    assert base_matrix.shape == comparison_matrix.shape == (2, bins)
    all_values = np.concatenate([base_frame["x"], comparison_frame["x"]])
    labels = reference_bins(base_frame["x"], all_values, bins)
    for j in range(bins):
        rows = base_frame["target"][labels == j + 1]
        expected = [0.0, 0.0] if len(rows) == 0 else [(rows == 0).mean(), (rows == 1).mean()]
        np.testing.assert_allclose(base_matrix[:, j], expected, rtol=1e-12)


def test_equal_low_edges_leave_their_bins_empty(frame_dataset):
    frame = pd.DataFrame({"x": [0.0] * 8 + [1.0, 2.0], "target": [0, 1] * 5})
    base_matrix, _ = calculate_conditional_probs(frame_dataset(frame), frame_dataset(frame))["x"]
    assert base_matrix.shape == (2, 10)
    np.testing.assert_array_equal(base_matrix[:, :7], np.zeros((2, 7)))
    np.testing.assert_array_equal(base_matrix[:, 7], [0.5, 0.5])


def test_continuous_targets_are_aligned_on_every_bin(frame_dataset):
    base = frame_dataset(pd.DataFrame({"f": ["a"] * 4, "target": [0.0, 0.1, 0.2, 0.3]}), categorical=["f"],
                         target_categorical=False)
    comparison = frame_dataset(pd.DataFrame({"f": ["a"] * 4, "target": [5.0, 6.0, 7.0, 8.0]}),
                               categorical=["f"], target_categorical=False)
    base_matrix, comparison_matrix = calculate_conditional_probs(base, comparison, number_of_bins=4)["f"]
    assert base_matrix.shape == comparison_matrix.shape == (4, 1)


def test_keys_follow_the_base_feature_order(frame_dataset):
    frame = pd.DataFrame({"b": [1.0, 2.0], "a": ["x", "y"], "target": [0, 1]})
    result = calculate_conditional_probs(frame_dataset(frame, categorical=["a"]), frame_dataset(frame, categorical=["a"]))
    assert list(result) == ["b", "a"]


@pytest.mark.parametrize(
    "base_values, comparison_values",
    [
        (pd.array([3, pd.NA, 1, 3], dtype="Int64"), pd.array([1, 1, pd.NA, 2], dtype="Int64")),
        (["c", None, "a", "c"], ["a", "a", np.nan, "b"]),
        ([3.0, np.nan, 1.0, 3.0], [1.0, 1.0, np.nan, 2.0]),
    ],
)
def test_missing_categories_are_one_class_after_the_others(frame_dataset, base_values, comparison_values):
    # Every kind of missing cell counts in one class, the last column of both matrices.
    base = frame_dataset(pd.DataFrame({"c": base_values, "target": [0, 1, 1, 0]}), categorical=["c"])
    comparison = frame_dataset(pd.DataFrame({"c": comparison_values, "target": [0, 1, 0, 1]}), categorical=["c"])
    base_matrix, comparison_matrix = calculate_conditional_probs(base, comparison)["c"]
    np.testing.assert_array_equal(base_matrix, [[0.0, 0.0, 1.0, 0.0], [1.0, 0.0, 0.0, 1.0]])
    np.testing.assert_array_equal(comparison_matrix, [[0.5, 0.0, 0.0, 1.0], [0.5, 1.0, 0.0, 0.0]])


@pytest.mark.parametrize("empty", ["base", "comparison"])
def test_a_dataset_without_rows_is_refused_by_name(frame_dataset, empty):
    full = frame_dataset(pd.DataFrame({"x": [1.0], "target": [0]}))
    none = frame_dataset(pd.DataFrame({"x": pd.Series([], dtype=float), "target": pd.Series([], dtype=int)}))
    datasets = (none, full) if empty == "base" else (full, none)
    with pytest.raises(ValueError, match=f"the {empty} dataset has none"):
        calculate_conditional_probs(*datasets)


def test_conditionals_from_counter_sort_classes_and_zero_empty_columns():
    matrix = calculate_conditionals_from_counter({1: 3, 0: 1}, {"B": 2, "A": 2, "C": 0}, [0, 1, 1, 1], ["A", "A", "B", "B"])
    np.testing.assert_array_equal(matrix, [[0.5, 0.0, 0.0], [0.5, 1.0, 0.0]])


def classes_by_value(first, second):
    """Python's own keys of two samples: missing cells as None, sorted values, None last."""
    cells = [[None if pd.isna(value) else value for value in pd.Series(values).tolist()] for values in (first, second)]
    order = sorted({value for side in cells for value in side if value is not None})
    if any(value is None for side in cells for value in side):
        order.append(None)
    position = {value: k for k, value in enumerate(order)}
    return [[position[value] for value in side] for side in cells], len(order)


def reference_matrices(base_frame, comparison_frame):
    (base_t, comparison_t), targets = classes_by_value(base_frame["target"], comparison_frame["target"])
    (base_f, comparison_f), features = classes_by_value(base_frame["c"], comparison_frame["c"])
    matrices = []
    for t, f in ((base_t, base_f), (comparison_t, comparison_f)):
        joint = np.zeros((targets, features))
        for i, j in zip(t, f):
            joint[i, j] += 1
        shares = np.bincount(f, minlength=features) / len(f)
        matrices.append(np.divide(joint / len(t), shares, out=np.zeros_like(joint), where=shares > 0))
    return matrices


@pytest.mark.parametrize(
    "base_values, comparison_values",
    [
        # True == 1 and 1 == 1.0 are one class; 0.0 and -0.0 too
        ([True, False, True, False], [1, 0, 2, 0]),
        ([1.0, -0.0, 0.0, 2.5], np.array([0, 1, 1, 3], dtype=np.int8)),
        (pd.array([True, pd.NA, False, True], dtype="boolean"), [1, 0, 0, 1]),
        (np.array([3, 0, 2**53, 1], dtype=np.uint64), [2**53, 1, 1, 0]),
        # texts by code point, whatever holds them
        (pd.Categorical(["b", "a", None, "b"]), ["a", "c", "a", "b"]),
        (pd.array(["\u00e9", "B", pd.NA, "a"], dtype="string"), ["a", "b", "B", "\u00e9"]),
        (["a", "b", None, "a"], [np.nan] * 4),
        # objects that are not all texts, and integers without an exact double, keep Python's keys
        (pd.Series([1, 2.5, None, True], dtype=object), [1, 1, 2, 0]),
        ([2**53 + 1, 2**53, 0, 2**53 + 1], [2**53, 0, 0, 1]),
        (pd.array([2**53 + 1, 2**53, pd.NA, 0], dtype="Int64"), [2**53, 0, 0, 1]),
    ],
)
@pytest.mark.parametrize("targets", [([0, 1, 1, 0], [1, 1, 0, 2]), (["no", "yes", "yes", None], ["yes", "no", "maybe", "no"])])
def test_classes_by_value_are_pythons_keys_in_sorted_order(frame_dataset, base_values, comparison_values, targets):
    base_frame = pd.DataFrame({"c": base_values, "target": targets[0]})
    comparison_frame = pd.DataFrame({"c": comparison_values, "target": targets[1]})
    base, comparison = frame_dataset(base_frame, categorical=["c"]), frame_dataset(comparison_frame, categorical=["c"])
    base_matrix, comparison_matrix = calculate_conditional_probs(base, comparison)["c"]
    expected_base, expected_comparison = reference_matrices(base_frame, comparison_frame)
    np.testing.assert_array_equal(base_matrix, expected_base)
    np.testing.assert_array_equal(comparison_matrix, expected_comparison)


def test_texts_beside_numbers_have_no_order_as_in_python(frame_dataset):
    base = frame_dataset(pd.DataFrame({"c": ["a", "b"], "target": [0, 1]}), categorical=["c"])
    comparison = frame_dataset(pd.DataFrame({"c": [1, 2], "target": [0, 1]}), categorical=["c"])
    with pytest.raises(TypeError, match="not supported between instances"):
        calculate_conditional_probs(base, comparison)
