"""The EDA tree: side and node distances against scipy, growth, names, simplification and the summary."""

import logging
import re

import numpy as np
import pandas as pd
import pytest
import scipy.stats as st
from sklearn.preprocessing import LabelEncoder

from pellar_navlet.core.algorithms.eda_decisiontree import (
    BaseEDADecisionTree,
    PellarBaseEDADecisionTree,
    PellarEDADecisionTree,
)
from pellar_navlet.core.pipelines.eda_pipeline import hellinger_distance

SUMMARY_COLUMNS = ["segment", "sample_size", "distance", "pvalue", "segment_mask"]


def table(n=500, seed=0, shift=1.5):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"age": rng.integers(18, 90, n), "city": rng.choice(["Rome", "Oslo", "Paris"], n),
                      "income": rng.normal(50, 10, n)})
    y = rng.normal(size=n) + np.where((x.age > 60) & (x.city == "Oslo"), shift, 0.0)
    return x, y


def tree(x, y, **options):
    options.setdefault("categorical", ["city"])
    options.setdefault("continuous", ["age", "income"])
    return PellarEDADecisionTree(x, y, **options)


def walk(node):
    yield node
    for child in node.children:
        yield from walk(child)


@pytest.mark.parametrize("integer_target", [False, True])
def test_side_and_node_distances_are_those_of_ks_2samp(integer_target):
    x, y = table()
    if integer_target:
        y = np.round(y).astype(int)  # many ties
    root = tree(x, y, min_samples=40)
    assert (root.score, root.significance) == (0.0, 1.0)
    for node in list(walk(root))[:25]:
        reference = st.ks_2samp(y, y[node.mask])
        assert (node.score, node.significance) == (reference.statistic, reference.pvalue)
    values = x["age"].to_numpy()
    for threshold in (25.0, 40.5, 61.0, 80.0, 86.0):
        left, right = values <= threshold, values > threshold
        expected = max(0.0, weighted_distance(y, left, 40), weighted_distance(y, right, 40))
        assert root.score_split_continuous(threshold, 0) == pytest.approx(expected, rel=1e-12)
    for city in ("Rome", "Oslo"):
        side = x["city"].to_numpy() == city
        expected = max(0.0, weighted_distance(y, side, 40), weighted_distance(y, ~side, 40))
        assert root.score_split_categorical(city, 1) == pytest.approx(expected, rel=1e-12)


def weighted_distance(y, side, min_samples):
    """A split side's score: its KS distance from the whole target in units of its chance spread
    (times sqrt(n m / (n + m)), the scale of the two-sample test), nothing below `min_samples` rows."""
    n, m = side.sum(), len(y)
    return st.ks_2samp(y, y[side]).statistic * np.sqrt(n * m / (n + m)) if n >= min_samples else 0.0


class KsSubclass(PellarEDADecisionTree):
    pass


def wrapped_ks(a, b):
    return st.ks_2samp(a, b)


def wrapped_hellinger(a, b):
    return hellinger_distance(a, b)


def frame_of(summary):
    return summary[["segment", "sample_size", "distance", "pvalue"]]


@pytest.mark.parametrize("variant", ["subclass", "wrapped"])
def test_generic_path_grows_the_same_tree(variant):
    x, y = table(400)
    fast = tree(x, y, min_samples=30)
    if variant == "subclass":
        slow = KsSubclass(x, y, min_samples=30, categorical=["city"], continuous=["age", "income"])
        assert all(type(n) is KsSubclass for n in walk(slow))
    else:
        slow = tree(x, y, min_samples=30, distance_metric=wrapped_ks)
    assert list(fast.get_segments(simplify=False)) == list(slow.get_segments(simplify=False))
    pd.testing.assert_frame_equal(frame_of(fast.get_demographic_summary()), frame_of(slow.get_demographic_summary()))


def test_hellinger_fast_path_draws_in_step_with_the_literal_path():
    x, _ = table(200)
    x = x[["age", "city"]]
    rng = np.random.default_rng(1)
    y = pd.Series(np.where(x.city == "Oslo", rng.choice(["a", "b"], 200, p=[0.8, 0.2]), rng.choice(["a", "b"], 200)))
    np.random.seed(5)
    fast = tree(x, y, min_samples=50, continuous=["age"], distance_metric=hellinger_distance).get_demographic_summary()
    after_fast = np.random.randint(0, 1000)
    np.random.seed(5)
    slow = tree(x, y, min_samples=50, continuous=["age"], distance_metric=wrapped_hellinger).get_demographic_summary()
    assert np.random.randint(0, 1000) == after_fast
    pd.testing.assert_frame_equal(frame_of(fast), frame_of(slow))


def test_growth_names_and_missing_values():
    x = pd.DataFrame({"age": [20.0, 30.0, np.nan, 40.0, 50.0, 60.0], "city": ["Rome", None, "Oslo", "Rome", "Oslo", "Rome"]})
    y = np.array([0.0, 1.0, 2.0, 3.0, 4.0, 5.0])
    root = tree(x, y, min_samples=7, continuous=["age"])
    assert root.children == [] and root.split_column is None and root.number_of_samples == 6 and root.depth == 0
    # The missing age is on neither side; sides of 2 and 3 rows are below min_samples 7.
    assert root.score_split_continuous(35.0, 0) == 0.0
    grown = tree(x, y, min_samples=2, max_depth=1, continuous=["age"])
    left, right = np.isin(np.arange(6), [0, 1]), np.isin(np.arange(6), [3, 4, 5])
    expected = max(0.0, weighted_distance(y, left, 2), weighted_distance(y, right, 2))
    assert grown.score_split_continuous(35.0, 0) == pytest.approx(expected, rel=1e-12)
    a, b = grown.children
    column = x.columns[grown.split_column]
    if column == "city":
        assert a.segment_name == f'city == "{grown.split_item}"' and b.segment_name == f'city != "{grown.split_item}"'
        assert a.mask.sum() + b.mask.sum() == 5  # a missing city goes to neither side
    else:
        assert a.segment_name == f"age <= {grown.split_item}" and b.segment_name == f"age > {grown.split_item}"
        assert a.mask.sum() + b.mask.sum() == 5  # a missing age goes to neither side
    assert not (a.mask & b.mask).any() and all(c.depth == 1 and c.children == [] for c in grown.children)


def test_encoded_values_are_named_by_their_labels():
    x, y = table(300)
    encoder = LabelEncoder().fit(x.city)
    coded = x.assign(city=encoder.transform(x.city))
    root = tree(coded, y, min_samples=50, encoders={"city": encoder})
    assert root.config["cat_sets"]["city"] == {"Rome", "Oslo", "Paris"}
    names = [n.segment_name for n in walk(root)]
    assert any('city == "' in n for n in names) and not any('city == "0"' in n for n in names)


KNOWN = {"city": {"Rome", "Oslo", "Paris", "Lima"}}


@pytest.mark.parametrize(
    "rule, known, expected",
    [
        ("age > 20.0 and age <= 45.5 and age <= 30.0", KNOWN, {"20.0 < age <= 30.0"}),
        ("age <= 45.5 and age <= 30", KNOWN, {"age <= 30.0"}),
        ("age > 20.0 and age > 35.5", KNOWN, {"age > 35.5"}),
        ('city != "Rome" and city == "Oslo"', KNOWN, {'city == "Oslo"'}),
        ('city != "Rome" and city != "Oslo" and age > 20.0', KNOWN,
         {'not city in ["Rome", "Oslo"] and age > 20.0', 'not city in ["Oslo", "Rome"] and age > 20.0'}),
        ('city != "Rome" and city != "Oslo"', {"city": {"Rome", "Oslo", "Paris"}}, {'city == "Paris"'}),
        ('city != "Rome" and city != "Oslo" and city != "Paris"', {"city": {"Rome", "Oslo", "Paris", "Lima", "Kyiv"}},
         {'city in ["Lima", "Kyiv"]', 'city in ["Kyiv", "Lima"]'}),
        ('city != "Rome"', KNOWN, {'city != "Rome"'}),
        ("age <= 0.00001", KNOWN, {"age <= 1e-05"}),
        ('town == "x" and age <= 3', KNOWN, {"age <= 3.0"}),
    ],
)
def test_simplification_table(rule, known, expected):
    x = pd.DataFrame({"age": [1.0, 2.0, 3.0], "city": ["Rome", "Oslo", "Paris"]})
    root = PellarEDADecisionTree(x, np.arange(3.0), build=False, categorical=["city"], continuous=["age"],
                                 cat_sets=known)
    assert root.simplify_segment_name(rule) in expected


@pytest.mark.parametrize("rule, error", [('city == "Bosnia', ValueError), ("age <= many", ValueError),
                                         ("age", IndexError)])
def test_simplification_refusals(rule, error):
    x = pd.DataFrame({"age": [1.0, 2.0], "city": ["a", "b"]})
    root = PellarEDADecisionTree(x, np.arange(2.0), build=False, categorical=["city"], continuous=["age"])
    with pytest.raises(error):
        root.simplify_segment_name(rule)


def test_awkward_categories_and_labels_keep_their_segments():
    rng = np.random.default_rng(2)
    n = 600
    x = pd.DataFrame({"home country": rng.choice(["Bosnia and Herzegovina", 'The "Isle"', "Chad"], n),
                      "age": rng.integers(18, 90, n)})
    y = rng.normal(size=n) + np.where(x["home country"] == "Bosnia and Herzegovina", 2.0, 0.0)
    root = PellarEDADecisionTree(x, y, min_samples=50, categorical=["home country"], continuous=["age"])
    summary = root.get_demographic_summary(merge_subsegments=False)
    assert 'home country == "Bosnia and Herzegovina"' in set(summary.segment)
    valid = [n for n in walk(root) if n.is_valid_segment() and n.segment_name]
    # The summary lists the valid segments whose difference is beyond chance over the
    # segments and candidate splits searched; they all keep their awkward names.
    assert len(root.get_segments()) == len(valid) + int(root.is_valid_segment())
    assert 0 < len(summary) <= len(valid) + int(root.is_valid_segment())
    assert set(summary.segment) <= set(root.get_segments())


def test_a_missing_category_first_does_not_repeat_a_node():
    x = pd.DataFrame({"city": [None, "a", "a", "b", "b", "a"] * 5})
    y = np.zeros(30)  # every split scores 0.0: the first candidate (the missing value) wins
    root = PellarEDADecisionTree(x, y, min_samples=1, categorical=["city"], continuous=[])
    assert root.children == [] and root.split_item is None


@pytest.mark.parametrize("min_samples, rows, levels", [(2, 1000, 99), (50, 1000, 19), (30, 100, 2), (60, 100, 0)])
def test_quantile_levels(min_samples, rows, levels, caplog):
    rng = np.random.default_rng(3)
    x = pd.DataFrame({"v": rng.permutation(rows).astype(float)})
    with caplog.at_level(logging.DEBUG):
        PellarEDADecisionTree(x, np.arange(rows, dtype=float), min_samples=min_samples, max_depth=1,
                              continuous=["v"], categorical=[""])
    line = next(m for m in caplog.messages if m.startswith("v split values =  "))
    shown = [float(v) for v in re.findall(r"(?<![\w.])-?\d+(?:\.\d*)?(?:e[-+]\d+)?", line.split("=  ", 1)[1])]
    step = max(min_samples / rows, 0.01)
    expected = np.unique(np.quantile(x.v, [step * i for i in range(1, int(np.floor(1 / step)))])) if levels else \
        np.sort(x.v.unique())
    np.testing.assert_array_equal(shown, expected)


def test_summary_columns_order_and_consolidation():
    x, y = table(800, shift=2.0)
    root = tree(x, y, min_samples=60)
    full = root.get_demographic_summary(merge_subsegments=False)
    merged = root.get_demographic_summary()
    assert list(full.columns) == SUMMARY_COLUMNS and list(merged.columns) == SUMMARY_COLUMNS
    assert list(full.distance) == sorted(full.distance, reverse=True) and list(full.index) == list(range(len(full)))
    assert set(merged.segment) <= set(full.segment) and list(merged.index) == list(range(len(merged)))
    assert (full.sample_size == [m.sum() for m in full.segment_mask]).all()
    # A dropped row lies inside a listed row whose target the test finds alike.
    rows = {s: m for s, m in zip(full.segment, full.segment_mask)}
    for name in set(full.segment) - set(merged.segment):
        inner = rows[name]
        assert any(((outer & inner) == inner).all() and st.ks_2samp(y[outer], y[inner]).pvalue > 0.05
                   for other, outer in rows.items() if other != name)
    empty = tree(x, y, min_samples=5000).get_demographic_summary()
    assert list(empty.columns) == SUMMARY_COLUMNS and len(empty) == 0



class ListedThroughPython(PellarEDADecisionTree):
    def get_segments(self):
        return super().get_segments()


@pytest.mark.parametrize("metric", [st.ks_2samp, hellinger_distance])
@pytest.mark.parametrize("merge", [True, False])
def test_summary_read_off_the_nodes_is_that_of_the_listing(merge, metric):
    # The summary reads the built-in tree's segments off its nodes; a class with its own
    # listing is read through it (and scores its nodes through the hooks). Both give the same
    # rows and masks: with a categorical target, a significance of 0 among the permutation
    # subsets is tested the same way in both.
    x, y = table(800, shift=2.0)
    if metric is hellinger_distance:
        y = (y > 0.5).astype(int)
    options = {"min_samples": 60, "categorical": ["city"], "continuous": ["age", "income"], "distance_metric": metric}
    np.random.seed(3)
    native = PellarEDADecisionTree(x, y, **options).get_demographic_summary(merge)
    np.random.seed(3)
    listed = ListedThroughPython(x, y, **options).get_demographic_summary(merge)
    assert len(native) > 1
    pd.testing.assert_frame_equal(frame_of(native), frame_of(listed))
    for ours, theirs in zip(native.segment_mask, listed.segment_mask):
        assert ours.dtype == bool and len(ours) == len(x) and np.array_equal(ours, theirs)


@pytest.mark.parametrize("metric", [st.ks_2samp, hellinger_distance])
def test_consolidation_drops_the_same_rows_whether_or_not_every_pair_is_worked_out(metric, caplog):
    # Without the debug lines, which show each pair's p-value, a pair is worked out only as far
    # as its side of the threshold, and not at all once another pair drops its inner segment.
    x, y = table(1200, shift=1.0)
    if metric is hellinger_distance:
        y = (y > 0.5).astype(int)

    def summary():
        np.random.seed(5)
        return tree(x, y, min_samples=60, distance_metric=metric).get_demographic_summary()

    decided = summary()
    with caplog.at_level(logging.DEBUG):
        shown = summary()
    assert any(" away from |" in message for message in caplog.messages)
    full = tree(x, y, min_samples=60, distance_metric=metric).get_demographic_summary(merge_subsegments=False)
    assert 0 < len(decided) < len(full)
    pd.testing.assert_frame_equal(frame_of(decided), frame_of(shown))

def test_abstract_classes_refuse_instances():
    x, y = table(20)
    for cls in (BaseEDADecisionTree, PellarBaseEDADecisionTree):
        with pytest.raises(TypeError):
            cls(x, y)


def test_names_made_from_paths_read_as_names_written_at_growth():
    # A subclass defined in Python gets every child's name written out by its constructor;
    # the built-in class makes each name from the node's path when it is read.
    class Written(PellarEDADecisionTree):
        pass

    x, y = table(600)
    options = {"min_samples": 30, "categorical": ["city"], "continuous": ["age", "income"]}
    for root_name in ("", 'region == "North"'):
        native = PellarEDADecisionTree(x, y, segment_name=root_name, **options)
        written = Written(x, y, segment_name=root_name, **options)
        names = [n.segment_name for n in walk(native)]
        assert names == [n.segment_name for n in walk(written)]
        assert len(names) > 15 and max(n.depth for n in walk(native)) >= 4
        assert list(native.get_segments(False)) == list(written.get_segments(False))
        for node in walk(native):
            for child in node.children:
                assert child.segment_name.startswith(node.segment_name + " and " if node.segment_name else "")
    # A name set on a node is its own; its children keep theirs.
    child = native.children[0]
    below = [n.segment_name for n in walk(child)][1:]
    child.segment_name = "renamed"
    assert child.segment_name == "renamed" and [n.segment_name for n in walk(child)][1:] == below
