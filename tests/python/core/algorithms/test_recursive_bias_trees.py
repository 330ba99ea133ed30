"""The recursive bias issue trees: growth, settings, split search, names, faults, parity."""

import logging

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.algorithms.decisiontree import (
    BaseDecisionTree,
    CorrelationIssueDecisionTree,
    PellarBaseDecisionTree,
    ProxyIssueDecisionTree,
    SkewIssueDecisionTree,
)
from pellar_navlet.core.measures.measures import cramersv, pearsons, pointbiserial, rankbiserial


def worked_frame():
    x = pd.DataFrame({"sex": [1, 1, 1, 1, 0, 0, 0, 0], "age": [10, 20, 30, 40, 10, 20, 30, 40]})
    return x, np.array([1, 1, 0, 0, 0, 0, 1, 1])


def skew_tree(cls=SkewIssueDecisionTree, **settings):
    x, y = worked_frame()
    arguments = dict(min_samples=2, max_depth=1, categorical=["sex"], continuous=["age"], protected="sex")
    arguments.update(settings)
    return cls(x, y, **arguments)


def nodes_of(tree):
    out, stack = [], [tree]
    while stack:
        node = stack.pop()
        out.append((node.segment_name, node.score, node.split_column, list(node.split_items), node.number_of_samples))
        stack.extend(reversed(node.children))
    return out


class PlainSkew(SkewIssueDecisionTree):
    """The same tree through its Python class: its hooks run, children come from this class."""


class PlainProxy(ProxyIssueDecisionTree):
    pass


class PlainCorrelation(CorrelationIssueDecisionTree):
    pass


class TestWorkedSkewTree:
    @pytest.mark.parametrize("cls", [SkewIssueDecisionTree, PlainSkew])
    def test_the_worked_tree(self, cls):
        tree = skew_tree(cls)
        # The split search weighs a side's skew by its sample size (its two-proportion z): the
        # cut at 25.0 leaves 4 rows of complete skew on each side (z = 2.0), where the one at
        # 17.5 leaves 2 such rows on the left (skew 1.0 too, z = sqrt(2)).
        assert tree.score == 0.0 and tree.split_column == 1 and tree.split_items == [25.0]
        assert [(c.segment_name, c.score) for c in tree.children] == [("`age` <= 25.0", 1.0), ("`age` > 25.0", 1.0)]
        assert all(type(child) is cls for child in tree.children)
        assert tree.score_split_continuous(25.0, 1) == pytest.approx(2.0)
        assert tree.score_split_continuous(17.5, 1) == pytest.approx(np.sqrt(2))
        segments = tree.get_segments()
        assert list(segments) == ["`age` <= 25.0", "`age` > 25.0"]
        assert segments["`age` <= 25.0"].tolist() == [True, True, False, False, True, True, False, False]
        everything = tree.get_all_segments()
        assert everything["`age` > 25.0"].tolist() == [False, False, True, True, False, False, True, True]

    def test_settings_are_written_back(self):
        config = skew_tree().config
        assert (config["unprivileged"], config["privileged"], config["negative_class"], config["positive_class"]) == (0, 1, 0, 1)
        assert type(config["privileged"]) is int
        assert config["threshold"] == 0.5 and config["score_feature"] is None
        assert config["cont_cont_measure"] is pearsons and config["cat_cat_measure"] is cramersv
        assert config["cat_cont_measure"] is rankbiserial and config["binary_cont_measure"] is pointbiserial
        child = SkewIssueDecisionTree(*worked_frame(), mask=skew_tree().children[0].mask, depth=1, min_samples=2, max_depth=1, **config)
        assert child.config == config and child.config is not config

    def test_debug_lines(self, caplog):
        with caplog.at_level(logging.DEBUG, logger=""):
            skew_tree()
        lines = [r.getMessage() for r in caplog.records if r.name == "root"]
        assert lines[:6] == [
            "Drew the unprivileged 0 and the privileged 1 from the protected column sex.",
            "Drew the negative_class 0 and the positive_class 1 from the labels of y.",
            "Expanding root with 8 samples and score = 0.0",
            "Testing split on continuous colummn age",
            "Quantile Step = 0.25",
            "age split values =  [17.5, 25.0, 32.5]",
        ]
        # A side's line shows its skew; the split's score is the sides' weighed skew.
        assert "Scoring for split at feature age at value 17.5 is 1.0" in lines
        assert "Best split is for feature age for values [25.0] with score 2.0" in lines
        assert lines.index("Creating split `age` <= 25.0") < lines.index("Expanding node for `age` <= 25.0 with 4 samples and score = 1.0")

    def test_root_above_threshold_and_small_root(self):
        x, y = worked_frame()
        above = SkewIssueDecisionTree(x, 1 - x.sex.to_numpy(), min_samples=2, protected="sex", categorical=["sex"], continuous=["age"])
        assert above.score == 1.0 and above.children == [] and list(above.get_segments()) == ["all"]
        small = SkewIssueDecisionTree(x, y, min_samples=20, protected="sex", categorical=["sex"], continuous=["age"])
        assert small.get_segments() == {} and small.get_all_segments()["all"].all()


class TestSettings:
    def test_abstract_bases_refuse_instances(self):
        x, y = worked_frame()
        for cls in (BaseDecisionTree, PellarBaseDecisionTree):
            with pytest.raises(TypeError, match="abstract"):
                cls(x, y)

    @pytest.mark.parametrize(
        "given, categorical, continuous",
        [
            (dict(continuous=["age"]), ["sex", "city"], ["age"]),
            (dict(categorical=["city"]), ["city"], ["sex", "age"]),
            (dict(categorical=["city"], continuous=["age"]), ["city"], ["age"]),
        ],
    )
    def test_kinds_are_completed(self, given, categorical, continuous):
        x = pd.DataFrame({"sex": [0, 1] * 4, "age": [1.5, 2, 3, 4, 5, 6, 7, 8], "city": list("abababab")})
        tree = SkewIssueDecisionTree(x, np.array([0, 1] * 4), protected="sex", build=False, **given)
        assert sorted(tree.categorical) == sorted(categorical) and sorted(tree.continuous) == sorted(continuous)

    def test_falsy_settings_are_given(self):
        x, y = worked_frame()
        tree = skew_tree(threshold=0, privileged=0, unprivileged=1, positive_class=0)
        assert tree.threshold == 0.0 and tree.privileged == 0 and tree.unprivileged == 1
        assert tree.positive_class == 0 and tree.negative_class == 1

    def test_groups_are_drawn_ascending_from_text(self, caplog):
        x = pd.DataFrame({"sex": ["M", "F", "M", "F"], "age": [1.0, 2.0, 3.0, 4.0]})
        tree = SkewIssueDecisionTree(x, np.array(["no", "yes", "yes", "no"]), protected="sex", build=False, continuous=["age"])
        assert (tree.unprivileged, tree.privileged) == ("F", "M")
        assert (tree.negative_class, tree.positive_class) == ("no", "yes")

    def test_proxy_draws_nothing_and_a_one_valued_column_does_not_fail(self):
        x = pd.DataFrame({"sex": [1] * 6, "age": [1.0, 2, 3, 4, 5, 6]})
        tree = ProxyIssueDecisionTree(x, x.sex.to_numpy(), protected="sex", score_feature="age", continuous=["age"])
        assert tree.privileged is None and "privileged" not in tree.config

    def test_drawing_from_a_one_valued_column_fails(self):
        x = pd.DataFrame({"sex": [1] * 6, "age": [1.0, 2, 3, 4, 5, 6]})
        with pytest.raises(ValueError, match="no value left in the protected column sex"):
            SkewIssueDecisionTree(x, np.array([0, 1] * 3), protected="sex", continuous=["age"])

    def test_a_group_no_row_holds_is_warned_of(self, caplog):
        with caplog.at_level(logging.WARNING, logger=""):
            skew_tree(privileged=7, unprivileged=0)
        assert any("No row holds the given privileged 7" in r.getMessage() for r in caplog.records)

    def test_one_element_positive_class(self):
        assert skew_tree(positive_class=[1]).score == skew_tree().score


class TestMeasures:
    @pytest.mark.parametrize(
        "score_feature, protected_values, measure",
        [("age", [0, 1], "pointbiserial"), ("age", [0, 1, 2], "rankbiserial"), ("city", [0, 1], "cramersv"), ("other", [0, 1], "pearsons")],
    )
    def test_proxy_measure_choice(self, score_feature, protected_values, measure):
        rng = np.random.default_rng(0)
        x = pd.DataFrame({"sex": rng.choice(protected_values, 60), "age": rng.normal(size=60), "city": rng.choice(list("ab"), 60), "other": rng.normal(size=60)})
        tree = ProxyIssueDecisionTree(x, x.sex.to_numpy(), protected="sex", score_feature=score_feature, categorical=["sex", "city"], continuous=["age"], build=False)
        assert tree.score_measure.__name__ == measure

    @pytest.mark.parametrize(
        "feature, target_continuous, measure",
        [("age", True, "pearsons"), ("city", True, "rankbiserial"), ("city", False, "cramersv"), ("age", False, "pointbiserial")],
    )
    def test_correlation_measure_choice_reaches_children(self, feature, target_continuous, measure):
        rng = np.random.default_rng(1)
        n = 400
        x = pd.DataFrame({"sex": rng.integers(0, 2, n), "age": rng.normal(size=n), "city": rng.choice(list("abc"), n)})
        y = rng.normal(size=n) if target_continuous else rng.integers(0, 2, n)
        for cls in (CorrelationIssueDecisionTree, PlainCorrelation):
            tree = cls(x, y, protected="sex", score_feature=feature, categorical=["sex", "city"], continuous=["age"], target_continuous=target_continuous, min_samples=20, threshold=5.0, max_depth=2, privileged=1, unprivileged=0)
            nodes, stack = [], [tree]
            while stack:
                node = stack.pop()
                nodes.append(node)
                stack.extend(node.children)
            assert len(nodes) > 1
            assert {node.score_measure.__name__ for node in nodes} == {measure}
            assert all(node.target_continuous == target_continuous for node in nodes)

    def test_scores_match_scipy(self):
        rng = np.random.default_rng(2)
        n = 300
        x = pd.DataFrame({"sex": rng.integers(0, 2, n), "age": rng.normal(size=n)})
        x["age"] += x.sex * 0.8
        proxy = ProxyIssueDecisionTree(x, x.sex.to_numpy(), protected="sex", score_feature="age", continuous=["age"], build=False)
        assert proxy.score == pytest.approx(abs(stats.pointbiserialr(x.sex, x.age)[0]))
        y = (x.age + rng.normal(size=n) > 0.5).astype(int).to_numpy()
        corr = CorrelationIssueDecisionTree(x, y, protected="sex", score_feature="age", continuous=["age"], build=False, privileged=1, unprivileged=0)
        m, f = x.sex == 1, x.sex == 0
        expected = abs(stats.pearsonr(y[m], x.age[m])[0] - stats.pearsonr(y[f], x.age[f])[0])
        assert corr.score == pytest.approx(expected)


class TestSplitSearch:
    @pytest.mark.parametrize("rows, min_samples, step", [(100, 2, 0.02), (10000, 1000, 0.1), (1500, 1000, 1000 / 1500)])
    def test_quantile_steps(self, rows, min_samples, step, caplog):
        rng = np.random.default_rng(3)
        x = pd.DataFrame({"sex": rng.integers(0, 2, rows), "age": rng.normal(size=rows)})
        with caplog.at_level(logging.DEBUG, logger=""):
            tree = SkewIssueDecisionTree(x, rng.integers(0, 2, rows), min_samples=min_samples, max_depth=1, protected="sex", continuous=["age"], threshold=2.0)
        lines = [r.getMessage() for r in caplog.records]
        assert f"Quantile Step = {step}" in lines
        values = [line for line in lines if line.startswith("age split values =  ")][0]
        candidates = eval(values.split("=  ")[1])  # noqa: S307 - a list of floats written by the tree
        points = [i * step for i in range(1, int(np.floor(1 / step)))]
        expected = sorted(set(np.quantile(x.age, points).tolist())) if points else [float(np.median(x.age))]
        assert candidates == expected
        assert tree.split_items[0] in expected

    def test_missing_values_take_no_part_in_candidates(self):
        x, y = worked_frame()
        x = x.astype({"age": float})
        x.loc[7, "age"] = np.nan
        tree = SkewIssueDecisionTree(x, y, min_samples=2, max_depth=1, protected="sex", categorical=["sex"], continuous=["age"])
        assert tree.split_column == 1 and not np.isnan(tree.split_items[0])
        assert sum(child.number_of_samples for child in tree.children) == 7

    def test_ties_take_the_first_column_and_the_smallest_value(self):
        x, y = worked_frame()
        x["twin"] = x.age
        tree = skew_tree(continuous=["age", "twin"])
        assert tree.split_column == 1 and tree.split_items == [25.0]

    def test_a_split_that_keeps_every_row_is_not_carried_out(self):
        # The median is the only candidate and the maximum ties more than half the rows.
        x = pd.DataFrame({"sex": [0, 1] * 6, "v": [1.0, 2.0, 3.0] + [9.0] * 9})
        y = np.array([1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0])
        for cls in (SkewIssueDecisionTree, PlainSkew):
            tree = cls(x, y, min_samples=7, protected="sex", continuous=["v"], threshold=0.9)
            assert tree.split_items == [9.0] and tree.children == []


class TestNames:
    @pytest.mark.parametrize(
        "value, name",
        [(12, "`city` == 12"), (1.5, '`city` == "1.5"'), (-3, '`city` == "-3"'), ("", '`city` == ""'), ('Pa"ri\\s', '`city` == "Pa\\"ri\\\\s"')],
    )
    def test_categorical_values_are_quoted_and_escaped(self, value, name):
        other = "zz" if isinstance(value, str) else 99
        x = pd.DataFrame({"sex": [0, 1, 0, 1, 0, 1], "city": [value, value, value, other, other, other]}, dtype=object)
        x["sex"] = x.sex.astype(int)
        y = np.array([1, 0, 1, 0, 0, 0])
        tree = SkewIssueDecisionTree(x, y, min_samples=2, protected="sex", categorical=["city"], threshold=0.9)
        assert name in [child.segment_name for child in tree.children]

    def test_encoders_decode_whole_numbers_only(self):
        class Encoder:
            def inverse_transform(self, codes):
                return [["Lyon", "Paris"][codes[0]]]

        x = pd.DataFrame({"sex": [0, 1, 0, 1, 0, 1, 0, 1], "city": [0, 0, 0, 0, 1, 1, 1, 1], "age": [1.0, 2, 3, 4, 5, 6, 7, 8]})
        y = np.array([1, 0, 1, 0, 0, 0, 0, 0])
        tree = SkewIssueDecisionTree(x, y, min_samples=2, protected="sex", categorical=["city"], continuous=["age"], threshold=0.9, encoders={"city": Encoder(), "age": Encoder()})
        assert [c.segment_name for c in tree.children] == ['`city` == "Lyon"', '`city` == "Paris"']
        assert tree.children[0].mask.tolist() == (x.city == 0).tolist()
        assert tree.get_segments()


def random_frame(rng, n):
    frame = pd.DataFrame({
        "sex": rng.integers(0, 2, n),
        "age": rng.integers(18, 80, n).astype(float),
        "inc": np.round(rng.normal(size=n), 1),
        "city": rng.choice(["a", "b", "c"], n),
        "grp": rng.integers(0, 4, n),
        "tiny": rng.integers(0, 2, n).astype(float),
    })
    frame.loc[rng.random(n) < 0.05, "inc"] = np.nan
    return frame


def same_trees(a, b):
    left, right = nodes_of(a), nodes_of(b)
    assert [n[0] for n in left] == [n[0] for n in right]
    assert [(n[2], n[3], n[4]) for n in left] == [(n[2], n[3], n[4]) for n in right]
    np.testing.assert_allclose([n[1] for n in left], [n[1] for n in right], rtol=1e-12, atol=1e-12)
    assert list(a.get_segments()) == list(b.get_segments())


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("feature", ["age", "city", "grp", "tiny"])
def test_native_growth_matches_the_hooks(seed, feature):
    rng = np.random.default_rng(seed)
    n = 1200
    x = random_frame(rng, n)
    y = (rng.random(n) < 0.3 + 0.3 * (x.age > 50)).astype(int).to_numpy()
    settings = dict(min_samples=int(rng.integers(5, 120)), max_depth=3, categorical=["sex", "city", "grp"], continuous=["age", "inc", "tiny"], protected="sex", score_feature=feature)
    same_trees(ProxyIssueDecisionTree(x, x.sex.to_numpy(), threshold=0.2, **settings), PlainProxy(x, x.sex.to_numpy(), threshold=0.2, **settings))
    same_trees(CorrelationIssueDecisionTree(x, y, threshold=0.15, **settings), PlainCorrelation(x, y, threshold=0.15, **settings))
    skew = dict(settings, max_depth=-1, score_feature=None)
    same_trees(SkewIssueDecisionTree(x, y, threshold=0.3, **skew), PlainSkew(x, y, threshold=0.3, **skew))


def test_a_python_override_is_used():
    class Halved(SkewIssueDecisionTree):
        def calculate_score(self):
            return super().calculate_score() / 2

    tree = skew_tree(Halved)
    assert tree.children[0].score == 0.5 and type(tree.children[0]) is Halved


class TestReadBack:
    def test_masked_rows_are_made_on_access(self):
        tree = skew_tree()
        child = tree.children[0]
        assert child.x_mask.equals(worked_frame()[0][child.mask])
        assert child.y_mask.tolist() == [1, 1, 0, 0]
        assert child.mask is child.mask

    def test_issue_segments_by_feature(self):
        tree = skew_tree()
        # The skew does not depend on the column: every column lists both segments.
        both = ["`age` <= 25.0", "`age` > 25.0"]
        assert tree.get_issue_segments_by_feature() == {"sex": both, "age": both}
        equal = skew_tree(threshold=1.0)
        assert equal.get_issue_segments_by_feature() == {}

    def test_rank_biserial_is_the_mann_whitney_effect(self):
        rng = np.random.default_rng(5)
        n = 240
        x = pd.DataFrame({"grp": rng.integers(0, 3, n), "age": rng.normal(size=n)})
        x["age"] += 0.5 * (x.grp == 2)
        tree = ProxyIssueDecisionTree(x, x.grp.to_numpy(), protected="grp", score_feature="age", continuous=["age"], build=False)
        assert tree.score_measure is rankbiserial
        effects = []
        for a, b in [(0, 1), (0, 2), (1, 2)]:
            first, second = x.age[x.grp == a], x.age[x.grp == b]
            u = stats.mannwhitneyu(first, second).statistic
            effects.append(abs(2 * u / (len(first) * len(second)) - 1))
        assert tree.score == pytest.approx(max(effects))


def test_trees_sharing_a_table_grow_alike():
    from pellar_navlet._native.core.algorithms.decisiontree import _SharedTables

    rng = np.random.default_rng(9)
    x = random_frame(rng, 3000)
    y = (rng.random(3000) < 0.4).astype(int)
    settings = dict(min_samples=100, categorical=["sex", "city", "grp"], continuous=["age", "inc", "tiny"], protected="sex", threshold=0.1)
    alone = [CorrelationIssueDecisionTree(x, y, score_feature=f, **settings) for f in ("age", "city")]
    with _SharedTables():
        shared = [CorrelationIssueDecisionTree(x, y, score_feature=f, **settings) for f in ("age", "city")]
    for a, b in zip(alone, shared):
        same_trees(a, b)


@pytest.mark.parametrize("cls", [CorrelationIssueDecisionTree, PlainCorrelation])
def test_a_label_in_words_is_scored_as_its_ordered_codes(cls):
    # The first row of each group holds another word: coded by first appearance within each
    # group, the two coefficients had opposite codings and their gap read as their sum.
    rng = np.random.default_rng(5)
    n = 800
    x = pd.DataFrame({"sex": rng.integers(0, 2, n), "age": rng.normal(40, 10, n)})
    coded = ((x.age - 40) * (2 * x.sex - 1) / 10 + rng.normal(size=n) > 0).astype(int).to_numpy()
    coded[np.flatnonzero(x.sex.to_numpy() == 1)[0]], coded[np.flatnonzero(x.sex.to_numpy() == 0)[0]] = 1, 0
    words = np.where(coded == 1, "yes", "no").astype(object)
    settings = dict(protected="sex", score_feature="age", continuous=["age"], categorical=["sex"], privileged=1,
                    unprivileged=0, min_samples=40, max_depth=2, threshold=0.15)
    m, f = (x.sex == 1).to_numpy(), (x.sex == 0).to_numpy()
    expected = abs(stats.pointbiserialr(coded[m], x.age[m])[0] - stats.pointbiserialr(coded[f], x.age[f])[0])
    in_words = cls(x, words, **settings)
    assert in_words.score == pytest.approx(expected)
    same_trees(in_words, cls(x, coded, **settings))
