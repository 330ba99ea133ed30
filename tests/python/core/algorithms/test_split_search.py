"""Split search: candidate values, the order of scoring, ties, NaN and the debug texts."""

import logging
import math

import numpy as np
import pandas as pd
import pytest

from segment_tree_stand_ins import RecordingTree
from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode


def spec_quantile(values, point):
    """The interpolation the search is bound to: v[f] + (h - f) * (v[f + 1] - v[f]), h = q * (n - 1)."""
    ordered = sorted(values)
    h = point * (len(ordered) - 1)
    f = math.floor(h)
    if h == f:
        return ordered[f]
    return ordered[f] + (h - f) * (ordered[f + 1] - ordered[f])


def continuous_candidates(values, min_samples=2):
    x = pd.DataFrame({"v": [float(v) for v in values]})
    tree = RecordingTree(x, x, continuous=["v"], categorical=["z"], min_samples=min_samples)
    root = TreeNode(np.ones(len(values), dtype=bool))
    tree.find_best_split(root)
    return [value for _, value, _ in tree.calls]


def logged(tree, node, caplog):
    with caplog.at_level(logging.DEBUG, logger=type(tree).__name__):
        result = tree.find_best_split(node)
    return result, [record.getMessage() for record in caplog.records]


class TestContinuousCandidates:
    @pytest.mark.parametrize(
        ("rows", "step_text", "points"),
        [
            (4, "0.5", [0.5]),
            (10, "0.2", [0.2, 0.4, 0.6000000000000001, 0.8]),
            (150, "0.013333333333333334", [i * (2 / 150) for i in range(1, 75)]),
            (200, "0.01", [i * 0.01 for i in range(1, 100)]),
            (1000, "0.01", [i * 0.01 for i in range(1, 100)]),
        ],
    )
    def test_quantile_grid_and_candidates(self, rows, step_text, points, caplog):
        rng = np.random.default_rng(rows)
        values = rng.normal(size=rows).round(3).tolist()
        x = pd.DataFrame({"v": values})
        tree = RecordingTree(x, x, continuous=["v"], categorical=["z"])
        _, messages = logged(tree, TreeNode(np.ones(rows, dtype=bool)), caplog)
        assert f"Quantile Step = {step_text}" in messages
        assert f"Quantiles = {points!r}" in messages
        assert len(points) == {4: 1, 10: 4, 150: 74, 200: 99, 1000: 99}[rows]
        expected = sorted({spec_quantile(values, q) for q in points})
        assert [value for _, value, _ in tree.calls] == expected
        assert f"v split values =  {expected!r} , {len(expected)}" in messages

    @pytest.mark.parametrize(
        ("values", "min_samples", "expected"),
        [
            ([1, 2, 3, 4], 2, [2.5]),
            ([1, 2, 5], 2, [2.0]),
            ([1, 5, 5], 2, [11 / 3]),
            ([1, 3], 2, [2.0]),
            ([1, 3], 5, [2.0]),
            ([1] * 9 + [9], 2, [1.0]),
            ([4, 4, 4], 2, []),
        ],
    )
    def test_small_nodes_and_repeated_values(self, values, min_samples, expected):
        assert continuous_candidates(values, min_samples) == expected

    def test_a_median_at_the_maximum_logs_the_value_counts_and_takes_the_mean(self, caplog):
        x = pd.DataFrame({"v": [1.0, 5.0, 5.0]})
        tree = RecordingTree(x, x, continuous=["v"], categorical=["z"])
        _, messages = logged(tree, TreeNode(np.ones(3, dtype=bool)), caplog)
        assert "Split Issues on v = {1.0: 1, 5.0: 2}" in messages
        assert "v split values =  [3.6666666666666665] , 1" in messages

    def test_missing_values_take_no_part_in_the_quantiles(self):
        assert continuous_candidates([1.0, np.nan, 3.0, np.nan, 2.0, 4.0]) == [2.0, 3.0]

    def test_interpolation_follows_the_bound_formula_where_numpy_differs(self):
        # NumPy's lerp computes b - (b - a) * (1 - t) for t >= 0.5; the search uses a + t * (b - a).
        values = [0.19, 0.19, 0.8, 0.8]
        assert continuous_candidates(values) == [0.49500000000000005]
        assert np.quantile(values, 0.5) == 0.495


class TestCategoricalCandidates:
    def test_distinct_values_ascending(self):
        x = pd.DataFrame({"c": ["b", "a", "b", "c"]})
        tree = RecordingTree(x, x, categorical=["c"], continuous=["z"])
        tree.find_best_split(TreeNode(np.ones(4, dtype=bool)))
        assert tree.calls == [("c", "a", "=="), ("c", "b", "=="), ("c", "c", "==")]

    def test_a_tie_keeps_the_first_value_and_the_earlier_column(self):
        x = pd.DataFrame({"c": ["b", "a", "b", "c"], "d": ["x", "y", "x", "y"]})
        tree = RecordingTree(x, x, scores={("c", "a"): 0.7, ("c", "c"): 0.7, ("d", "x"): 0.7}, categorical=["c", "d"],
                             continuous=["z"])
        assert tree.find_best_split(TreeNode(np.ones(4, dtype=bool))) == ("c", "a", 0.7)

    def test_a_missing_value_is_no_value_to_split_from(self):
        # A missing value satisfies neither "==" nor "!=": one category beside it makes no split.
        x = pd.DataFrame({"c": ["a", None, "a"]})
        tree = RecordingTree(x, x, categorical=["c"], continuous=["z"])
        tree.find_best_split(TreeNode(np.ones(3, dtype=bool)))
        assert tree.calls == []
        x = pd.DataFrame({"c": ["a", None, "b"]})
        tree = RecordingTree(x, x, categorical=["c"], continuous=["z"])
        tree.find_best_split(TreeNode(np.ones(3, dtype=bool)))
        assert tree.calls == [("c", "a", "=="), ("c", "b", "==")]

    def test_a_column_of_one_value_logs_no_split_and_still_the_best_split(self, caplog):
        x = pd.DataFrame({"c": ["a", "a"]})
        tree = RecordingTree(x, x, categorical=["c"], continuous=["z"])
        result, messages = logged(tree, TreeNode(np.ones(2, dtype=bool)), caplog)
        assert result is None
        assert messages == [
            'Testing split on categorical colummn "c"',
            "\"c\" split values =  ['a']",
            "No split",
            'Best Split "None"',
        ]


class TestBestSplit:
    def test_search_messages_in_order(self, caplog):
        x = pd.DataFrame({"c": ["a", "b", "a", "b"], "v": [1.0, 2.0, 3.0, 4.0], "skip": [1, 2, 3, 4]})
        tree = RecordingTree(x, x, scores={("c", "a"): 0.25, ("c", "b"): 0.5, ("v", 2.5): 0.75},
                             categorical=["c"], continuous=["v"], split_on_features=["c", "v"])
        result, messages = logged(tree, TreeNode(np.ones(4, dtype=bool)), caplog)
        assert result == ("v", 2.5, 0.75)
        assert messages == [
            'Testing split on categorical colummn "c"',
            "\"c\" split values =  ['a', 'b']",
            "Split Score = 0.25",
            'Previous Best Split "None"',
            "Split Score = 0.5",
            "Previous Best Split \"('c', 'a', 0.25)\"",
            "Best Split \"('c', 'b', 0.5)\"",
            "Testing split on continuous colummn v",
            "Quantile Step = 0.5",
            "Quantiles = [0.5]",
            "v split values =  [2.5] , 1",
            "Split Score at 2.5 = 0.75",
            "Previous Best Split \"('c', 'b', 0.5)\"",
            "Best Split \"('v', 2.5, 0.75)\"",
        ]

    def test_columns_in_neither_list_log_only_their_best_split(self, caplog):
        x = pd.DataFrame({"n": [1, 2]})
        tree = RecordingTree(x, x, categorical=["z"], continuous=["y"])
        result, messages = logged(tree, TreeNode(np.ones(2, dtype=bool)), caplog)
        assert result is None and messages == ['Best Split "None"']

    def test_a_column_in_both_lists_is_searched_as_categorical(self):
        x = pd.DataFrame({"v": [1.0, 2.0]})
        tree = RecordingTree(x, x, categorical=["v"], continuous=["v"])
        tree.find_best_split(TreeNode(np.ones(2, dtype=bool)))
        assert {symbol for _, _, symbol in tree.calls} == {"=="}

    @pytest.mark.parametrize(
        ("scores", "maximize", "expected"),
        [
            ({("c", "a"): float("nan"), ("c", "b"): 0.1}, True, ("c", "b", 0.1)),
            ({("c", "a"): None, ("c", "b"): None}, True, None),
            ({("c", "a"): 0.2, ("c", "b"): 0.1}, False, ("c", "b", 0.1)),
        ],
    )
    def test_nan_never_wins_and_the_direction_decides(self, scores, maximize, expected):
        x = pd.DataFrame({"c": ["a", "b"]})
        tree = RecordingTree(x, x, scores=scores, categorical=["c"], continuous=["z"], maximize=maximize)
        assert tree.find_best_split(TreeNode(np.ones(2, dtype=bool))) == expected

    @pytest.mark.parametrize(
        ("first", "second", "maximize", "expected"),
        [
            (None, None, True, False),
            (1.0, None, True, True),
            (None, 1.0, True, False),
            (2.0, 2.0, True, False),
            (2.0, 2.0, False, False),
            (2.0, 1.0, True, True),
            (1.0, 2.0, False, True),
            (float("nan"), 1.0, True, False),
            (float("nan"), None, True, False),
            (1.0, float("nan"), True, True),
        ],
    )
    def test_better_split_score(self, first, second, maximize, expected):
        x = pd.DataFrame({"c": ["a", "b"]})
        tree = RecordingTree(x, x, categorical=["c"], continuous=["z"], maximize=maximize)
        assert tree.better_split_score(first, second) is expected

    def test_a_column_refused_by_is_split_feature_costs_nothing(self, caplog):
        x = pd.DataFrame({"c": ["a", "b"]})
        tree = RecordingTree(x, x, categorical=["c"], continuous=["z"], split_on_features=[])
        result, messages = logged(tree, TreeNode(np.ones(2, dtype=bool)), caplog)
        assert result is None and messages == [] and tree.calls == []


def test_values_that_do_not_compare_fail_the_search_only_where_a_split_needs_them():
    x = pd.DataFrame({"mixed": ["a", 1, "b", 2], "v": [1.0, 2.0, 3.0, 4.0]})
    tree = RecordingTree(x, x, categorical=["mixed"], continuous=["v"], split_on_features=["v"])
    assert tree.find_best_split(TreeNode(np.ones(4, dtype=bool)))[0] == "v"
    tree = RecordingTree(x, x, categorical=["mixed"], continuous=["v"])
    with pytest.raises(TypeError, match="do not compare"):
        tree.find_best_split(TreeNode(np.ones(4, dtype=bool)))


def test_large_integers_stay_distinct_categories():
    big = 2**60
    x = pd.DataFrame({"id": [big, big + 1, big + 1]})
    tree = RecordingTree(x, x, categorical=["id"], continuous=["z"])
    tree.find_best_split(TreeNode(np.ones(3, dtype=bool)))
    assert [value for _, value, _ in tree.calls] == [big, big + 1]
    assert tree.get_real_name("id", big + 1) == str(big + 1)


def test_nullable_columns_treat_pandas_missing_markers_as_missing():
    x = pd.DataFrame({"n": pd.array([1, None, 3, 4, 5], dtype="Int64"), "c": ["a", "b", "a", "b", "a"]})
    tree = RecordingTree(x, x, continuous=["n"], categorical=["c"], split_on_features=["n"])
    tree.find_best_split(TreeNode(np.ones(5, dtype=bool)))
    assert [value for _, value, _ in tree.calls] == [spec_quantile([1.0, 3.0, 4.0, 5.0], 0.4)]
