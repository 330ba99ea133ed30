"""The correlation measures against their worked values and against scipy."""

import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from scipy.stats import contingency

from pellar_navlet.core import measures
from pellar_navlet.core.measures import measures as correlation

RNG = np.random.default_rng(3)
NAN = float("nan")


def same(value, reference):
    if math.isnan(reference):
        return math.isnan(value)
    return value == pytest.approx(reference, rel=1e-9, abs=1e-12)


def rank_biserial_reference(x, y):
    categories = list(dict.fromkeys(x))
    if len(x) < 2 or len(categories) < 2:
        return NAN
    x, y = np.asarray(x, dtype=object), np.asarray(y, dtype=float)
    best = None
    for i, a in enumerate(categories):
        for b in categories[i + 1 :]:
            first, second = y[x == a], y[x == b]
            if np.isnan(first).any() or np.isnan(second).any():
                value = NAN
            else:
                u = stats.mannwhitneyu(first, second).statistic
                value = 2 * u / (len(first) * len(second)) - 1
            if best is None or abs(value) > abs(best):
                best = value
    return best


def epsilon_reference(x, y):
    categories = list(dict.fromkeys(x))
    x, y = np.asarray(x, dtype=object), np.asarray(y, dtype=float)
    h = stats.kruskal(*[y[x == c] for c in categories]).statistic
    n = len(y)
    return h * (n + 1) / (n**2 - 1)


class TestRegistry:
    def test_the_six_measures_are_registered_in_order(self):
        assert [m.__name__ for m in measures.CORRELATION_MEASURES][:6] == [
            "pearsons",
            "spearmans",
            "cramersv",
            "pointbiserial",
            "rankbiserial",
            "epsilonSquare",
        ]

    def test_registering_twice_appends_twice_and_a_lookup_finds_the_first(self):
        registry = measures.CORRELATION_MEASURES
        saved = list(registry)

        def overlap(x, y):
            return float(len(set(x) & set(y)))

        try:
            first = correlation.correlation_measure(overlap)
            second = correlation.correlation_measure(overlap)
            assert registry[-2:] == [first, second]
            found = next(m for m in registry if m.__name__ == "overlap")
            assert found is first
            assert found(x=[1, 2], y=[2, 3]) == measures.Measure("overlap", 1.0)
        finally:
            registry[:] = saved

    def test_a_record_unpacks_as_name_and_value(self):
        name, value = measures.pearsons([1, 2, 3], [2, 4, 6])
        assert name == "pearsons" and value == pytest.approx(1.0)

    @pytest.mark.parametrize("measure", [m for m in measures.CORRELATION_MEASURES[:6]], ids=lambda m: m.__name__)
    def test_named_arguments_give_the_positional_result(self, measure):
        x, y = [0, 0, 1, 1, 0], [1.0, 2.0, 3.0, 5.0, 0.5]
        assert measure(x=x, y=y) == measure(x, y)

    @pytest.mark.parametrize("measure", [m for m in measures.CORRELATION_MEASURES[:6]], ids=lambda m: m.__name__)
    def test_unequal_lengths_raise(self, measure):
        with pytest.raises(ValueError, match="same length"):
            measure([0, 1, 0, 1], [1.0, 2.0, 3.0])


CONTINUOUS_CASES = {
    "worked": ([1, 2, 3], [2, 4, 6]),
    "reversed": ([1, 2, 3], [6, 4, 2]),
    "ties": ([1, 2, 2, 3], [1, 2, 3, 4]),
    "random": (RNG.normal(size=200), RNG.normal(size=200)),
    "huge": (RNG.normal(size=50) * 1e300, RNG.normal(size=50)),
    "tiny": (RNG.normal(size=50) * 1e-300, RNG.normal(size=50)),
    "large": (RNG.normal(size=100_000), RNG.normal(size=100_000)),
}


class TestPearsonAndSpearman:
    @pytest.mark.parametrize("x, y", CONTINUOUS_CASES.values(), ids=CONTINUOUS_CASES.keys())
    def test_pearsons_matches_scipy(self, x, y):
        assert same(measures.pearsons(x, y).value, stats.pearsonr(x, y).statistic)

    @pytest.mark.parametrize("x, y", CONTINUOUS_CASES.values(), ids=CONTINUOUS_CASES.keys())
    def test_spearmans_matches_scipy(self, x, y):
        assert same(measures.spearmans(x, y).value, stats.spearmanr(x, y).statistic)

    def test_spearmans_worked_value(self):
        assert measures.spearmans((1, 2, 2, 3), (1, 2, 3, 4)).value == pytest.approx(3 / math.sqrt(10))

    @pytest.mark.parametrize(
        "x, y",
        [([1], [2]), ([1, 2], [3]), ([5, 5, 5], [1, 2, 3]), ([1, 2, 3], [4, 4, 4]), ([1, np.nan, 3], [1, 2, 3]), ([], [])],
        ids=["one", "short-y", "constant-x", "constant-y", "nan", "empty"],
    )
    def test_degenerate_input_gives_nan(self, x, y):
        assert math.isnan(measures.pearsons(x, y).value)
        assert math.isnan(measures.pointbiserial(x, y).value)
        if len(x) == len(y):
            assert math.isnan(measures.spearmans(x, y).value)

    @pytest.mark.parametrize(
        "x, y",
        [([0, 0, 1, 1], [1.0, 2.0, 3.0, 4.0]), (RNG.integers(0, 2, 300), RNG.normal(size=300)), ([1, 1, 0, 0], [4, 3, 2, 1])],
    )
    def test_pointbiserial_matches_scipy(self, x, y):
        assert same(measures.pointbiserial(x, y).value, stats.pointbiserialr(x, y).statistic)

    def test_pointbiserial_codes_a_text_label_and_refuses_three_categories(self):
        labels = pd.Series(RNG.choice(["yes", "no"], 300))
        y = RNG.normal(size=300) + (labels == "yes")
        coded = (labels != labels.iloc[0]).astype(int)  # first seen is 0
        assert same(measures.pointbiserial(labels, y).value, stats.pointbiserialr(coded, y).statistic)
        with pytest.raises(ValueError, match="x holds 3 categories"):
            measures.pointbiserial(["yes", "no", "maybe"], [1.0, 2.0, 3.0])


CATEGORICAL_CASES = {
    "worked-rows": (list("aabbcc"), list("ddeede")),
    "perfect": (list("aabb"), list("ccdd")),
    "independent": (list("aabb"), list("cdcd")),
    "numbers": (RNG.integers(0, 4, 500), RNG.integers(0, 3, 500)),
    "mixed-types": ([1, "a", 1, "a", 2.5, 2.5], [True, False, True, True, False, False]),
}


class TestCramersV:
    @pytest.mark.parametrize("x, y", CATEGORICAL_CASES.values(), ids=CATEGORICAL_CASES.keys())
    def test_matches_scipy_association(self, x, y):
        table = pd.crosstab(pd.Series(x, dtype=object), pd.Series(y, dtype=object)).to_numpy()
        reference = contingency.association(table, method="cramer", correction=False)
        assert same(measures.cramersv(x, y).value, reference)

    def test_worked_values(self):
        assert measures.cramersv(list("aabbcc"), list("ddeede")).value == pytest.approx(math.sqrt(2 / 3))
        assert measures.cramersv(list("aabb"), list("ccdd")).value == pytest.approx(1.0)
        assert measures.cramersv(list("aabb"), list("cdcd")).value == pytest.approx(0.0)

    @pytest.mark.parametrize(
        "x, y",
        [(list("aaaa"), list("abab")), (list("abab"), list("cccc")), (["a"], ["b", "c"]), (["a", None, "b"], ["c", "d", None])],
        ids=["one-row", "one-column", "one-element", "missing-pairs-left-out"],
    )
    def test_degenerate_tables_give_nan(self, x, y):
        assert math.isnan(measures.cramersv(x, y).value)

    def test_association_of_a_table(self):
        table = [[10, 2], [3, 15], [4, 4]]
        assert correlation.association(table) == pytest.approx(contingency.association(np.array(table), correction=False))


CATEGORY_CONTINUOUS_CASES = {
    "worked-high": (list("aabb"), [3, 4, 1, 2]),
    "worked-mixed": (list("aabb"), [1, 3, 2, 4]),
    "worked-tie": (list("aabb"), [1, 2, 2, 3]),
    "worked-order": (list("bbaa"), [1, 2, 3, 4]),
    "earliest-wins": (list("abc"), [2, 1, 3]),
    "many": (RNG.choice(list("pqrstuvw"), 400), RNG.integers(0, 20, 400).astype(float)),
    "numbers": (RNG.integers(0, 5, 300), RNG.normal(size=300)),
    "huge": (RNG.choice(list("xyz"), 60), RNG.normal(size=60) * 1e300),
}


class TestRankBiserialAndEpsilonSquare:
    @pytest.mark.parametrize("x, y", CATEGORY_CONTINUOUS_CASES.values(), ids=CATEGORY_CONTINUOUS_CASES.keys())
    def test_rankbiserial_matches_mannwhitneyu(self, x, y):
        assert same(measures.rankbiserial(x, y).value, rank_biserial_reference(list(x), y))

    @pytest.mark.parametrize("x, y", CATEGORY_CONTINUOUS_CASES.values(), ids=CATEGORY_CONTINUOUS_CASES.keys())
    def test_epsilon_square_matches_kruskal(self, x, y):
        assert same(measures.epsilonSquare(x, y).value, epsilon_reference(list(x), y))

    @pytest.mark.parametrize(
        "y, value", [([3, 4, 1, 2], 1.0), ([1, 3, 2, 4], -0.5), ([1, 2, 2, 3], -0.75)], ids=["high", "mixed", "tie"]
    )
    def test_rankbiserial_worked_values(self, y, value):
        assert measures.rankbiserial(list("aabb"), y).value == value

    def test_rankbiserial_orders_pairs_by_first_appearance(self):
        assert measures.rankbiserial(list("bbaa"), [1, 2, 3, 4]).value == -1.0
        assert measures.rankbiserial(list("abc"), [2, 1, 3]).value == 1.0

    def test_a_nan_in_the_first_pair_gives_nan_and_a_later_one_is_skipped(self):
        assert math.isnan(measures.rankbiserial(list("aabbc"), [1, np.nan, 2, 3, 4]).value)
        assert measures.rankbiserial(list("aabbc"), [1, 2, 3, 4, np.nan]).value == -1.0

    def test_epsilon_square_worked_values(self):
        assert measures.epsilonSquare(list("aabb"), [1, 2, 3, 4]).value == pytest.approx(0.8)
        assert measures.epsilonSquare(list("aabb"), [0, 0, 1, 1]).value == pytest.approx(1.0)

    @pytest.mark.parametrize(
        "x, y",
        [(["a"], [1.0]), (list("aaa"), [1.0, 2.0, 3.0]), (list("abab"), [1.0, 1.0, 1.0, 1.0]), (list("abab"), [1, np.nan, 2, 3])],
        ids=["one-element", "one-category", "constant-y", "nan"],
    )
    def test_epsilon_square_degenerate_input_gives_nan(self, x, y):
        assert math.isnan(measures.epsilonSquare(x, y).value)

    @pytest.mark.parametrize("x, y", [(["a"], [1.0]), (list("aaa"), [1.0, 2.0, 3.0])], ids=["one-element", "one-category"])
    def test_rankbiserial_degenerate_input_gives_nan(self, x, y):
        assert math.isnan(measures.rankbiserial(x, y).value)

    def test_missing_categories_are_left_out(self):
        x = ["a", None, "b", np.nan, "a", "b"]
        y = [1.0, 100.0, 3.0, -100.0, 2.0, 4.0]
        assert measures.rankbiserial(x, y).value == measures.rankbiserial(list("abab"), [1.0, 3.0, 2.0, 4.0]).value
        assert measures.epsilonSquare(x, y).value == pytest.approx(epsilon_reference(list("abab"), [1.0, 3.0, 2.0, 4.0]))

    def test_many_categories_on_a_large_column_match_the_pairwise_reference(self):
        x = RNG.integers(0, 40, 20_000)
        y = np.round(RNG.normal(size=20_000) + x / 40, 1)
        assert same(measures.rankbiserial(pd.Series(x), pd.Series(y)).value, rank_biserial_reference(list(x), y))
