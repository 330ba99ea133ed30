"""The configured base tree: settings, the stop rule, the threshold test and value texts."""

import numpy as np
import pandas as pd
import pytest

from segment_tree_stand_ins import RecordingTree, ScriptedTree
from pellar_navlet.core.algorithms.abstract_decision_tree import (
    BaseDecisionTree,
    PellarBaseDecisionTree,
    TreeNode,
)
from pellar_navlet.core.datasets.pandas.base_pandas_dataset import query_eval


def node(rows=10, score=0.7, depth=0):
    made = TreeNode(np.ones(rows, dtype=bool), depth=depth)
    made.score = score
    return made


def tree(**settings):
    x = pd.DataFrame({"age": [1.0, 2.0], "sex": ["m", "f"]})
    return RecordingTree(x, x, continuous=["age"], categorical=["sex"], **settings)


INF = float("inf")
NAN = float("nan")


class TestStopRuleAndThreshold:
    @pytest.mark.parametrize(
        ("settings", "rows", "score", "depth", "stops", "exceeds"),
        [
            ({}, 10, 0.7, 0, True, True),
            ({"find_most_granular": True}, 10, 0.7, 0, False, True),
            ({}, 10, 0.5, 0, False, False),
            ({"maximize": False}, 10, 0.5, 0, False, False),
            ({"maximize": False}, 10, 0.2, 0, True, True),
            ({"maximize": False}, 10, 0.7, 0, False, False),
            ({}, 10, None, 0, True, False),
            ({"find_most_granular": True}, 10, INF, 0, True, True),
            ({}, 10, NAN, 0, True, False),
            ({}, 10, -INF, 0, False, False),
            ({"maximize": False}, 10, -INF, 0, True, True),
            ({"max_depth": -1}, 10, 0.1, 50, False, False),
            ({"max_depth": 0}, 10, 0.1, 50, False, False),
            ({"max_depth": 3}, 10, 0.1, 3, True, False),
            ({"max_depth": 3}, 10, 0.1, 2, False, False),
            ({}, 1, 0.7, 0, True, False),
            ({"find_most_granular": True}, 2, 0.7, 0, False, True),
            ({"min_samples": 0}, 1, 0.1, 0, False, False),
        ],
    )
    def test_table(self, settings, rows, score, depth, stops, exceeds):
        made = tree(**settings)
        assert made.stop_split(node(rows, score, depth)) is stops
        assert made.exceeds_threshold(node(rows, score, depth)) is exceeds
        assert made.is_node_segment_valid(node(rows, score, depth)) is exceeds


class TestConstruction:
    def frame(self):
        return pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": ["x", "y", "x"], "t": [0, 1, 0]})

    def test_defaults(self):
        made = RecordingTree(self.frame(), self.frame(), continuous=["a"])
        assert (made.min_samples, made.max_depth, made.disjoint_mask) == (2, -1, False)
        assert (made.threshold, made.maximize, made.find_most_granular) == (0.5, True, False)
        assert made.num_dtypes == ["a", "t"]
        assert made.split_on_features == ["a", "b", "t"]
        assert made.get_title() == "Abstract Decision Tree"
        assert (made.number_of_samples, made.number_of_features) == (3, 3)
        assert made.x_columns == ["a", "b", "t"] and made.nodes == []

    def test_only_continuous_given_makes_every_other_column_categorical(self):
        made = RecordingTree(self.frame(), self.frame(), continuous=["a"])
        assert sorted(made.categorical) == ["b", "t"]

    def test_a_list_of_empty_names_counts_as_absent(self):
        made = RecordingTree(self.frame(), self.frame(), continuous=["a"], categorical=[""])
        assert sorted(made.categorical) == ["b", "t"]

    def test_neither_list_asks_the_class_to_guess(self):
        class Guessing(RecordingTree):
            @staticmethod
            def guess_categorical_continuous(data, acolumns):
                return (["b"], ["a", "t"])

        assert (Guessing(self.frame(), self.frame()).categorical) == ["b"]
        plain = RecordingTree(self.frame(), self.frame())
        assert list(plain.categorical) == ["b"] and sorted(plain.continuous) == ["a", "t"]

    def test_cat_sets_hold_distinct_values_or_decoded_ones(self):
        class Encoder:
            def inverse_transform(self, codes):
                return [{0: "zero", 1: "one"}[c] for c in codes]

        made = RecordingTree(self.frame(), self.frame(), continuous=["a"], categorical=["b", "t", "missing"],
                             encoders={"t": Encoder()})
        assert made.cat_sets == {"b": {"x", "y"}, "t": {"zero", "one"}}
        assert made.config["encoders"]["t"].inverse_transform([1]) == ["one"]

    def test_disjoint_mask_reaches_the_base_through_the_settings(self):
        made = RecordingTree(self.frame(), self.frame(), continuous=["a"], disjoint_mask=True, other=1)
        assert made.disjoint_mask and made.config == {"disjoint_mask": True, "other": 1}

    def test_abstract_trees_cannot_be_made(self):
        with pytest.raises(TypeError, match="calculate_score, score_split"):
            PellarBaseDecisionTree(self.frame(), self.frame())
        with pytest.raises(TypeError, match="abstract"):
            BaseDecisionTree(self.frame(), self.frame())

        class Half(PellarBaseDecisionTree):
            def calculate_score(self, anode):
                return 0.0

        with pytest.raises(TypeError, match="score_split"):
            Half(self.frame(), self.frame())

    def test_both_frames_are_needed(self):
        with pytest.raises(TypeError):
            RecordingTree(self.frame(), None, continuous=["a"])

    def test_splitters_split_outside_quotes_and_backticks(self):
        made = RecordingTree(self.frame(), self.frame(), continuous=["a"])
        assert made.and_splitter.split('`dish` == "salt and pepper" and `a` <= 1') == [
            '`dish` == "salt and pepper"',
            "`a` <= 1",
        ]
        assert made.whitespace_splitter.split('`my col` == "a b"') == ["`my col`", "==", '"a b"']
        assert made.and_splitter.split("") == [""]
        assert made.and_splitter.pattern.startswith(r"\s*and\s*(?=")


class TestValueTexts:
    def test_numbers_bare_texts_quoted_and_booleans_bare(self):
        x = pd.DataFrame({"age": [1.0], "sex": ["m"], "flag": [True]})
        made = RecordingTree(x, x, continuous=["age"], categorical=["sex", "flag"])
        assert made.get_real_name("age", 30.5) == "30.5"
        assert made.get_real_name("sex", "male") == '"male"'
        assert made.get_real_name("flag", True) == "True"
        assert made.get_real_name("flag", np.bool_(False)) == "False"
        assert made.get_real_name("age", np.float32(0.1)) == "0.1"

    def test_quotes_backslashes_and_backticks_are_escaped(self):
        x = pd.DataFrame({"a`b": ['say "hi"\\', "other"]})
        made = ScriptedTree(x, x, plan={"": ("a`b", 'say "hi"\\', 1.0)}, categorical=["a`b"], continuous=["z"],
                            find_most_granular=True)
        made.build_decision_tree()
        assert made.nodes[1].segment_name == '`a\\`b` == "say \\"hi\\"\\\\"'
        for grown in made.nodes[1:]:
            assert query_eval(x, grown.segment_name).tolist() == grown.x_mask.tolist()

    def test_a_split_on_an_integer_column_label_is_grown_by_its_text(self):
        x = pd.DataFrame({0: [1.0, 2.0, 3.0, 4.0], 1: [5.0, 6.0, 7.0, 8.0]})
        made = ScriptedTree(x, x, plan={"": (0, 2.0, 1.0)}, continuous=[0, 1], min_samples=1)
        made.build_decision_tree()
        assert [node.x_mask.tolist() for node in made.nodes[1:]] == [[True, True, False, False],
                                                                     [False, False, True, True]]

    def test_encoded_values_are_decoded_and_quoted(self):
        class Encoder:
            def inverse_transform(self, codes):
                return [["Lyon", "Paris", "Nice"][c] for c in codes]

        x = pd.DataFrame({"city": [0, 1, 2]})
        made = RecordingTree(x, x, categorical=["city"], continuous=["z"], encoders={"city": Encoder()})
        assert made.get_real_name("city", 2.0) == '"Nice"'
        made = RecordingTree(x, x, categorical=["city"], continuous=["z"], encoders={})
        assert made.get_real_name("city", 2) == "2"

    def test_the_base_body_writes_the_plain_text(self):
        x = pd.DataFrame({"a": [1]})
        assert BaseDecisionTree.get_real_name(RecordingTree(x, x, continuous=["a"]), "a", 3) == "3"

    def test_grown_rules_reselect_their_rows_with_the_library_parser(self):
        rng = np.random.default_rng(3)
        x = pd.DataFrame(
            {
                "v": rng.normal(size=60).round(2),
                "small": rng.normal(size=60) * 1e-6,
                "c": rng.choice(["a", "b and c", 'd"e'], size=60),
                "flag": rng.choice([True, False], size=60),
            }
        )
        x.loc[::7, "v"] = np.nan
        scores = {}
        made = RecordingTree(x, x, continuous=["v", "small"], categorical=["c", "flag"], find_most_granular=True,
                             max_depth=4)
        made.scores = scores

        def vary(anode, split_feature, split_function, split_value, split_symbol):
            return float(hash((split_feature, str(split_value), anode.number_of_samples)) % 1000)

        made.score_split = vary
        made.build_decision_tree()
        assert len(made.nodes) > 7
        for grown in made.nodes[1:]:
            assert query_eval(x, grown.segment_name).tolist() == grown.x_mask.tolist(), grown.segment_name
