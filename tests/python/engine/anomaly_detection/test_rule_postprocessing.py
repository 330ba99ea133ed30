import math

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from pellar_navlet.engine.anomaly_detection.core.wrapper_classes import (
    Dataset,
    Feature,
    Rule,
    RuleEngine,
    _estimate_coverage,
    filter_complete_coverage_attributes,
    simplify_rule,
)
from pellar_navlet.engine.anomaly_detection.core.wrapper_rules_helpers import (
    _chi2_contingency,
    _cramers_v,
    _kruskal_wallis_test,
    _pearson_corr,
    _rankdata,
    _spearman_corr,
    _spearman_corr_matrix,
)
from pellar_navlet.engine.anomaly_detection.detectors import clean_rules
from pellar_navlet.engine.anomaly_detection.detectors.rules_engine import (
    consolidate_broader_rules,
    is_antecedent_broader,
    is_rule_broader,
)
from pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_helpers import prune_redundant_rules

Y = Feature("y", "cat", categories=["a"])


def rule(antecedent, consequent=(Y,), confidence=0.9, fitness=0.5):
    made = Rule()
    made.antecedent, made.consequent = list(antecedent), list(consequent)
    made.confidence, made.fitness = confidence, fitness
    return made


def x(low, high, name="x"):
    return Feature(name, "float", low, high)


class TestPostProcessing:
    def test_duplicates(self):
        a, b = rule([x(0, 10)]), rule([x(2, 8)])
        c = rule([x(0, 10)], confidence=0.1)
        assert clean_rules([a, b, c]) == [a, b] and clean_rules([a, b, c])[0] is a
        assert clean_rules([]) == []

    @pytest.mark.parametrize("first, second, kept", [
        ([x(0, 10)], [x(2, 8)], [0]),
        ([x(0, 10)], [x(0, 10)], [0, 1]),
        ([Y], [x(2, 8)], [0, 1]),
        ([x(0, 10)], [x(2, 8), x(5, 6, "z")], [0]),
        ([x(0, math.nan)], [x(2, 8)], [0]),
    ])
    def test_consolidation(self, first, second, kept):
        rules = [rule(first), rule(second)]
        assert consolidate_broader_rules(rules) == [rules[i] for i in kept]

    def test_cover_in_one_part_only_keeps_both(self):
        wide_narrow = rule([x(0, 10)], [x(4, 5, "c")])
        narrow_wide = rule([x(2, 8)], [x(0, 9, "c")])
        assert not is_rule_broader(wide_narrow, narrow_wide)
        assert consolidate_broader_rules([wide_narrow, narrow_wide]) == [wide_narrow, narrow_wide]
        assert is_antecedent_broader([], [x(1, 2)]) and is_antecedent_broader([x(1, 2)], [])

    @pytest.mark.parametrize("longer_confidence, kept", [(0.9, ["short"]), (0.95, ["short", "long"])])
    def test_pruning(self, longer_confidence, kept):
        rules = {"long": rule([x(0, 10), Feature("w", "cat", categories=["q"])], confidence=longer_confidence),
                 "short": rule([x(0, 10)], confidence=0.9)}
        pruned = prune_redundant_rules([rules["long"], rules["short"]])
        assert pruned == [rules[name] for name in kept]

    @pytest.mark.parametrize("first, second", [
        ([x(0, 10)], [x(0, 10 + 1e-9)]),
        ([x(0, 10)], [x(0, 10.1)]),
        ([x(0, math.nan)], [x(0, math.nan)]),
        ([Feature("x", "float", None, 1.0)], [Feature("x", "float", None, 1.0)]),
        ([Feature("x", "float", None, 1.0)], [Feature("x", "float", 0.0, 1.0)]),
        ([Feature("c", "cat", categories=["a", 1])], [Feature("c", "cat", categories=["a", 1.0])]),
        ([Feature("c", "cat", categories=["a"])], [Feature("c", "cat", categories=["b"])]),
        ([Feature(1, "int", 0, 1)], [Feature(1.0, "int", 0, 1)]),
        ([x(0, 1)], [x(0, 1, "y")]),
        ([x(0, 1)], [Feature("x", "int", 0, 1)]),
        ([x(0, 1), Y], [x(0, 1)]),
        (["plain", 3], ["plain", 3.0]),
        (["plain"], [x(0, 1)]),
    ])
    def test_duplicates_are_the_rules_python_finds_equal(self, first, second):
        a, b = rule(first), rule(second)
        expected = [a] if a.antecedent == b.antecedent and a.consequent == b.consequent else [a, b]
        assert clean_rules([a, b]) == expected
        # One feature object in two rules is one value, whatever its bounds hold.
        shared = rule(first)
        assert clean_rules([a, shared]) == [a]

    def test_a_feature_subclass_compares_its_own_way(self):
        class AnyBounds(Feature):
            def __eq__(self, other):
                return isinstance(other, AnyBounds) and self.name == other.name

        a, b = rule([AnyBounds("x", "float", 0, 1)]), rule([AnyBounds("x", "float", 5, 6)])
        assert clean_rules([a, b]) == [a]
        assert clean_rules([a, rule([AnyBounds("z", "float", 0, 1)])]) == [a, rule([AnyBounds("z", "float", 0, 1)])]

    @pytest.mark.parametrize("filter_rules", [clean_rules, consolidate_broader_rules, prune_redundant_rules])
    def test_bounds_that_are_no_numbers_fail_only_when_compared(self, filter_rules):
        odd = rule([Feature("x", "float", "low", "high")], consequent=[])
        assert filter_rules([odd]) == [odd]
        other = rule([x(0, 1)], consequent=[])
        if filter_rules is prune_redundant_rules:
            assert filter_rules([odd, other]) == [odd, other]
        else:
            with pytest.raises(TypeError, match="is not of a type it can take"):
                filter_rules([odd, other])

    def test_pruning_leaves_other_consequents(self):
        rules = [rule([x(0, 10), x(1, 2, "w")], [x(0, 1, "c")]), rule([x(0, 10)])]
        assert prune_redundant_rules(rules) == [rules[1], rules[0]]


class TestSimplification:
    FRAME = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0], "c": ["a", "b", "a", "a"], "n": [1, 1, 1, 1]})

    def test_complete_conditions_are_dropped(self):
        dataset = Dataset(self.FRAME)
        whole = [Feature("v", "float", 1.0, 4.0), Feature("c", "cat", categories=["a", "b"])]
        assert filter_complete_coverage_attributes(whole, dataset) == []
        assert filter_complete_coverage_attributes(whole[:1], dataset) == whole[:1]
        partial = [Feature("v", "float", 1.0, 3.0), Feature("c", "cat", categories=["a", "b"])]
        kept = filter_complete_coverage_attributes(partial, dataset)
        assert kept == partial[:1] and kept[0] is not partial[0]

    def test_simplified_rule_carries_fitness_and_recomputes_metrics(self):
        dataset = Dataset(self.FRAME)
        mined = rule([Feature("v", "float", 1.0, 3.0), Feature("n", "int", 1, 1)],
                     [Feature("c", "cat", categories=["a"])], fitness=0.42)
        simplified = simplify_rule(dataset=dataset, arule=mined)
        assert [f.name for f in simplified.antecedent] == ["v"] and simplified.fitness == 0.42
        assert (simplified.support, simplified.confidence, simplified.coverage, simplified.rhs_support) == (
            0.5, 2 / 3, 0.75, 0.75)
        assert len(mined.antecedent) == 2

    def test_a_rule_over_transactions_computes_its_metrics(self):
        made = Rule([Feature("v", "float", 2.0, 4.0)], [Feature("c", "cat", categories=["a"])], 0.3, self.FRAME)
        assert (made.support, made.confidence, made.coverage, made.rhs_support, made.fitness) == (
            0.5, 2 / 3, 0.75, 0.75, 0.3)
        with pytest.raises(TypeError, match="does not fit its column"):
            Rule([Feature("c", "float", 1.0, 2.0)], [], 0.0, self.FRAME)

    def test_a_new_problem_holds_no_rules(self):
        assert _estimate_coverage(self.FRAME) == 0.0


class TestMinedColumns:
    """The mined columns of a frame of every kind, against pandas on the same columns."""

    FRAME = pd.DataFrame({
        "text": ["b", None, "a", "c", "b", "a"],
        "category": pd.Categorical(["y", "x", None, "y", "z", "x"]),
        "string": pd.array(["q", "p", pd.NA, "q", "r", "p"], dtype="string"),
        "nullable": pd.array([3, pd.NA, -2, 7, 1, 3], dtype="Int64"),
        "floats": [0.5, np.nan, -1.25, 4.0, 2.0, 0.5],
        "ints": [5, 1, 9, 1, 5, 2],
        "flags": [True, False, True, True, False, True],
    })

    @pytest.mark.parametrize("column", ["text", "category", "string"])
    def test_categories_are_the_sorted_distinct_values(self, column):
        feature = {f.name: f for f in Dataset(self.FRAME).features}[column]
        assert feature.dtype == "cat"
        assert feature.categories == sorted(self.FRAME[column].dropna().unique())
        # Each category's rows are those pandas finds: support of the one-condition rule.
        for value in feature.categories:
            made = Rule([Feature(column, "cat", categories=[value])], [], 0.0, self.FRAME)
            assert made.coverage == pytest.approx((self.FRAME[column] == value).fillna(False).mean())

    @pytest.mark.parametrize("column, dtype", [("nullable", "int"), ("floats", "float"), ("ints", "int"),
                                               ("flags", "int")])
    def test_numbers_are_bounded_by_their_present_values(self, column, dtype):
        feature = {f.name: f for f in Dataset(self.FRAME).features}[column]
        values = self.FRAME[column].dropna().astype(float)
        assert (feature.dtype, feature.min_val, feature.max_val) == (dtype, values.min(), values.max())
        made = Rule([Feature(column, dtype, values.min(), values.median())], [], 0.0, self.FRAME)
        inside = self.FRAME[column].astype(float).between(values.min(), values.median())
        assert made.coverage == pytest.approx(inside.mean())


class TestRemapping:
    @pytest.mark.parametrize("rows, distinct, dtype, remapped", [
        (10_000, 9, "int64", True),
        (10_000, 10, "int64", False),
        (1_000, 1, "int64", False),
        (1_001, 1, "int64", True),
        (10_000, 2, "int8", False),
        (10_000, 2, "uint32", False),
        (10_000, 2, "float64", False),
        (10_000, 3, "int16", True),
    ])
    def test_selection(self, rows, distinct, dtype, remapped):
        frame = pd.DataFrame({"k": (np.arange(rows) % distinct).astype(dtype)})
        engine = RuleEngine(frame)
        result = engine.remap_categorical_columns(frame)
        assert ("k" in engine.cat_col_mappings) == remapped
        assert (str(result["k"].dtype) == "string") == remapped
        assert str(frame["k"].dtype) == dtype

    def test_mapping_order_and_rules(self):
        frame = pd.DataFrame({"k": np.array([5, 3, 5, 1] * 1000, dtype="int64"), "v": np.arange(4000.0)})
        engine = RuleEngine(frame)
        engine.remap_categorical_columns(frame)
        assert engine.cat_col_mappings == {"k": {"5": 5, "3": 3, "1": 1}}
        mined = rule([Feature("k", "cat", categories=["3", "1"]), x(0, 1, "v")], [Feature("z", "cat", categories=["3"])])
        engine.remap_rules([mined])
        assert mined.antecedent[0].categories == [3, 1] and mined.consequent[0].categories == ["3"]
        with pytest.raises(KeyError):
            engine.remap_rules([mined])

    def test_auto_categorize(self):
        frame = pd.DataFrame({"zero": [0.0, np.nan, 0.0], "three": [0.0, 1.0, np.nan], "flag": [True, False, True],
                              "text": ["a", "b", "c"]})
        assert RuleEngine(frame).auto_categorize(frame) is frame
        assert [str(t) for t in frame.dtypes] == ["category", "float64", "bool", "category"]

    def test_numeric_columns_of_two_values_become_categories_as_pandas_counts_them(self):
        columns = {
            "i64": np.array([3, 7, 3, 7], dtype="int64"), "i8": np.array([1, 1, 1, 1], dtype="int8"),
            "u64": np.array([2**63, 2**63 + 1, 2**63, 2**63], dtype="uint64"),
            "f32": np.array([0.5, 0.25, 0.5, 0.25], dtype="float32"), "zeros": [0.0, -0.0, 1.0, 1.0],
            "nan": [1.0, np.nan, 1.0, np.nan], "three": [1.0, 2.0, 3.0, 1.0],
            "nullable": pd.array([5, None, 5, 5], dtype="Int64"), "complex": [1j, 2j, 1j, 1j],
            "big": pd.array([2**60, 2**60 + 1, 2**60 + 2, 2**60], dtype="Int64"),
        }
        frame = pd.DataFrame(columns)
        expected = {name: "category" if frame[name].nunique(dropna=False) == 2 else str(frame[name].dtype)
                    for name in columns}
        RuleEngine(frame.copy()).auto_categorize(frame)
        assert {name: str(frame[name].dtype) for name in columns} == expected


class TestStatistics:
    @pytest.mark.parametrize("values, ranks", [
        ([3, 1, 3, 2], [3.0, 1.0, 3.0, 2.0]), ([2.0, np.nan, 1.0], [2.0, 3.0, 1.0]), ([1.0, np.nan, np.nan], [1, 2, 3])])
    def test_dense_ranks(self, values, ranks):
        assert _rankdata(np.array(values, dtype=float)).tolist() == ranks

    def test_against_scipy(self):
        rng = np.random.default_rng(5)
        a, b = rng.normal(size=200), rng.normal(size=200)
        assert _pearson_corr(a, b) == pytest.approx(scipy.stats.pearsonr(a, b)[0], abs=1e-12)
        assert _spearman_corr(a, b) == pytest.approx(scipy.stats.spearmanr(a, b)[0], abs=1e-12)
        table = np.array([[10, 20, 5], [30, 40, 8]])
        assert _chi2_contingency(table) == pytest.approx(scipy.stats.chi2_contingency(table, correction=False)[0])
        groups = [rng.normal(size=30), rng.normal(0.5, size=40), rng.normal(1, size=25)]
        h, p = _kruskal_wallis_test(groups)
        expected = scipy.stats.kruskal(*groups)
        assert (h, p) == pytest.approx((expected.statistic, expected.pvalue), rel=1e-9)

    def test_conventions_against_pandas_and_scipy(self):
        """Tied columns rank densely (pandas' dense rank), a column without spread relates to nothing,
        and an empty row of a table adds nothing to its chi-square statistic."""
        rng = np.random.default_rng(11)
        a, b = rng.integers(0, 4, size=300).astype(float), rng.integers(0, 6, size=300).astype(float)
        dense = pd.Series(a).rank(method="dense").corr(pd.Series(b).rank(method="dense"))
        assert _spearman_corr(a, b) == pytest.approx(dense, abs=1e-12)
        assert _pearson_corr(a, np.full(300, 2.0)) == 0.0
        assert math.isnan(_pearson_corr(np.array([1.0, np.nan, 3.0]), np.array([1.0, 2.0, 4.0])))
        table = np.array([[10.0, 20.0, 5.0], [0.0, 0.0, 0.0], [30.0, 40.0, 8.0]])
        expected = scipy.stats.chi2_contingency(table[[0, 2]], correction=False)[0]
        assert _chi2_contingency(table) == pytest.approx(expected, rel=1e-12)

    @pytest.mark.parametrize("function, argument, value", [
        (_spearman_corr, ([1, 1, 2, 3], [1, 2, 3, 4]), 0.943880),
        (_spearman_corr, ([10, 20, 30, 40], [1, 3, 2, 4]), 0.8),
        (_chi2_contingency, ([[10, 20], [30, 40]],), 0.793651),
        (_cramers_v, ([[10, 0], [0, 10]],), 1.0),
        (_cramers_v, ([[10, 0, 0], [0, 10, 10]],), 0.981981),
        (_cramers_v, ([[10, 20], [30, 40]],), 0.0),
        (_cramers_v, ([[3, 4, 5]],), 0.0),
    ])
    def test_reference_values(self, function, argument, value):
        assert function(*[np.array(a, dtype=float) for a in argument]) == pytest.approx(value, abs=1e-6)

    @pytest.mark.parametrize("groups, h, p", [
        ([[1, 2, 3], [4, 5, 6]], 3.857143, 0.049535),
        ([[1, 1, 2], [2, 3, 3]], 3.047619, 0.080856),
        ([[1, 2], [3, 4], [5, 6]], 4.571429, 0.101701),
    ])
    def test_kruskal_wallis_values(self, groups, h, p):
        assert _kruskal_wallis_test([np.array(g, dtype=float) for g in groups]) == pytest.approx((h, p), abs=1e-6)
        assert all(math.isnan(v) for v in _kruskal_wallis_test([np.array([1.0])]))

    def test_spearman_matrix(self):
        matrix = _spearman_corr_matrix(np.array([[1.0, 5.0, 2.0], [2.0, 5.0, 1.0], [3.0, 5.0, 3.0]]))
        assert matrix.shape == (3, 3) and np.allclose(matrix, matrix.T)
        assert matrix[1].tolist() == [0.0, 0.0, 0.0] and matrix[0, 0] == 1.0
