"""Dataset decision trees: nodes that are condition texts, grown through the dataset interface."""

import logging
import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset, PellarMetricDecisionTreeDataset
from pellar_navlet.core.algorithms.abstract_dataset_decision_tree import (
    BaseDecisionTree,
    PellarBaseDecisionTree,
    SplitMode,
    TreeNode,
)
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset


def dataset(frame, categorical=(), valid=None):
    target = pd.Series(np.zeros(len(frame)), name="target")
    names = list(frame.columns)
    kwargs = {}
    if valid is not None:
        kwargs = {"x_valid": valid, "y_valid": pd.Series(np.zeros(len(valid)), name="target")}
    return SimplePandasDataset(x_train=frame, y_train=target, target_name="target", feature_names=names,
                               categorical_features=list(categorical),
                               continuous_features=[c for c in names if c not in categorical], **kwargs)


class Recording:
    """A stand-in dataset answering through a real one and recording every call with its arguments."""

    def __init__(self, inner):
        self.inner = inner
        self.calls = []

    def __getattr__(self, name):
        value = getattr(self.inner, name)
        if not callable(value):
            self.calls.append((name,))
            return value

        def recorded(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return value(*args, **kwargs)

        return recorded

    def named(self, name):
        return [c for c in self.calls if c[0] == name]


class MeanTree(PellarBaseDecisionTree):
    """Scores a node by the mean of `score` among its rows."""

    def calculate_score(self, anode):
        return self.mean_of(anode.x_mask)

    def mean_of(self, condition):
        values = self.x.get_segment_data(name="score", dataset_segment=self.dataset_segment, mask=condition)
        return float(np.mean(values)) if len(values) else None

    def score_split(self, anode, split_value, split_feature, split_symbol):
        left = anode.x_dataset.filter_count(f"{anode.x_mask and anode.x_mask + ' and '}`{split_feature}` "
                                            f"{split_symbol} {split_value!r}", self.dataset_segment)
        right = anode.number_of_samples - left
        if left < 1 or right < 1:
            return (left, right), None, (None, None), None
        clause = f"`{split_feature}` {split_symbol} {split_value!r}"
        lhs = self.mean_of(f"{anode.x_mask} and {clause}" if anode.x_mask else clause)
        rhs = self.mean_of(f"{anode.x_mask} and not ({clause})" if anode.x_mask else f"not ({clause})")
        return (left, right), None, (lhs, rhs), max(lhs, rhs)


def test_abstract_trees_refuse_construction():
    data = dataset(pd.DataFrame({"a": [1.0, 2.0]}))
    with pytest.raises(TypeError):
        BaseDecisionTree(data)
    with pytest.raises(TypeError):
        PellarBaseDecisionTree(data)

    class NoSplit(PellarBaseDecisionTree):
        def calculate_score(self, anode):
            return 1.0

    with pytest.raises(TypeError):
        NoSplit(data)


def test_node_counts_its_rows_once_and_takes_given_counts():
    inner = dataset(pd.DataFrame({"a": [1.0, 2.0, 3.0]}), valid=pd.DataFrame({"a": [4.0, 5.0]}))
    recording = Recording(inner)
    assert TreeNode(recording).number_of_samples == 5
    assert TreeNode(recording, dataset_segment=DatasetSegment.TRAINING).number_of_samples == 3
    assert TreeNode(recording, x_mask="`a` > 1.5").number_of_samples == 4
    calls = len(recording.calls)
    node = TreeNode(recording, number_of_samples=0)
    assert len(recording.calls) == calls and node.number_of_samples == 0
    assert node.isleaf() and node.parent_index == -1 and node.score is None and node.segment_name == ""
    node.child_indices.append(3)
    assert not node.isleaf()


@pytest.mark.parametrize("segment, expected", [(DatasetSegment.ALL, 5), (DatasetSegment.VALIDATION, 2),
                                               (DatasetSegment.TRAINING, 3)])
def test_tree_counts_its_split(segment, expected):
    data = dataset(pd.DataFrame({"a": [1.0, 2.0, 3.0], "score": [0.0, 1, 0]}),
                   valid=pd.DataFrame({"a": [4.0, 5.0], "score": [1.0, 1]}))
    assert MeanTree(data, dataset_segment=segment).number_of_samples == expected


@pytest.mark.parametrize("segment", [1, "ALL"])
def test_unknown_segment(segment):
    data = dataset(pd.DataFrame({"a": [1.0, 2.0]}))
    with pytest.raises(ValueError, match=f"^Unknown segment {segment}$"):
        MeanTree(data, dataset_segment=segment)


NAMES = pd.DataFrame({
    "city": ["O'Brien", "x' or '1'=='1", "C:\\", 'say "hi"', "plain", "plain"],
    "we`ird": ["a", "b", "a", "b", "a", "b"],
    "flag": [True, False, True, True, False, False],
    "x": [0.1, 0.2, 0.30000000000000004, 0.3, 0.5, 0.6],
})


@pytest.mark.parametrize("feature, value, symbol, mask, name, count", [
    ("city", "O'Brien", "==", r"`city` == 'O\'Brien'", '`city` == "O\'Brien"', 1),
    ("city", "x' or '1'=='1", "==", r"`city` == 'x\' or \'1\'==\'1'", '`city` == "x\' or \'1\'==\'1"', 1),
    ("city", "C:\\", "==", r"`city` == 'C:\\'", r'`city` == "C:\\"', 1),
    ("city", 'say "hi"', "!=", "`city` != 'say \"hi\"'", r'`city` != "say \"hi\""', 5),
    ("we`ird", "a", "==", "`we``ird` == 'a'", r'`we\`ird` == "a"', 3),
    ("flag", True, "==", "`flag` == True", "`flag` == True", 3),
    ("flag", np.bool_(False), "==", "`flag` == False", "`flag` == False", 3),
    ("x", 0.30000000000000004, "<=", "`x` <= 0.30000000000000004", "`x` <= 0.30000000000000004", 4),
    ("x", np.float64(0.3), ">", "`x` > 0.3", "`x` > 0.3", 3),
])
def test_condition_and_segment_texts(feature, value, symbol, mask, name, count):
    frame = NAMES.assign(score=0.0)
    tree = MeanTree(dataset(frame, categorical=["city", "we`ird", "flag"]))
    root = TreeNode(tree.x)
    child = tree.create_split_node(root, value, symbol, feature)
    assert child.x_mask == mask
    assert child.segment_name == name
    assert child.number_of_samples == count
    assert child.depth == 1 and child.y_mask is None


def test_text_values_select_only_their_rows_in_a_drift_split():
    frame = NAMES.assign(score=np.arange(6.0))
    data = dataset(frame, categorical=["city", "we`ird", "flag"])
    tree = PellarDriftDecisionTreeDataset(data, data, "score", min_samples=1)
    counts, _, _, _ = tree.score_split(TreeNode(data), "x' or '1'=='1", "city", "==")
    assert counts == (1, 5)


def planted_drift(seed=0, n=6000):
    rng = np.random.default_rng(seed)

    def frame(shift):
        age = rng.integers(18, 90, n).astype(float)
        region = rng.choice(["north", "south", "east"], n)
        income = rng.normal(50, 10, n)
        if shift:
            income[(age > 60) & (region == "north")] += 40
        return pd.DataFrame({"age": age, "region": region, "income": income})

    return dataset(frame(False), categorical=["region"]), dataset(frame(True), categorical=["region"])


def test_drift_tree_finds_the_planted_rule():
    base, comparison = planted_drift()
    tree = PellarDriftDecisionTreeDataset(base, comparison, "income", min_samples=400, max_depth=2, threshold=2.0,
                                          find_most_granular=True)
    tree.build_decision_tree()
    segments = tree.get_segments()
    assert any("`region`" in rule and '"north"' in rule and "`age` > 6" in rule for rule in segments), list(segments)
    assert tree.get_title() == "Feature [income] Drift RCA Decision Tree"
    assert all(n.y_mask == n.x_mask for n in tree.nodes[1:]) and tree.nodes[0].y_mask is None
    # The score feature is never split on.
    assert not tree.is_split_feature("income") and tree.is_split_feature("age")


def test_drift_score_without_comparison_values_is_none_without_calling_the_measure():
    calls = []

    def measure(a, b, **kwargs):
        calls.append(kwargs)
        from pellar_navlet.core.measures import psi
        return psi(a, b)

    base, comparison = planted_drift(n=200)
    tree = PellarDriftDecisionTreeDataset(base, comparison, "income", measure=measure, extra=7)
    assert tree.score_condition("`age` > 1000") is None and calls == []
    assert tree.score_condition("") is not None and calls == [{"extra": 7}]


def test_drift_tree_refuses_an_empty_base():
    empty = dataset(pd.DataFrame({"a": pd.Series([], dtype=float), "income": pd.Series([], dtype=float)}))
    other = dataset(pd.DataFrame({"a": [1.0], "income": [1.0]}))
    with pytest.raises(ValueError, match="^The dataset has no data to use for drift calculation.$"):
        PellarDriftDecisionTreeDataset(empty, other, "income")
    with pytest.raises(TypeError):
        PellarDriftDecisionTreeDataset(other, other, "income", disjoint_mask=False)


@pytest.mark.parametrize("min_samples, rows, fractions", [
    (2, 1000, 99), (10, 100, 9), (2, 4, 1), (2, 3, 0),
])
def test_quantile_fractions_asked_of_the_dataset(min_samples, rows, fractions):
    frame = pd.DataFrame({"a": np.arange(rows, dtype=float), "score": np.arange(rows) % 2 * 1.0})
    recording = Recording(dataset(frame))
    tree = MeanTree(recording, min_samples=min_samples, split_on_features=["a"])
    root = TreeNode(recording)
    tree.find_best_split(root)
    (quantiles,) = recording.named("quantiles")
    asked = quantiles[2]["quantile_vals"]
    assert len(asked) == fractions
    if fractions:
        step = max(min_samples / rows, 0.01)
        assert asked == [i * step for i in range(1, math.floor(1 / step))]
    assert quantiles[2]["mask"] == "" and quantiles[2]["dataset_segment"] is DatasetSegment.ALL
    # Without fractions the median is taken.
    assert bool(recording.named("median")) == (fractions == 0)


def test_median_mode_and_constant_features():
    frame = pd.DataFrame({"a": [1.0, 1, 1, 1, 2, 3], "c": [5.0] * 6, "score": [0.0, 0, 0, 1, 1, 1]})
    recording = Recording(dataset(frame))
    tree = MeanTree(recording, cont_split_mode=SplitMode.MEDIAN, split_on_features=["a", "c"])
    assert tree.continuous_split_mode == SplitMode.MEDIAN
    best = tree.find_best_split(TreeNode(recording))
    assert recording.named("quantiles") == []
    assert best[2] == "a" and best[3] == 1.0
    # The constant feature asked nothing beyond its identity test.
    assert all(c[1:] == () or c[2].get("name") != "c" for c in recording.calls if c[0] != "all_identical")


def test_find_best_split_answers_none_for_a_node_without_rows():
    data = dataset(pd.DataFrame({"a": [1.0, 2.0, 3.0], "score": [0.0, 1.0, 0.0]}))
    tree = MeanTree(data, min_samples=0)
    assert tree.find_best_split(TreeNode(data, x_mask="`a` > 10")) is None


@pytest.mark.parametrize("maximize, a, b, s1, s2, expected", [
    (True, None, 0.1, None, None, False),
    (True, 0.1, None, None, None, True),
    (True, float("nan"), None, None, None, False),
    (True, 0.2, float("nan"), None, None, True),
    (True, 0.5, 0.5, (5, 5), (8, 2), True),
    (True, 0.5, 0.5, (8, 2), (2, 8), False),
    (True, 0.5, 0.5, None, (8, 2), False),
    (True, 0.6, 0.5, None, None, True),
    (False, 0.6, 0.5, None, None, False),
    (False, 0.4, 0.5, None, None, True),
])
def test_better_split_score(maximize, a, b, s1, s2, expected):
    data = dataset(pd.DataFrame({"a": [1.0, 2.0], "score": [0.0, 1.0]}))
    assert MeanTree(data, maximize=maximize).better_split_score(a, b, s1, s2) is expected


@pytest.mark.parametrize("score, depth, samples, kwargs, expected", [
    (None, 0, 100, {}, True),
    (0.3, 0, 100, {"stop_max_threshold": 0.3}, True),
    (0.3, 0, 100, {"stop_min_threshold": 0.3}, True),
    (0.3, 0, 100, {"stop_min_threshold": 0.30000000000000004}, False),
    (0.3, 0, 1, {}, True),
    (0.3, 0, 2, {}, False),
    (0.3, 2, 100, {"max_depth": 2}, True),
    (float("inf"), 0, 100, {"find_most_granular": True}, True),
    (float("nan"), 0, 100, {}, True),
    (0.6, 0, 100, {}, True),
    (0.6, 0, 100, {"find_most_granular": True}, False),
    (0.4, 0, 100, {"maximize": False}, True),
])
def test_stop_split(score, depth, samples, kwargs, expected):
    data = dataset(pd.DataFrame({"a": [1.0, 2.0], "score": [0.0, 1.0]}))
    tree = MeanTree(data, **kwargs)
    node = TreeNode(data, depth=depth, number_of_samples=samples)
    node.score = score
    assert tree.stop_split(node) is expected


def grown_mean_tree(**kwargs):
    frame = pd.DataFrame({"a": np.repeat([1.0, 2.0, 3.0, 4.0], 10), "score": np.repeat([0.0, 0.2, 0.4, 0.9], 10)})
    tree = MeanTree(dataset(frame), threshold=0.8, min_samples=5, cont_split_mode=SplitMode.MEDIAN, **kwargs)
    tree.build_decision_tree()
    return tree


def test_growth_order_segments_and_dot():
    tree = grown_mean_tree()
    assert [(n.parent_index, list(n.child_indices), n.segment_name) for n in tree.nodes] == [
        (-1, [1, 2], ""),
        (0, [3, 4], "`a` <= 2.5"),
        (0, [5, 6], "`a` > 2.5"),
        (1, [], "`a` <= 2.5 and `a` <= 1.5"),
        (1, [], "`a` <= 2.5 and `a` > 1.5"),
        (2, [], "`a` > 2.5 and `a` <= 3.5"),
        (2, [], "`a` > 2.5 and `a` > 3.5"),
    ]
    # Walk: right side first.
    assert list(tree.get_all_segments(simplify=False)) == [
        "all", "`a` > 2.5", "`a` > 2.5 and `a` > 3.5", "`a` > 2.5 and `a` <= 3.5", "`a` <= 2.5",
        "`a` <= 2.5 and `a` > 1.5", "`a` <= 2.5 and `a` <= 1.5"]
    assert list(tree.get_all_segments()) == ["all", "`a` > 2.5", "`a` > 3.5", "2.5 < `a` <= 3.5", "`a` <= 2.5",
                                             "1.5 < `a` <= 2.5", "`a` <= 1.5"]
    segments = tree.get_segments()
    assert list(segments) == ["`a` > 3.5"]
    summary = segments["`a` > 3.5"]
    assert summary.business_rule_or_mask is None and summary.raw_business_rule == "`a` > 2.5 and `a` > 3.5"
    assert summary.parent_business_rule == "`a` > 2.5" and summary.number_of_samples == 10
    assert summary.total_number_of_samples == 40
    root = tree.get_all_segments()["all"]
    assert root.parent_business_rule is None and root.raw_business_rule == ""
    assert tree.get_all_segments()["`a` > 2.5"].parent_business_rule == ""
    assert tree.as_dot() == (
        'digraph {\n labelloc="t"\n label="Abstract Decision Tree"\n'
        '0 [label = "score = 0.3750\nsize = 40", color = blue, shape=circle]\n'
        '0 -> 1 [label = "`a` <= 2.5"]\n0 -> 2 [label = "`a` > 2.5"]\n'
        '2 [label = "score = 0.6500\nsize = 20", color = blue, shape=circle]\n'
        '2 -> 5 [label = "`a` <= 3.5"]\n2 -> 6 [label = "`a` > 3.5"]\n'
        '6 [label = "score = 0.9000\nsize = 10", color = red, shape=circle]\n'
        '5 [label = "score = 0.4000\nsize = 10", color = blue, shape=circle]\n'
        '1 [label = "score = 0.1000\nsize = 20", color = blue, shape=circle]\n'
        '1 -> 3 [label = "`a` <= 1.5"]\n1 -> 4 [label = "`a` > 1.5"]\n'
        '4 [label = "score = 0.2000\nsize = 10", color = blue, shape=circle]\n'
        '3 [label = "score = 0.0000\nsize = 10", color = blue, shape=circle]\n'
        '\n}')
    # Building again replaces the tree.
    tree.build_decision_tree()
    assert len(tree.nodes) == 7
    assert tree.has_valid_children(tree.nodes[0]) and not tree.has_valid_children(tree.nodes[1])


def test_dot_title_and_labels_escape_quotes_backslashes_and_line_feeds():
    frame = pd.DataFrame({"c": ['C:\\', 'a"b', "l\nf", "x"] * 5, "score": [1.0, 0.0, 0.0, 0.0] * 5})

    class Titled(MeanTree):
        def get_title(self):
            return 'say "hi"\\\n'

    tree = Titled(dataset(frame, categorical=["c"]), threshold=2.0, max_depth=1)
    tree.build_decision_tree()
    dot = tree.as_dot()
    assert 'label="say \\"hi\\"\\\\\\n"' in dot
    assert '0 -> 1 [label = "`c` == \\"C:\\\\\\\\\\""]' in dot


def test_empty_tree_listings_and_dot():
    data = dataset(pd.DataFrame({"a": [1.0, 2.0], "score": [0.0, 1.0]}))
    tree = MeanTree(data)
    assert tree.get_segments() == {} and tree.get_all_segments(include_segments_below_min=True) == {}
    assert tree.as_dot() == 'digraph {\n labelloc="t"\n label="Abstract Decision Tree"\n\n}'


def test_debug_lines_and_logger_name(caplog):
    tree = grown_mean_tree()
    assert tree.logger.name == "MeanTree"
    with caplog.at_level(logging.DEBUG, logger="MeanTree"):
        tree.build_decision_tree()
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0].startswith("Expanding node root with 40 samples and score = 0.375")
    assert any(m.startswith("Best split is for feature a for value 2.5") for m in messages)


def test_python_overrides_and_appends_are_seen():
    class OnlyA(MeanTree):
        def is_split_feature(self, acolumn):
            return acolumn == "b"

    frame = pd.DataFrame({"a": np.repeat([1.0, 2.0], 10), "b": np.tile([1.0, 2.0], 10),
                          "score": np.repeat([0.0, 1.0], 10)})
    tree = OnlyA(dataset(frame), threshold=2.0, max_depth=1, split_on_features=["a", "b"])
    tree.build_decision_tree()
    assert tree.nodes[1].segment_name.startswith("`b`")
    tree.split_on_features.append("x")
    assert tree.split_on_features[-1] == "x"


def test_encoders_decode_names_and_keep_unencoded_categories():
    class Encoder:
        def inverse_transform(self, codes):
            return ["Rome" if c == 2 else f"c{c}" for c in codes]

    frame = pd.DataFrame({"grade": [1, 2, 2, 1], "city": ["Lyon", "Paris", "Paris", "Lyon"], "score": [0.0, 1, 1, 0]})
    tree = MeanTree(dataset(frame, categorical=["grade", "city"]), encoders={"grade": Encoder()})
    assert tree.cat_sets == {"grade": {"c1", "Rome"}, "city": {"Lyon", "Paris"}}
    assert tree.get_real_name("grade", 2) == '"Rome"'
    assert tree.get_real_name("city", "Paris") == '"Paris"'
    assert tree.config["encoders"]["grade"].inverse_transform([1]) == ["c1"]


def test_simplification_over_the_dataset_features():
    frame = pd.DataFrame({"age": [1.0, 2.0], "city": ["Paris", "Rome"], "score": [0.0, 1.0]})
    tree = MeanTree(dataset(frame, categorical=["city"]))
    assert tree.simplify_segment_name('`age` > 30 and `city` != "Paris" and `age` <= 60.5 and `age` > 40') == \
        '40.0 < `age` <= 60.5 and `city` != "Paris"'
    assert tree.simplify_segment_name("") == ""


def planted_model_data(seed=3, n=6000):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 90, n).astype(float)
    region = rng.choice(["north", "south"], n)
    group = pd.Series((region == "north").astype(int), name="group")
    x = pd.DataFrame({"age": age, "region": region})
    y = pd.Series((age > 40).astype(int), name="y")
    return x, y, group


class PlantedModel:
    """Right everywhere except for northerners over 60."""

    def predict(self, frame):
        p = (frame["age"] > 40).astype(int).to_numpy(copy=True)
        wrong = (frame["age"] > 60).to_numpy() & (frame["region"] == "north").to_numpy()
        p[wrong] = 1 - p[wrong]
        return p


def test_metric_tree_finds_the_planted_group():
    x, y, _ = planted_model_data()
    h = len(x) // 2
    data = SimplePandasDataset(x_train=x[:h], y_train=y[:h], x_valid=x[h:].reset_index(drop=True),
                               y_valid=y[h:].reset_index(drop=True), target_name="y", feature_names=["age", "region"],
                               categorical_features=["region"], continuous_features=["age"])
    tree = PellarMetricDecisionTreeDataset(data, PlantedModel(), maximize=False, threshold=0.5, min_samples=300,
                                           max_depth=2)
    assert tree.get_title() == "accuracy metric RCA Decision Tree"
    assert tree.number_of_samples == h and tree.pred_label.startswith("prediction_")
    tree.build_decision_tree()
    segments = tree.get_segments()
    assert any('"north"' in rule and "`age` > 6" in rule for rule in segments), list(segments)
    for summary in segments.values():
        assert summary.score < 0.5


def test_metric_tree_by_metric_diff_and_its_own_cache():
    x, y, group = planted_model_data()
    h = len(x) // 2

    def tail(s):
        return s.iloc[h:].reset_index(drop=True)

    data = BiasPandasDataset(x_train=x.iloc[:h], y_train=y.iloc[:h], protected_train=group.iloc[:h],
                             x_valid=tail(x), y_valid=tail(y), protected_valid=tail(group),
                             col={"features_col": ["age", "region"], "cat_col": ["region"], "cont_col": ["age"]},
                             target_name="y", name="bias")
    params = BiasParams(protected="group", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    tree = PellarMetricDecisionTreeDataset(data, PlantedModel(), use_metric_diff=True, bias_params=params,
                                           maximize=False, threshold=-0.5, min_samples=300, max_depth=1,
                                           split_on_features=["age"])
    root = tree.calculate_score(TreeNode(data, dataset_segment=DatasetSegment.VALIDATION))
    assert root < 0
    tree.build_decision_tree()
    assert "`age` > " in next(iter(tree.get_segments()), ""), tree.as_dot()
    # Another tree on the same dataset replaces the dataset's cache, not this tree's.
    PellarMetricDecisionTreeDataset(data, _Constant(), bias_params=params)
    assert tree.calculate_score(TreeNode(data, dataset_segment=DatasetSegment.VALIDATION)) == root


class _Constant:
    def predict(self, frame):
        return np.ones(len(frame), dtype=int)


def test_metric_tree_needs_validation_rows():
    x, y, _ = planted_model_data(n=20)
    data = SimplePandasDataset(x_train=x, y_train=y, target_name="y", feature_names=["age", "region"],
                               categorical_features=["region"], continuous_features=["age"])
    with pytest.raises(ValueError, match="^The dataset has no validation data.$"):
        PellarMetricDecisionTreeDataset(data, PlantedModel())


@pytest.mark.parametrize("seed", range(6))
def test_library_and_plain_pandas_datasets_grow_identical_trees(seed):
    from plain_pandas_dataset import PlainPandasDataset

    rng = np.random.default_rng(seed)
    n = int(rng.integers(30, 400))

    def frame(shift):
        a = rng.normal(0, 1, n).round(1)
        a[rng.random(n) < 0.1] = np.nan
        data = {"a": a, "ties": rng.integers(0, 3, n).astype(float), "const": np.full(n, 2.0),
                "cat": rng.choice(["x", "y", "z'q"], n)}
        score = rng.normal(0, 1, n)
        if shift:
            score[(np.nan_to_num(a) > 0.5) & (data["cat"] == "x")] += 3
        data["score"] = score
        return pd.DataFrame(data)

    base, comparison = frame(False), frame(True)
    min_samples = int(rng.integers(2, 20))

    def grow(b, c):
        tree = PellarDriftDecisionTreeDataset(b, c, "score", min_samples=min_samples, max_depth=3, threshold=5.0)
        tree.build_decision_tree()
        return ([(node.x_mask, node.segment_name, node.number_of_samples, node.score) for node in tree.nodes],
                tree.as_dot(), list(tree.get_all_segments(include_segments_below_min=True)))

    library = grow(dataset(base, categorical=["cat"]), dataset(comparison, categorical=["cat"]))
    plain = grow(PlainPandasDataset(base, ["cat"]), PlainPandasDataset(comparison, ["cat"]))
    assert library == plain
    assert len(library[0]) > 1


@pytest.mark.parametrize("prefix, clause", [
    ("`a` > 1", "`b` == 'x and y'"),
    ("`a` > 1 or `a` < -1", "`b` == 'x'"),
    ("(`a` > 1 and `b` == 'x')", "not `a` > 2"),
    ("`b` != 'x and y'", "`a` <= 0.5"),
])
def test_counts_reusing_a_cached_leading_part_match_fresh_counts(prefix, clause):
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"a": rng.normal(0, 1.5, 300), "b": rng.choice(["x", "x and y", "z"], 300)})
    warm, cold = dataset(frame, categorical=["b"]), dataset(frame, categorical=["b"])
    warm.filter_count(prefix)
    condition = f"{prefix} and {clause}"
    expected = len(frame.query(condition.replace("`", "")))
    assert warm.filter_count(condition) == cold.filter_count(condition) == expected


@pytest.fixture
def predictions_handler():
    from pellar_navlet.core.calculation_handlers import GENERIC_CALCULATION_HANDLERS, proxy_calculation_for_type

    calls = []
    saved = {name: dict(per_type) for name, per_type in GENERIC_CALCULATION_HANDLERS.items()}

    @proxy_calculation_for_type("predictions", pd.DataFrame)
    def handler(model, data, prediction_label=None, target_label=None, exclude_labels=None):
        calls.append((model, len(data), prediction_label, target_label, exclude_labels))
        table = data.copy()
        table[prediction_label] = model.predict(data)
        table["y"] = np.asarray(target_label)  # a pandas dataset gives the target values, Spark its column name
        return table, prediction_label

    yield calls
    GENERIC_CALCULATION_HANDLERS.clear()
    GENERIC_CALCULATION_HANDLERS.update(saved)


def metric_dataset():
    x, y, _ = planted_model_data(n=2000)
    h = len(x) // 2
    valid = x[h:].reset_index(drop=True)
    return SimplePandasDataset(x_train=x[:h], y_train=y[:h], x_valid=valid, y_valid=y[h:].reset_index(drop=True),
                               target_name="y", feature_names=["age", "region"], categorical_features=["region"],
                               continuous_features=["age"])


def test_metric_tree_paths_through_a_predictions_handler(predictions_handler):
    data = metric_dataset()
    model = PlantedModel()
    tree = PellarMetricDecisionTreeDataset(data, model, maximize=False, min_samples=100, max_depth=2)
    assert tree.handler is not None
    ((called_model, rows, label, target, exclude),) = predictions_handler
    assert called_model is model and rows == 1000 and label == tree.pred_label and exclude is None
    assert len(target) == 1000
    tree.build_decision_tree()
    assert any("`age` > 6" in rule for rule in tree.get_segments()), list(tree.get_segments())
    # Path C: neither.
    with pytest.raises(ValueError):
        PellarMetricDecisionTreeDataset(metric_dataset(), None)


class OracleMetricTree(PellarMetricDecisionTreeDataset):
    """Scores every candidate through the hooks (a replaced hook turns the built-in sweep off)."""

    def score_split(self, anode, split_value, split_feature, split_symbol):
        return super().score_split(anode, split_value, split_feature, split_symbol)


class RandomModel:
    def __init__(self, seed):
        self.seed = seed

    def predict(self, frame):
        rng = np.random.default_rng(self.seed)
        base = (np.nan_to_num(frame["a"].to_numpy()) > 0).astype(int)
        flip = rng.random(len(frame)) < np.where(frame["cat"].to_numpy() == "x", 0.6, 0.1)
        return np.where(flip, 1 - base, base)


@pytest.mark.parametrize("seed", range(8))
def test_metric_tree_sweep_and_hooks_grow_identical_trees(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(20, 600))
    a = rng.normal(0, 1, n).round(int(rng.integers(0, 3)))
    a[rng.random(n) < 0.1] = np.nan
    frame = pd.DataFrame({"a": a, "ties": rng.integers(0, 3, n).astype(float), "const": np.full(n, 1.0),
                          "cat": rng.choice(["x", "y", "O'Brien"], n).astype(object),
                          "code": rng.integers(0, 4, n)})
    frame.loc[rng.random(n) < 0.05, "cat"] = None
    label = pd.Series((np.nan_to_num(a) > 0).astype(int), name="y")
    h = n // 3
    data_kwargs = dict(target_name="y", feature_names=list(frame.columns), categorical_features=["cat", "code"],
                       continuous_features=["a", "ties", "const"])

    def grow(cls):
        data = SimplePandasDataset(x_train=frame[:h], y_train=label[:h], x_valid=frame[h:].reset_index(drop=True),
                                   y_valid=label[h:].reset_index(drop=True), **data_kwargs)
        tree = cls(data, RandomModel(seed), maximize=bool(seed % 2), threshold=0.5 + 0.3 * (-1) ** seed,
                   min_samples=int(rng.integers(0, 30)), max_depth=3)
        tree.build_decision_tree()
        return ([(node.x_mask, node.segment_name, node.number_of_samples, node.score) for node in tree.nodes],
                tree.as_dot(), list(tree.get_all_segments(include_segments_below_min=True)), list(tree.get_segments()))

    state = rng.bit_generator.state
    fast = grow(PellarMetricDecisionTreeDataset)
    rng.bit_generator.state = state
    oracle = grow(OracleMetricTree)
    assert fast == oracle


class OracleDriftTree(PellarDriftDecisionTreeDataset):
    """Scores every candidate through the hooks (a replaced hook turns the built-in sweep off)."""

    def score_split(self, anode, split_value, split_feature, split_symbol):
        return super().score_split(anode, split_value, split_feature, split_symbol)


def drift_frames(rng, n):
    def frame(shift):
        a = rng.normal(0, 1, n).round(int(rng.integers(0, 3)))
        a[rng.random(n) < 0.1] = np.nan
        score = rng.normal(0, 1, n).round(int(rng.integers(0, 3)))
        score[rng.random(n) < 0.05] = np.nan
        cat = rng.choice(["x", "y", "O'Brien"], n).astype(object)
        cat[rng.random(n) < 0.05] = None
        if shift:
            score[(np.nan_to_num(a) > 0.5) & (cat == "x")] += 2.5
        return pd.DataFrame({"a": a, "ties": rng.integers(0, 3, n).astype(float), "const": np.full(n, 1.0),
                             "cat": cat, "code": rng.integers(0, 4, n), "score": score})

    return frame(False), frame(True)


@pytest.mark.parametrize("seed", range(10))
def test_drift_tree_sweep_and_hooks_grow_identical_trees(seed):
    from pellar_navlet.core.measures import jensen_shannon

    rng = np.random.default_rng(seed)
    base, comparison = drift_frames(rng, int(rng.integers(20, 700)))
    options = [{"breakpoints": np.linspace(-3, 6, int(rng.integers(2, 12)))}, {},
               {"number_of_bins": int(rng.integers(1, 8))}, {"breakpoints": [-1.0, 0.0, 0.0, 1.0, 2.0]}][seed % 4]
    measure = jensen_shannon if seed % 3 == 0 else None
    kinds = dict(categorical_features=["cat", "code"], continuous_features=["a", "ties", "const", "score"])

    def data(frame):
        return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame)), name="t"), target_name="t",
                                   feature_names=list(frame.columns), **kinds)

    min_samples = int(rng.integers(0, 40))

    def grow(cls):
        tree = cls(data(base), data(comparison), "score", measure=measure, maximize=bool(seed % 2),
                   threshold=1e9 if seed % 2 else -1.0,
                   min_samples=min_samples, max_depth=3, find_most_granular=bool(seed % 5 == 0), **options)
        tree.build_decision_tree()
        return ([(node.x_mask, node.segment_name, node.number_of_samples, node.score) for node in tree.nodes],
                tree.as_dot(), list(tree.get_all_segments(include_segments_below_min=True)), list(tree.get_segments()))

    fast = grow(PellarDriftDecisionTreeDataset)
    oracle = grow(OracleDriftTree)
    assert fast == oracle
    assert len(fast[0]) > 1


@pytest.mark.parametrize("options", [{}, {"number_of_bins": 5}, {"breakpoints": np.linspace(-3, 6, 7)},
                                     {"breakpoints": [-1.0, 0.0, 0.0, 1.0, 2.0]},
                                     {"breakpoints": [-np.inf, -1.0, 0.0, 1.0, np.inf]},
                                     {"breakpoints": [0.0, 1.0, np.inf]}],
                         ids=["default bins", "five bins", "edges reaching the values", "narrower edges",
                              "infinite outer edges", "an infinite last edge"])
def test_drift_tree_sweep_and_hooks_grow_identical_trees_over_infinite_scores(options):
    # +inf and -inf cells in the score feature of both frames: the sweep bins them where the
    # measure on each side's rows bins them.
    rng = np.random.default_rng(5)
    base, comparison = drift_frames(rng, 600)
    for frame in (base, comparison):
        rows = rng.choice(len(frame), 8, replace=False)
        frame.loc[rows[:5], "score"] = np.inf
        frame.loc[rows[5:], "score"] = -np.inf
    kinds = dict(categorical_features=["cat", "code"], continuous_features=["a", "ties", "const", "score"])

    def data(frame):
        return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame)), name="t"), target_name="t",
                                   feature_names=list(frame.columns), **kinds)

    def grow(cls):
        tree = cls(data(base), data(comparison), "score", maximize=True, threshold=1e9, min_samples=20, max_depth=3,
                   **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    fast = grow(PellarDriftDecisionTreeDataset)
    assert fast == grow(OracleDriftTree)
    assert len(fast) > 1


class CountedFeatures(SimplePandasDataset):
    """A dataset class whose features are read through its own accessor, which counts the reads."""

    reads = 0

    def feature(self, name, mask=""):
        CountedFeatures.reads += 1
        return super().feature(name, mask=mask)


@pytest.mark.parametrize("seed", range(4))
def test_drift_sweep_reads_the_datasets_columns_as_their_accessors_give_them(seed):
    # Datasets cut from one frame with shuffled splits (the stacked rows are not the frame's
    # order), numeric columns of several storages, and a dataset class that reads its features
    # through its own accessor: the built-in sweep grows what the hooks grow.
    from pellar_navlet.core.datasets import SimpleDatasetBuilder

    rng = np.random.default_rng(seed)
    base, comparison = drift_frames(rng, 600)
    for frame in (base, comparison):
        frame["small"] = rng.integers(0, 6, len(frame)).astype(np.uint8)
        frame["narrow"] = frame["a"].astype(np.float32 if seed % 2 else np.float16)
        frame["wide"] = rng.integers(-3, 3, len(frame)) * 1_000_000_007
        frame["t"] = np.zeros(len(frame))

    def built(frame):
        return SimpleDatasetBuilder.dataset(frame, label="t", train_valid_test_splits=(0.5, 0.3, 0.2),
                                            random_seed=seed, cat_col=["cat", "code"])

    def given(frame):
        features = frame.drop(columns="t")
        return CountedFeatures(x_train=features, y_train=frame["t"], target_name="t",
                               feature_names=list(features.columns), categorical_features=["cat", "code"],
                               continuous_features=[c for c in features.columns if c not in ("cat", "code")])

    make = built if seed < 2 else given
    for score in ("score", "narrow"):
        def grow(cls):
            tree = cls(make(base), make(comparison), score, min_samples=20, max_depth=3, maximize=False, threshold=-1.0,
                       number_of_bins=6)
            tree.build_decision_tree()
            return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

        CountedFeatures.reads = 0
        fast = grow(PellarDriftDecisionTreeDataset)
        assert (CountedFeatures.reads > 0) == (make is given)
        assert fast == grow(OracleDriftTree)
        assert len(fast) > 1

    # The metric tree reads the validation split's rows, shuffled in the frame.
    frame = base.assign(y=(np.nan_to_num(base["a"].to_numpy()) > 0).astype(int)).drop(columns="t")

    def grow_metric(cls):
        data = SimpleDatasetBuilder.dataset(frame, label="y", train_valid_test_splits=(0.4, 0.4, 0.2),
                                            random_seed=seed, cat_col=["cat", "code"])
        tree = cls(data, RandomModel(seed), maximize=True, threshold=0.99, min_samples=20, max_depth=3)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    fast = grow_metric(PellarMetricDecisionTreeDataset)
    assert fast == grow_metric(OracleMetricTree)
    assert len(fast) > 1


def test_metric_sweep_counts_missing_categories_on_neither_side():
    # A missing category satisfies neither "==" nor "!=": those rows belong to no child.
    n = 30
    frame = pd.DataFrame({"cat": np.array(["x"] * 10 + ["y"] * 10 + [None] * 10, dtype=object),
                          "a": np.arange(n, dtype=float)})
    label = pd.Series(np.ones(n, dtype=int), name="y")

    class WrongWhereMissing:
        def predict(self, data):
            return np.where(data["cat"].isna().to_numpy(), 0, 1)

    def grow(cls):
        data = SimplePandasDataset(x_train=frame, y_train=label, x_valid=frame, y_valid=label, target_name="y",
                                   feature_names=["cat", "a"], categorical_features=["cat"], continuous_features=["a"])
        tree = cls(data, WrongWhereMissing(), maximize=False, threshold=0.1, min_samples=2, max_depth=1,
                   split_on_features=["cat"])
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes]

    fast = grow(PellarMetricDecisionTreeDataset)
    assert fast == grow(OracleMetricTree)
    assert fast[1:] == [("`cat` == 'x'", 10, 1.0), ("`cat` != 'x'", 10, 1.0)]


class PredictionColumnDataset:
    """A stand-in dataset whose validation rows carry the predictions in a column of their own,
    named by `get_metric_calculation_params` as a Spark dataset names its columns."""

    def __init__(self, features, target, predictions):
        from plain_pandas_dataset import PlainPandasDataset

        self.plain = PlainPandasDataset(features, ["region"])
        self.features_validation = features
        self.number_of_validation_samples = len(features)
        self.has_predictions = True
        self.target_name = target.name
        self.data = features.assign(pred=predictions, **{target.name: target.to_numpy()})
        self.cached = []

    def __getattr__(self, name):
        return getattr(self.plain, name)

    def get_metric_calculation_params(self, mask=""):
        return self.data, "pred", self.target_name, None

    def cache_predictions(self, data, label, condition=""):
        self.cached.append((data, label, condition))
        self.cache = ColumnPredictions(data, label, self.target_name)

    def get_predictions_cache(self):
        return self.cache


class ColumnPredictions:
    def __init__(self, data, label, target_name):
        self.frame, self.label, self.target_name = data, label, target_name

    def get_data(self, condition=""):
        return self.frame if not condition else self.frame[self.frame.eval(condition)]

    def get_predicted(self, condition=""):
        return self.get_data(condition)[self.label].to_numpy()

    def get_target(self, condition=""):
        return self.get_data(condition)[self.target_name].to_numpy()

    def get_protected(self, condition=""):
        return None


def test_metric_tree_scores_the_dataset_own_predictions_without_a_model(predictions_handler):
    x, y, _ = planted_model_data()
    h = len(x) // 2
    valid, valid_y = x[h:].reset_index(drop=True), y[h:].reset_index(drop=True)
    predictions = PlantedModel().predict(valid)
    data = PredictionColumnDataset(valid, valid_y, predictions)
    settings = dict(maximize=False, threshold=0.5, min_samples=300, max_depth=2)
    tree = PellarMetricDecisionTreeDataset(data, None, **settings)
    # No model: nothing predicts; the dataset's own column is cached and scored.
    assert predictions_handler == []
    assert tree.pred_label == "pred" and tree.handler is not None
    ((cached, label, condition),) = data.cached
    assert cached is data.data and label == "pred" and condition == ""
    root = TreeNode(data, dataset_segment=DatasetSegment.VALIDATION)
    assert tree.calculate_score(root) == (predictions == valid_y.to_numpy()).mean()
    tree.build_decision_tree()
    segments = tree.get_segments()
    assert any('"north"' in rule and "`age` > 6" in rule for rule in segments), list(segments)
    assert predictions_handler == []
    # The same tree as over the library's dataset with the model that made those predictions.
    library = SimplePandasDataset(x_train=x[:h], y_train=y[:h], x_valid=valid, y_valid=valid_y, target_name="y",
                                  feature_names=["age", "region"], categorical_features=["region"],
                                  continuous_features=["age"])
    from pellar_navlet.core.calculation_handlers import GENERIC_CALCULATION_HANDLERS

    # The library's dataset takes the path without a handler.
    registered = dict(GENERIC_CALCULATION_HANDLERS)
    GENERIC_CALCULATION_HANDLERS.clear()
    try:
        reference = PellarMetricDecisionTreeDataset(library, PlantedModel(), **settings)
        reference.build_decision_tree()
    finally:
        GENERIC_CALCULATION_HANDLERS.update(registered)
    assert [(n.x_mask, n.number_of_samples, n.score) for n in tree.nodes] == \
        [(n.x_mask, n.number_of_samples, n.score) for n in reference.nodes]


def test_drift_sweep_gives_way_to_a_registered_histogram_handler():
    from pellar_navlet.core.calculation_handlers import HISTOGRAM_CALCULATION_HANDLERS, register_histogram_handler

    calls = []

    def halves(expected_dist, new_dist, **options):
        calls.append(len(expected_dist))
        shares = [(np.asarray(d) <= 50).mean() for d in (expected_dist, new_dist)]
        return [shares[0], 1 - shares[0]], [shares[1], 1 - shares[1]]

    base, comparison = planted_drift(n=1500)
    saved = dict(HISTOGRAM_CALCULATION_HANDLERS)
    register_histogram_handler(pd.Series, halves)
    try:
        trees = []
        for cls in (PellarDriftDecisionTreeDataset, OracleDriftTree):
            tree = cls(base, comparison, "income", min_samples=100, max_depth=2, threshold=5.0,
                       breakpoints=[0.0, 50.0, 100.0])
            tree.build_decision_tree()
            trees.append([(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes])
            # Every candidate's sides went through the handler, not only the nodes' own scores.
            assert len(calls) > 2 * len(tree.nodes), cls
            calls.clear()
    finally:
        HISTOGRAM_CALCULATION_HANDLERS.clear()
        HISTOGRAM_CALCULATION_HANDLERS.update(saved)
    assert trees[0] == trees[1] and len(trees[0]) > 1


@pytest.mark.parametrize("kind", ["drift", "drift binned by side", "accuracy"])
def test_large_nodes_sweep_their_features_on_worker_threads_as_the_hooks_score_them(kind):
    # Nodes of 8,192 rows or more sweep their features in parallel; the result is merged in
    # feature order, so ties between features resolve as in the search through the hooks.
    rng = np.random.default_rng(11)
    n = 12000
    base, comparison = drift_frames(rng, n)
    for frame in (base, comparison):
        frame["twin"] = frame["ties"]  # a feature tied with an earlier one at every candidate
        frame["b"] = rng.normal(0, 1, n)
    kinds = dict(categorical_features=["cat", "code"],
                 continuous_features=["a", "ties", "const", "twin", "b", "score"])

    def data(frame, valid=None):
        extra = {} if valid is None else {"x_valid": valid, "y_valid": pd.Series(
            (np.nan_to_num(valid["a"].to_numpy()) > 0).astype(int), name="t")}
        return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame)), name="t"), target_name="t",
                                   feature_names=list(frame.columns), **kinds, **extra)

    def grow(cls):
        if kind == "accuracy":
            tree = cls(data(base, valid=comparison), RandomModel(5), maximize=False, threshold=0.0,
                       min_samples=1500, max_depth=2)
        else:
            options = {"breakpoints": np.linspace(-3, 6, 10)} if kind == "drift" else {}
            tree = cls(data(base), data(comparison), "score", maximize=True, threshold=1e9, min_samples=1500,
                       max_depth=2, **options)
        tree.build_decision_tree()
        return [(node.x_mask, node.number_of_samples, node.score) for node in tree.nodes], tree.as_dot()

    oracle = OracleMetricTree if kind == "accuracy" else OracleDriftTree
    fast_cls = PellarMetricDecisionTreeDataset if kind == "accuracy" else PellarDriftDecisionTreeDataset
    fast = grow(fast_cls)
    assert fast == grow(oracle)
    assert len(fast[0]) > 3
