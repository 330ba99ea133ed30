"""Search hooks a Python class replaces before a tree grows: the growth calls them at every
node it searches, and grows the tree the native sweep grows."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarDriftDecisionTreePandas
from pellar_navlet.core.measures.drift_measures import psi


def drift_frame(rng, n, shift):
    frame = pd.DataFrame({
        "score": np.round(rng.normal(shift, 1.0, n), 1),
        "wide": rng.normal(0, 1, n),
        "cat": rng.choice(["a", "b", "c", None], n),
    })
    frame.loc[rng.uniform(0, 1, n) < 0.05, "wide"] = np.nan
    return frame


class SearchedNodes(PellarDriftDecisionTreePandas):
    """Records the nodes the growth searches (those it does not stop at) and those a hook saw."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.searched = set()
        self.hooked = set()

    def stop_split(self, anode):
        stop = super().stop_split(anode)
        if not stop:
            self.searched.add(anode.segment_name)
        return stop


def passing_through(name):
    """The hook `name` of the native class, recording the node it is called at."""
    native = getattr(PellarDriftDecisionTreePandas, name)

    def hook(self, anode, *args):
        self.hooked.add(anode.segment_name)
        return native(self, anode, *args)

    return hook


def replaced(name, how):
    if how == "subclass":
        return type("Replaced", (SearchedNodes,), {name: passing_through(name)})
    patched = type("Patched", (SearchedNodes,), {})
    setattr(patched, name, passing_through(name))  # a class attribute set after the class is made
    return patched


def summary(tree):
    nodes = [(n.segment_name, n.number_of_samples, n.depth, repr(n.score), list(n.child_indices)) for n in tree.nodes]
    return nodes, list(tree.get_all_segments(include_segments_below_min=True)), list(tree.get_segments())


@pytest.mark.parametrize(("name", "how"), [
    ("score_split", "subclass"),
    ("score_split", "class attribute"),
    ("score_split_continuous", "subclass"),
    ("score_split_categorical", "class attribute"),
    ("get_x_masked_feature", "subclass"),
    ("get_y_masked_feature", "class attribute"),
])
def test_a_hook_replaced_before_the_growth_is_called_at_every_searched_node(name, how):
    rng = np.random.default_rng(41)
    base, comparison = drift_frame(rng, 700, 0.0), drift_frame(rng, 600, 0.6)
    settings = dict(score_feature="score", measure=psi, breakpoints=np.linspace(-2.5, 3.0, 12), categorical=["cat"],
                    continuous=["score", "wide"], threshold=100.0, min_samples=40, max_depth=3)
    native = PellarDriftDecisionTreePandas(x=base, y=comparison, **settings)
    tree = replaced(name, how)(x=base, y=comparison, **settings)
    assert native._native_path
    for _ in range(2):  # a second growth of the same tree probes and calls alike
        native.build_decision_tree()
        tree.searched.clear()
        tree.hooked.clear()
        tree.build_decision_tree()
        assert summary(tree) == summary(native)
        assert len(tree.searched) > 3
        assert tree.hooked == tree.searched
