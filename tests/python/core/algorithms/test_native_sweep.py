"""The native sweep of a concrete tree against the generic search through the hooks."""

import logging

import numpy as np
import pandas as pd
import pytest

from segment_tree_stand_ins import PyRateGapTree
from pellar_navlet._native.core.algorithms.abstract_decision_tree import _RateGapDecisionTree


class GenericRateGapTree(_RateGapDecisionTree):
    """The native tree made to take the generic path: every candidate goes through the hook."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def frames(seed, rows=300, with_text=True):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame(
        {
            "age": rng.integers(18, 80, rows).astype(float),
            "income": rng.normal(2000, 500, rows).round(1),
            "grade": rng.integers(1, 5, rows),
        }
    )
    if with_text:
        x["city"] = rng.choice(["Lyon", "Paris", "Nice"], rows)
        x.loc[rng.random(rows) < 0.05, "city"] = None
    x.loc[rng.random(rows) < 0.05, "income"] = np.nan
    hot = (x.age > 55) & (x.grade >= 3)
    target = np.where(hot, rng.random(rows) < 0.8, rng.random(rows) < 0.1).astype(int)
    return x, pd.DataFrame({"target": target})


def grow(cls, x, y, caplog, **settings):
    tree = cls(x, y, **settings)
    with caplog.at_level(logging.DEBUG, logger=cls.__name__):
        tree.build_decision_tree()
    messages = [r.getMessage() for r in caplog.records if r.name == cls.__name__]
    caplog.clear()
    return tree, messages


def shape(tree):
    return [
        (n.segment_name, n.score, n.number_of_samples, list(n.child_indices), n.parent_index, n.depth)
        for n in tree.nodes
    ]


SETTINGS = [
    dict(continuous=["age", "income"], categorical=["city", "grade"], threshold=0.6, min_samples=5),
    dict(continuous=["age", "income", "grade"], categorical=["city"], threshold=0.6, min_samples=10, max_depth=4),
    dict(continuous=["age", "income"], categorical=["grade"], threshold=0.02, maximize=False, min_samples=4, max_depth=5),
    dict(continuous=["age"], categorical=["city"], split_on_features=["grade", "age", "city"], threshold=0.6,
         min_samples=5),
]


class TestSweepMatchesTheHooks:
    @pytest.mark.parametrize("settings", SETTINGS)
    @pytest.mark.parametrize("with_text", [True, False])
    def test_same_tree_and_debug_lines_as_the_generic_path_and_a_python_tree(self, settings, with_text, caplog):
        x, y = frames(7, with_text=with_text)
        if not with_text:
            settings = {**settings, "categorical": [c for c in settings["categorical"] if c != "city"] or ["grade"]}
            settings.pop("split_on_features", None)
        native, native_log = grow(_RateGapDecisionTree, x, y, caplog, **settings)
        generic, generic_log = grow(GenericRateGapTree, x, y, caplog, **settings)
        python, python_log = grow(PyRateGapTree, x, y, caplog, **settings)
        assert len(native.nodes) > 3
        assert shape(native) == shape(generic) == shape(python)
        assert native_log == generic_log == python_log
        assert any(m.startswith("Split Score at ") for m in native_log)
        assert list(native.get_segments()) == list(python.get_segments())
        assert native.as_dot().replace("Rate Gap Decision Tree", "Abstract Decision Tree") == python.as_dot()

    def test_disjoint_masks(self, caplog):
        x, _ = frames(11, rows=240)
        y, _ = frames(12, rows=180)
        y = y[y.age > 35].reset_index(drop=True)
        settings = dict(continuous=["age", "income"], categorical=["city", "grade"], threshold=0.2, min_samples=8, find_most_granular=True, max_depth=4,
                        disjoint_mask=True)
        native, native_log = grow(_RateGapDecisionTree, x, y, caplog, **settings)
        generic, generic_log = grow(GenericRateGapTree, x, y, caplog, **settings)
        python, python_log = grow(PyRateGapTree, x, y, caplog, **settings)
        assert len(native.nodes) > 3
        assert shape(native) == shape(generic) == shape(python)
        assert native_log == generic_log == python_log
        for n in native.nodes:
            assert n.y_int_mask.tolist() == python.nodes[native.nodes.index(n)].y_int_mask.tolist()

    def test_native_nodes_select_what_their_rules_say(self):
        x, y = frames(5)
        tree = _RateGapDecisionTree(x, y, continuous=["age", "income"], categorical=["city", "grade"], min_samples=5,
                                    find_most_granular=True, max_depth=3)
        tree.build_decision_tree()
        assert tree.get_title() == "Rate Gap Decision Tree"
        from pellar_navlet.core.datasets.pandas.base_pandas_dataset import query_eval

        for node in tree.nodes[1:]:
            assert query_eval(x, node.segment_name).tolist() == node.x_mask.tolist(), node.segment_name
