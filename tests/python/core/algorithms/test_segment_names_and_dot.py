"""Segment names (simplified rules, number and list forms), segment extraction and DOT text."""

import numpy as np
import pandas as pd
import pytest

from segment_tree_stand_ins import RecordingTree, ScriptedTree
from pellar_navlet.core.algorithms.abstract_decision_tree import BaseDecisionTree, TreeNode
from pellar_navlet.core.algorithms.segment_types import SegmentSummary


def naming_tree(code_values=(1, 2, 3)):
    x = pd.DataFrame(
        {
            "age": [1.0] * len(code_values),
            "x": [1.0] * len(code_values),
            "n": [1.0] * len(code_values),
            "sex": ["male"] * len(code_values),
            "city": ["Paris"] * len(code_values),
            "dish": ["salt"] * len(code_values),
            "code": list(code_values),
            "id": [1.0] * len(code_values),
        }
    )
    made = RecordingTree(x, x, continuous=["age", "x", "n"], categorical=["sex", "city", "dish", "code"])
    made.cat_sets = {**made.cat_sets, "city": {"Paris", "Lyon", "Nice"}}
    return made


class TestSimplification:
    @pytest.mark.parametrize(
        ("raw", "simplified"),
        [
            ("", ""),
            ("`age` > 30.5 and `age` <= 60.25 and `age` > 40.0", "40.0 < `age` <= 60.25"),
            ("`x` <= 3 and `x` <= 7.5", "`x` <= 3.0"),
            ("`x` > 0.000010", "`x` > 1e-05"),
            ('`sex` == "male" and `age` <= 30.5', '`age` <= 30.5 and `sex`  == "male"'),
            ('`sex` != "female" and `sex` == "male"', '`sex`  == "male"'),
            ('`city` != "Paris" and `city` != "Lyon"', 'not `city` in ["Lyon", "Paris"]'),
            ("`id` <= 5.0", ""),
            ('`dish` == "salt and pepper"', '`dish`  == "salt and pepper"'),
            ('`sex` != "female"', '`sex` == male'),
        ],
    )
    def test_examples(self, raw, simplified):
        made = naming_tree()
        assert made.simplify_segment_name(raw) == simplified
        assert made.simplify_segment_name(raw, quote_cat=True) == simplified

    @pytest.mark.parametrize(
        ("known", "raw", "simplified"),
        [
            ((1, 2, 3), "`code` != 1 and `code` != 2", "`code` == 3"),
            ((1, 2, 3, 4, 5), "`code` != 1 and `code` != 2", "not `code` in [1, 2]"),
            ((1, 2, 3, 4, 5), "`code` != 1 and `code` != 2 and `code` != 3", "`code` in [4, 5]"),
            ((1, 2, 3, 4), "`code` != 1", "`code` != 1"),
            ((1, 2), "`code` != 1 and `code` != 2", "`code` in []"),
            ((9, 10, 11, 12), "`code` != 10 and `code` != 9", "not `code` in [10, 9]"),
        ],
    )
    def test_known_categories_rewrite_numeric_exclusions(self, known, raw, simplified):
        assert naming_tree(known).simplify_segment_name(raw) == simplified

    @pytest.mark.parametrize(
        "text", ["3", "30.5", "0.0001", "0.000010", "2.5e-07", "1e16", "-0.0", "inf", "nan", "123456789.125"]
    )
    def test_the_number_form_is_the_shortest_round_trip_text(self, text):
        assert naming_tree().simplify_segment_name(f"`n` <= {text}") == f"`n` <= {float(text)!r}"

    def test_a_bound_that_is_no_number_is_a_value_error(self):
        with pytest.raises(ValueError, match="could not convert string to float"):
            naming_tree().simplify_segment_name("`n` <= abc")

    def test_the_list_form_is_the_python_list_text_without_single_quotes(self):
        made = naming_tree()
        rule = '`city` != "it\'s" and `city` != "tab\\there"'
        expected = str(sorted(['"it\'s"', '"tab\\there"'])).replace("'", "")
        assert made.simplify_segment_name(rule) == f"not `city` in {expected}"

    def test_the_base_body_keeps_the_text(self):
        x = pd.DataFrame({"a": [1]})
        made = RecordingTree(x, x, continuous=["a"])
        assert BaseDecisionTree.simplify_segment_name(made, "`a` <= 1 and `a` <= 2") == "`a` <= 1 and `a` <= 2"


def three_node_tree(min_samples=2):
    x = pd.DataFrame({"age": np.arange(100, dtype=float)})
    made = RecordingTree(x, x, continuous=["age"], categorical=["z"], min_samples=min_samples)
    root = TreeNode(np.ones(100, dtype=bool))
    root.score = 0.25
    left = TreeNode(np.arange(100) < 40, depth=1, segment_name="`age` <= 30.5")
    left.score, left.parent_index = 0.6, 0
    right = TreeNode(np.arange(100) == 99, depth=1, segment_name="`age` > 30.5")
    right.parent_index = 0
    root.child_indices.extend([1, 2])
    made.nodes = [root, left, right]
    return made


DOT_THREE_NODES = """digraph {
 labelloc="t"
 label="Abstract Decision Tree"
0 [label = "score = 0.2500
size = 100", color=blue, shape=circle]
0 -> 1 [label = "`age` <= 30.5"]
0 -> 2 [label = "`age` > 30.5"]
2 [label = "score = None
 size = 1", color = blue,shape=square]
1 [label = "score = 0.6000
size = 40", color=red, shape=circle]

}"""


class TestDot:
    def test_an_ungrown_tree(self):
        assert three_node_tree().__class__(
            pd.DataFrame({"a": [1.0]}), pd.DataFrame({"a": [1.0]}), continuous=["a"]
        ).as_dot() == 'digraph {\n labelloc="t"\n label="Abstract Decision Tree"\n\n}'

    def test_three_nodes(self):
        assert three_node_tree().as_dot() == DOT_THREE_NODES

    @pytest.mark.parametrize(("score", "text"), [(0.123456, "0.1235"), (5, "5.0000"), (float("nan"), "nan")])
    def test_score_texts(self, score, text):
        made = three_node_tree()
        made.nodes[0].score = score
        assert f'0 [label = "score = {text}\n' in made.as_dot()

    def test_a_node_of_exactly_min_samples_rows_is_a_circle(self):
        assert "2 [label = \"score = None\n size = 1\", color = blue,shape=circle]" in three_node_tree(1).as_dot()

    def test_labels_escape_quotes_and_take_the_last_clause(self):
        made = three_node_tree()
        made.nodes[1].segment_name = '`dish` == "salt and pepper"'
        assert '0 -> 1 [label = "pepper\\""]' in made.as_dot()

    def test_titles_are_escaped(self):
        class Titled(RecordingTree):
            def get_title(self):
                return 'My "tree"'

        x = pd.DataFrame({"a": [1.0]})
        assert 'label="My \\"tree\\""' in Titled(x, x, continuous=["a"]).as_dot()


class TestExtraction:
    def grown(self, root_score=0.3, child_scores=(0.3, 0.8), rows=(3, 5)):
        x = pd.DataFrame({"v": np.arange(sum(rows), dtype=float)})
        made = RecordingTree(x, x, continuous=["v"], categorical=["z"])
        root = TreeNode(np.ones(sum(rows), dtype=bool))
        root.score = root_score
        left = TreeNode(np.arange(sum(rows)) < rows[0], depth=1, segment_name=f"`v` <= {rows[0] - 0.5}")
        right = TreeNode(np.arange(sum(rows)) >= rows[0], depth=1, segment_name=f"`v` > {rows[0] - 0.5}")
        left.score, right.score = child_scores
        left.parent_index = right.parent_index = 0
        root.child_indices.extend([1, 2])
        made.nodes = [root, left, right]
        return made

    def test_an_ungrown_tree_has_no_segments(self):
        x = pd.DataFrame({"v": [1.0]})
        made = RecordingTree(x, x, continuous=["v"])
        assert made.get_segments() == {} and made.get_all_segments() == {}

    def test_a_crossing_root_is_all(self):
        made = self.grown(root_score=0.7)
        made.nodes = made.nodes[:1]
        made.nodes[0].child_indices.clear()
        summary = made.get_segments()["all"]
        assert summary.raw_business_rule == "" and summary.parent_business_rule is None
        assert summary.number_of_samples == summary.total_number_of_samples == 8
        assert summary.business_rule_or_mask is made.nodes[0].x_mask

    def test_only_crossing_nodes_are_segments_and_all_nodes_are_listed(self):
        made = self.grown()
        segments = made.get_segments()
        assert list(segments) == ["`v` > 2.5"]
        assert segments["`v` > 2.5"].parent_business_rule == ""
        assert list(made.get_all_segments()) == ["all", "`v` > 2.5", "`v` <= 2.5"]
        assert list(made.get_all_segments(simplify=False)) == ["all", "`v` > 2.5", "`v` <= 2.5"]

    def test_min_samples_boundary(self):
        made = self.grown(rows=(2, 5))
        assert list(made.get_all_segments()) == ["all", "`v` > 1.5"]
        assert list(made.get_all_segments(include_segments_below_min=True)) == ["all", "`v` > 1.5", "`v` <= 1.5"]
        small = self.grown(rows=(1, 1))
        assert small.get_all_segments() == {}

    def test_simplified_keys_that_repeat_keep_the_first_position(self):
        made = self.grown()
        made.nodes[1].segment_name = "`v` <= 2.5 and `v` <= 9"
        made.nodes[2].segment_name = "`v` <= 2.5"
        made.nodes[1].score = made.nodes[2].score = 0.9
        segments = made.get_all_segments()
        assert list(segments) == ["all", "`v` <= 2.5"]
        assert segments["`v` <= 2.5"].raw_business_rule == "`v` <= 2.5 and `v` <= 9"

    def test_has_valid_children(self):
        made = self.grown(child_scores=(0.3, 0.3))
        assert made.has_valid_children(made.nodes[0]) is False
        assert made.has_valid_children(made.nodes[1]) is False
        made.nodes[2].score = 0.9
        assert made.has_valid_children(made.nodes[0]) is True


class TestSegmentSummary:
    def test_positions_defaults_and_immutability(self):
        summary = SegmentSummary(business_rule_or_mask=None, raw_business_rule="r", score=0.5, number_of_samples=2,
                                 total_number_of_samples=9, parent_business_rule="p")
        assert summary[1] == 0.5 and summary[4] == "r" and summary[5] == "p"
        short = SegmentSummary("rule", 0.1, 1, 2)
        assert (short.raw_business_rule, short.parent_business_rule) == ("", None)
        assert isinstance(short, tuple) and SegmentSummary.__module__ == "pellar_navlet.core.algorithms.segment_types"
        with pytest.raises(AttributeError):
            short.score = 1.0
