"""Hooks a Python class replaces before a dataset tree or an EDA tree grows, and accessors a
dataset class replaces before a dataset tree grows: the growth calls them at every node it
searches (the listing at every segment it names), and grows the tree the built-in sweep grows."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset, PellarMetricDecisionTreeDataset
from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree
from pellar_navlet.core.datasets.pandas import SimplePandasDataset

CATEGORICAL = ["cat", "code", "band"]
CONTINUOUS = ["wide", "score"]
SEARCHING = []  # the nodes whose split is being searched, innermost last


def features(rng, n, shift):
    frame = pd.DataFrame({
        "wide": rng.normal(0, 1, n),
        "score": np.round(rng.normal(shift, 1.0, n), 1),
        "cat": rng.choice(["a", "b", "c", None], n).astype(object),
        "code": rng.integers(0, 4, n),
        "band": rng.choice(["low", "mid", "high"], n).astype(object),
    })
    frame.loc[rng.uniform(0, 1, n) < 0.05, "wide"] = np.nan
    return frame


def dataset(data_class, frame, label=None, validation=None):
    label = pd.Series(np.zeros(len(frame)), name="t") if label is None else label
    kwargs = {}
    if validation is not None:
        kwargs = {"x_valid": validation[0], "y_valid": validation[1]}
    return data_class(x_train=frame, y_train=label, target_name="t", feature_names=list(frame.columns),
                      categorical_features=CATEGORICAL, continuous_features=CONTINUOUS, **kwargs)


class FlippingModel:
    def predict(self, frame):
        base = (np.nan_to_num(frame["wide"].to_numpy()) > 0).astype(int)
        flip = (frame["cat"].to_numpy() == "a") & (frame["score"].to_numpy() > 0)
        return np.where(flip, 1 - base, base)


def drift_tree(cls, data_class=SimplePandasDataset):
    rng = np.random.default_rng(5)
    base, comparison = features(rng, 700, 0.0), features(rng, 600, 0.6)
    return cls(dataset(data_class, base), dataset(data_class, comparison), "score", threshold=1e9, min_samples=40,
               max_depth=3)


def metric_tree(cls, data_class=SimplePandasDataset):
    frame = features(np.random.default_rng(5), 1400, 0.0)
    label = pd.Series((np.nan_to_num(frame["wide"].to_numpy()) > 0).astype(int), name="t")
    train, valid = frame[:400], frame[400:].reset_index(drop=True)
    data = dataset(data_class, train, label[:400], (valid, label[400:].reset_index(drop=True)))
    return cls(data, FlippingModel(), maximize=False, threshold=-1.0, min_samples=40, max_depth=3)


TREES = {"drift": (PellarDriftDecisionTreeDataset, drift_tree), "metric": (PellarMetricDecisionTreeDataset, metric_tree)}


def searching(native_class):
    """A subclass that records the nodes whose split the growth searches, and those a replaced
    hook was called at."""

    def __init__(self, *args, **kwargs):
        native_class.__init__(self, *args, **kwargs)
        self.searched = set()
        self.hooked = set()

    def find_best_split(self, anode):
        self.searched.add(anode.x_mask)
        SEARCHING.append(anode.x_mask)
        try:
            return native_class.find_best_split(self, anode)
        finally:
            SEARCHING.pop()

    return type("Searching", (native_class,), {"__init__": __init__, "find_best_split": find_best_split})


def replacing(base, name, replacement, how):
    """`base` with `name` replaced: by a subclass, or by a class attribute set after the class is made."""
    if how == "subclass":
        return type("Replaced", (base,), {name: replacement})
    patched = type("Patched", (base,), {})
    setattr(patched, name, replacement)
    return patched


def passing_through(native_class, name):
    """The hook `name` of the native class, recording the node it is called at (the node being
    searched, for a hook given only a condition)."""
    native = getattr(native_class, name)

    def hook(self, *args):
        if name.startswith("score_split"):
            self.hooked.add(args[0].x_mask)
        elif SEARCHING:  # the root is scored before the growth searches
            self.hooked.add(SEARCHING[-1])
        return native(self, *args)

    return hook


def dataset_summary(tree):
    nodes = [(n.x_mask, n.segment_name, n.number_of_samples, repr(n.score), list(n.child_indices)) for n in tree.nodes]
    return nodes, tree.as_dot(), list(tree.get_all_segments(include_segments_below_min=True)), \
        list(tree.get_segments())


def grown_alike(native, tree, called):
    for _ in range(2):  # a second growth of the same tree asks and calls alike
        native.build_decision_tree()
        tree.searched.clear()
        called.clear()
        tree.build_decision_tree()
        assert dataset_summary(tree) == dataset_summary(native)
        assert len(tree.searched) > 3
        assert called == tree.searched


@pytest.mark.parametrize(("kind", "name", "how"), [
    ("drift", "score_split", "subclass"),
    ("drift", "score_split", "class attribute"),
    ("drift", "score_split_categorical", "subclass"),
    ("drift", "score_split_continuous", "class attribute"),
    ("drift", "score_condition", "subclass"),
    ("drift", "score_condition", "class attribute"),
    ("metric", "score_split", "class attribute"),
    ("metric", "score_split_continuous", "subclass"),
    ("metric", "score_condition", "class attribute"),
    ("metric", "score_from_cache", "subclass"),
    ("metric", "score_from_cache", "class attribute"),
])
def test_a_dataset_tree_hook_replaced_before_the_growth_is_called_at_every_searched_node(kind, name, how):
    native_class, make = TREES[kind]
    tree = make(replacing(searching(native_class), name, passing_through(native_class, name), how))
    grown_alike(make(native_class), tree, tree.hooked)


@pytest.mark.parametrize("kind", ["drift", "metric"])
@pytest.mark.parametrize("how", ["subclass", "class attribute"])
def test_a_dataset_accessor_replaced_before_the_growth_is_read_at_every_searched_node(kind, how):
    # The built-in sweep reads a dataset's feature values from its table only while its class
    # keeps the library's column accessors; one replaced before the growth is read instead.
    reads = set()

    def get_segment_data(self, *args, **kwargs):
        if SEARCHING:
            reads.add(SEARCHING[-1])
        return SimplePandasDataset.get_segment_data(self, *args, **kwargs)

    native_class, make = TREES[kind]
    tree = make(searching(native_class), replacing(SimplePandasDataset, "get_segment_data", get_segment_data, how))
    grown_alike(make(native_class), tree, reads)


def eda_frame():
    rng = np.random.default_rng(11)
    n = 400
    x = pd.DataFrame({"age": rng.integers(18, 90, n).astype(float), "city": rng.choice(["Rome", "Oslo", "Paris"], n),
                      "income": rng.normal(50, 10, n), "band": rng.integers(0, 4, n),
                      "tier": rng.choice(["gold", "silver", "bronze"], n)})
    y = rng.normal(size=n) + np.where(((x.age > 60) & (x.city == "Oslo")).to_numpy(), 1.5, 0.0)
    return x, y


def eda_tree(cls):
    x, y = eda_frame()
    return cls(x, y, min_samples=30, max_depth=3, categorical=["city", "band", "tier"], continuous=["age", "income"])


def eda_searching():
    """A subclass that records, for the whole tree (every node is an instance of the class), the
    nodes whose split the growth searches, those a replaced hook was called at, and the names
    a replaced `simplify_segment_name` was given."""

    def find_best_split(self):
        self.searched.add(self.segment_name)
        return PellarEDADecisionTree.find_best_split(self)

    members = {"find_best_split": find_best_split, "searched": set(), "hooked": set(), "named": set()}
    return type("Searching", (PellarEDADecisionTree,), members)


def eda_passing_through(name):
    native = getattr(PellarEDADecisionTree, name)

    def hook(self, *args):
        if name == "simplify_segment_name":
            self.named.add(args[0])
        else:
            self.hooked.add(self.segment_name)
        return native(self, *args)

    return hook


def walk(node):
    yield node
    for child in node.children:
        yield from walk(child)


def eda_summary(root):
    nodes = [(n.segment_name, n.split_column, n.split_item, n.score, n.significance, n.number_of_samples)
             for n in walk(root)]
    segments = {key: (value[0].tolist(), value[1], value[2]) for key, value in root.get_segments().items()}
    return nodes, segments


@pytest.mark.parametrize(("name", "how"), [
    ("score_split_continuous", "subclass"),
    ("score_split_continuous", "class attribute"),
    ("score_split_categorical", "subclass"),
    ("score_split_categorical", "class attribute"),
    ("simplify_segment_name", "subclass"),
    ("simplify_segment_name", "class attribute"),
])
def test_an_eda_tree_hook_replaced_before_the_growth_is_called_at_every_node_it_serves(name, how):
    # The tree grows when it is made: the class is replaced before.
    native = eda_tree(PellarEDADecisionTree)
    cls = replacing(eda_searching(), name, eda_passing_through(name), how)
    tree = eda_tree(cls)
    assert len(cls.searched) > 3
    for _ in range(2):  # a second listing asks and calls alike
        cls.named.clear()
        assert eda_summary(tree) == eda_summary(native)
        if name == "simplify_segment_name":
            named = {node.segment_name for node in walk(tree) if node.segment_name and node.is_valid_segment()}
            assert len(named) > 1 and cls.named == named
        else:
            assert cls.hooked == cls.searched


@pytest.mark.parametrize("what", ["dataset accessor", "histogram handler"])
def test_a_replacement_made_while_a_tree_grows_is_first_seen_by_the_next_growth(what):
    # The growth asks once whether the datasets' class keeps the library's column accessors
    # and whether the default histogram handler bins the drift: after a replacement made once
    # the root is searched, the rest of that growth reads and bins as the growth began.
    from pellar_navlet.core.calculation_handlers import (
        HISTOGRAM_CALCULATION_HANDLERS,
        default_histogram_handler,
        register_histogram_handler,
    )

    calls = []
    data_class = type("Replaceable", (SimplePandasDataset,), {})

    def get_segment_data(self, name, dataset_segment, mask):
        if mask == "":  # the sweep's read of a whole column (a node's own rows go through its condition)
            calls.append(SEARCHING[-1] if SEARCHING else None)
        return SimplePandasDataset.get_segment_data(self, name=name, dataset_segment=dataset_segment, mask=mask)

    def histogram(*args, **kwargs):
        calls.append(SEARCHING[-1] if SEARCHING else None)
        return default_histogram_handler(*args, **kwargs)

    def replace():
        if what == "dataset accessor":
            data_class.get_segment_data = get_segment_data
        else:
            register_histogram_handler(pd.Series, histogram)

    searched = searching(PellarDriftDecisionTreeDataset)

    def find_best_split(self, anode):
        best = searched.find_best_split(self, anode)
        if not anode.x_mask:
            replace()
        return best

    tree = drift_tree(type("Replacing", (searched,), {"find_best_split": find_best_split}), data_class)
    native = drift_tree(PellarDriftDecisionTreeDataset)
    native.build_decision_tree()
    saved = dict(HISTOGRAM_CALCULATION_HANDLERS)
    try:
        tree.build_decision_tree()
        assert dataset_summary(tree) == dataset_summary(native)
        assert calls == []
        tree.searched.clear()
        tree.build_decision_tree()
        assert dataset_summary(tree) == dataset_summary(native)
        assert len(tree.searched) > 3 and set(calls) >= tree.searched
    finally:
        HISTOGRAM_CALCULATION_HANDLERS.clear()
        HISTOGRAM_CALCULATION_HANDLERS.update(saved)
